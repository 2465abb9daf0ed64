// The entries of a folder that a run converts, in the order it converts them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dozaru {

struct FolderEntry {
    std::string name;
    bool folder = false;
    bool operator<(const FolderEntry& other) const { return name < other.name; }
};

// Entries in byte-wise name order, so that a run is reproducible. What a
// run writes is never read back; hidden entries, subfolders and files that
// are plainly no scan are passed over too, so that a folder from a day at
// the instrument converts without a warning for each of them. With
// subfolders, only real ones: a link to a folder could lead back up. A
// folder that cannot be listed gives no entries and the system's reason
// ("Permission denied") in reason; reason is empty otherwise.
std::vector<FolderEntry> folder_entries(const std::string& folder, bool subfolders, std::string& reason);

// "scans/" and "scans" name the same folder: one separator either way.
std::string join_path(const std::string& folder, std::string_view name);

}  // namespace dozaru
