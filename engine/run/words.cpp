#include "run/words.h"

#include <sys/stat.h>

#include "base/numbers.h"
#include "outputs/run_summary.h"
#include "run/folder_walk.h"

namespace dozaru {

std::vector<Word> parse_words(std::span<const char* const> words) {
    std::vector<Word> parsed;
    parsed.reserve(words.size());
    for (std::size_t i = 1; i < words.size(); ++i) {
        Word word;
        word.text = words[i] != nullptr ? std::string_view(words[i]) : std::string_view();
        if (!word.text.empty() && word.text.front() == '-') {
            if (const Option* option = find_option(word.text)) {
                word.kind = Word::Kind::option;
                word.option = option;
                word.value = word.text.substr(option->key.size());
            } else if (is_placeholder(word.text)) {
                // The window's stand-in for an option it leaves out.
                word.kind = Word::Kind::placeholder;
            }
        }
        parsed.push_back(word);
    }
    return parsed;
}

RunWide run_wide(const std::vector<Word>& words) {
    RunWide wide;
    for (const Word& word : words) {
        if (word.kind != Word::Kind::option) continue;
        switch (word.option->kind) {
        case OptionKind::jobs: wide.jobs = read_integer(word.value); break;
        case OptionKind::summary: wide.summary = std::string(word.value); break;
        case OptionKind::update: wide.update = true; break;
        case OptionKind::no_sync: wide.no_sync = true; break;
        case OptionKind::shard:
            if (const std::optional<Shard> shard = read_shard(word.value))
                wide.shard = *shard;
            else
                wide.impossible_shards.emplace_back(word.value);
            break;
        default: break;
        }
    }
    return wide;
}

namespace {

// Where a file is, told apart from every other: the file itself when it
// exists, else its folder and its name there (a summary not made yet).
struct FilePlace {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    dev_t folder_device = 0;
    ino_t folder_inode = 0;
    bool folder_found = false;
    std::string name;
};

FilePlace place_of(const std::string& path) {
    FilePlace place;
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) {
        place.exists = true;
        place.device = status.st_dev;
        place.inode = status.st_ino;
        return place;
    }
    std::string folder = ".";
    place.name = path;
    if (const std::size_t slash = path.rfind('/'); slash != std::string::npos) {
        folder = slash == 0 ? "/" : path.substr(0, slash);
        place.name = path.substr(slash + 1);
    }
    if (stat(folder.c_str(), &status) == 0) {
        place.folder_found = true;
        place.folder_device = status.st_dev;
        place.folder_inode = status.st_ino;
    }
    return place;
}

bool same_place(const FilePlace& a, const FilePlace& b) {
    if (a.exists || b.exists) return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
    return a.folder_found && b.folder_found && a.folder_device == b.folder_device &&
           a.folder_inode == b.folder_inode && a.name == b.name;
}

// Whether a folder's entries, as the run reads them, hold the summary.
bool folder_holds(const std::string& folder, bool subfolders, const FilePlace& summary) {
    // A folder that cannot be read is the run's own failure, told there.
    std::string unread;
    for (const FolderEntry& entry : folder_entries(folder, subfolders, unread)) {
        const std::string path = join_path(folder, entry.name);
        if (entry.folder) {
            if (folder_holds(path, true, summary)) return true;
        } else if (same_place(place_of(path), summary)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> summary_problem(const std::vector<Word>& words) {
    const std::optional<std::string> summary = run_wide(words).summary;
    if (!summary || *summary == "-") return std::nullopt;
    if (std::optional<std::string> problem = summary_target_problem(*summary))
        return "cannot write the summary to '" + *summary + "': " + *problem;
    const FilePlace place = place_of(*summary);
    bool recursive = false;
    for (const Word& word : words) {
        if (word.kind == Word::Kind::option && word.option->kind == OptionKind::recursive) recursive = true;
        if (word.kind != Word::Kind::name) continue;
        // As the run reads a name: one pair of enclosing quotes dropped.
        std::string_view text = word.text;
        if (!text.empty() && text.front() == '"') text.remove_prefix(1);
        if (!text.empty() && text.back() == '"') text.remove_suffix(1);
        const std::string name(text);
        struct stat status {};
        const bool folder = stat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
        if (folder ? folder_holds(name, recursive, place) : same_place(place_of(name), place))
            return "the summary '" + *summary + "' is also an input of the run" +
                   (folder ? " (in the folder '" + name + "')" : std::string()) +
                   ": it would be read as a scan and written to at once; choose another file";
    }
    return std::nullopt;
}

void WordsInForce::note(const Option& option, std::string_view word) {
    if (is_run_wide(option)) return;
    const OptionKind setting = option_setting(option.kind);
    for (std::size_t k = 0; k < settings_.size();) {
        if (settings_[k] == setting) {
            settings_.erase(settings_.begin() + static_cast<std::ptrdiff_t>(k));
            words_.erase(words_.begin() + static_cast<std::ptrdiff_t>(k));
        } else {
            ++k;
        }
    }
    settings_.push_back(setting);
    words_.emplace_back(word);
}

}  // namespace dozaru
