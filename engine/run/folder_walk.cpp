#include "run/folder_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "base/numbers.h"
#include "outputs/output_plan.h"

namespace dozaru {
namespace {

// A folder entry that is plainly no scan: a picture, a document, a table or
// data of another program, by its extension in any case.
bool plainly_no_scan(std::string_view name) {
    constexpr std::string_view others[] = {".tif", ".tiff", ".png", ".jpg", ".jpeg", ".pdf",
                                           ".svg", ".json", ".txt",  ".csv", ".par"};
    return std::any_of(std::begin(others), std::end(others), [name](std::string_view extension) {
        return name.size() > extension.size() &&
               equals_ignoring_case(name.substr(name.size() - extension.size()), extension);
    });
}

}  // namespace

std::string join_path(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (!path.ends_with('/')) path += '/';
    path += name;
    return path;
}

std::vector<FolderEntry> folder_entries(const std::string& folder, bool subfolders, std::string& reason) {
    std::vector<FolderEntry> entries;
    reason.clear();
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) {
        reason = std::strerror(errno);
        return entries;
    }
    int error = 0;
    for (;;) {
        // readdir tells an error from the end only through errno.
        errno = 0;
        const dirent* entry = readdir(directory);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        const std::string_view entry_name = entry->d_name;
        if (entry_name.starts_with('.')) continue;
        bool is_folder = entry->d_type == DT_DIR, is_link = entry->d_type == DT_LNK;
        if (entry->d_type == DT_UNKNOWN || is_link) {
            struct stat status {};
            const std::string path = join_path(folder, entry_name);
            if (lstat(path.c_str(), &status) == 0) is_link = S_ISLNK(status.st_mode);
            if (stat(path.c_str(), &status) == 0) is_folder = S_ISDIR(status.st_mode);
        }
        if (is_folder) {
            if (subfolders && !is_link) entries.push_back({std::string(entry_name), true});
            continue;
        }
        if (is_own_output(entry_name) || plainly_no_scan(entry_name)) continue;
        entries.push_back({std::string(entry_name), false});
    }
    if (error != 0) {
        // Half a folder would be converted as if it were all of it.
        reason = std::strerror(error);
        entries.clear();
    }
    closedir(directory);
    std::sort(entries.begin(), entries.end());
    return entries;
}

}  // namespace dozaru
