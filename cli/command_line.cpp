#include "command_line.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/numbers.h"
#include "run/options.h"
#include "run/run.h"
#include "run/words.h"
#include "usage.h"

namespace dozaru::cli {
namespace {

constexpr std::string_view files_from = "-files-from=";
constexpr const char* try_help = "Try 'dozaru-convert --help' for more information.\n";

CommandLine usage_error(std::string lines) {
    CommandLine line;
    line.action = CommandLine::Action::usage_error;
    line.errors = std::move(lines) + try_help;
    return line;
}

bool names_existing_entry(const std::string& word) {
    struct stat status {};
    return lstat(word.c_str(), &status) == 0;
}

// Reads until the list ends or is refused; the reason when either fails.
bool read_all(std::FILE* file, NameListReader& list, std::string& reason) {
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        if (!list.add({buffer, got})) {
            reason = list.problem();
            return false;
        }
    if (std::ferror(file) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (list.finish()) return true;
    reason = list.problem();
    return false;
}

// The list's names, or the reason why they cannot be had.
std::optional<std::vector<std::string>> read_list(const std::string& name, std::FILE* standard_input,
                                                  std::string& reason) {
    NameListReader list;
    if (name == "-") {
        if (standard_input == nullptr) {
            reason = "no standard input";
            return std::nullopt;
        }
        if (!read_all(standard_input, list, reason)) return std::nullopt;
        return std::move(list.names());
    }
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) {
        reason = std::strerror(errno);
        return std::nullopt;
    }
    const bool read = read_all(file, list, reason);
    std::fclose(file);
    if (!read) return std::nullopt;
    return std::move(list.names());
}

// A word the run would read as a name.
bool is_name(std::string_view word) { return !is_option_word(word); }

bool is_run_wide_word(std::string_view word) {
    const Option* option = find_option(word);
    return option != nullptr && is_run_wide(*option);
}

// Edits (insert, delete, replace, swap two neighbours) from a to b.
std::size_t edit_distance(const std::string& a, const std::string& b) {
    const std::size_t width = b.size() + 1;
    std::vector<std::size_t> d((a.size() + 1) * width);
    auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return d[i * width + j]; };
    for (std::size_t i = 0; i <= a.size(); ++i) at(i, 0) = i;
    for (std::size_t j = 0; j <= b.size(); ++j) at(0, j) = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t replace = at(i - 1, j - 1) + (a[i - 1] == b[j - 1] ? 0 : 1);
            at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, replace});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
        }
    return at(a.size(), b.size());
}

struct Candidate {
    std::string stem;  // the key without its "=", in lower case
    bool takes_value;
};

// The option words, the command line's own among them.
const std::vector<Candidate>& candidates() {
    static const std::vector<Candidate> all = [] {
        std::vector<Candidate> words;
        for (const Option& option : option_table()) {
            const bool takes_value = option.key.ends_with('=');
            const std::string_view stem = takes_value ? option.key.substr(0, option.key.size() - 1) : option.key;
            words.push_back({ascii_lower(stem), takes_value});
        }
        words.push_back({ascii_lower(files_from.substr(0, files_from.size() - 1)), true});
        words.push_back({"--help", false});
        words.push_back({"--version", false});
        return words;
    }();
    return all;
}

}  // namespace

bool NameListReader::refuse(std::string problem) {
    problem_ = std::move(problem);
    return false;
}

bool NameListReader::add(std::string_view piece) {
    if (!problem_.empty()) return false;
    bytes_ += piece.size();
    if (bytes_ > max_list_bytes) return refuse("a list of names longer than 256 MiB");
    while (!piece.empty()) {
        const std::size_t end = piece.find_first_of(std::string_view("\n\0", 2));
        pending_.append(piece.substr(0, end));
        // One more for the "\r" of a CR LF line end.
        if (pending_.size() > max_working_name + 1)
            return refuse("a name longer than " + std::to_string(max_working_name) + " characters");
        if (end == std::string_view::npos) break;
        if (!end_name(piece[end])) return false;
        piece.remove_prefix(end + 1);
    }
    return true;
}

bool NameListReader::finish() {
    if (!problem_.empty()) return false;
    return pending_.empty() || end_name('\n');
}

bool NameListReader::end_name(char separator) {
    if (separator == '\n' && pending_.ends_with('\r')) pending_.pop_back();
    if (pending_.empty()) {
        if (separator == '\0') return refuse("not a list of names (an empty name before a NUL byte)");
        return true;
    }
    if (pending_.size() > max_working_name)
        return refuse("a name longer than " + std::to_string(max_working_name) + " characters");
    if (names_.size() == max_listed_names)
        return refuse("more than " + std::to_string(max_listed_names) + " names");
    names_.push_back(std::move(pending_));
    pending_.clear();
    return true;
}

std::optional<std::string> suggestion(std::string_view word, const std::string* next) {
    const std::size_t equals = word.find('=');
    const std::string stem = ascii_lower(word.substr(0, equals));
    const bool has_value = equals != std::string_view::npos;
    // Short words ("-", "--", "-x") are too near to everything to guess at.
    if (stem.size() < 3) return std::nullopt;
    const std::size_t allowed = stem.size() >= 7 ? 2 : 1;
    // A word longer than every option by more than that is no small edit away.
    static const std::size_t longest =
        std::max_element(candidates().begin(), candidates().end(), [](const Candidate& a, const Candidate& b) {
            return a.stem.size() < b.stem.size();
        })->stem.size();
    if (stem.size() > longest + allowed) return std::nullopt;

    const Candidate* best = nullptr;
    std::size_t best_distance = allowed + 1;
    bool best_shape = false;
    for (const Candidate& candidate : candidates()) {
        const std::size_t distance = edit_distance(stem, candidate.stem);
        // Of two equally near, the one that takes a value when the word has one.
        const bool shape = candidate.takes_value == has_value;
        if (distance < best_distance || (distance == best_distance && shape && !best_shape)) {
            best = &candidate;
            best_distance = distance;
            best_shape = shape;
        }
    }
    if (best == nullptr) return std::nullopt;
    std::string meant(best->stem);
    if (!best->takes_value) return meant;
    if (has_value) return meant + "=" + std::string(word.substr(equals + 1));
    if (next != nullptr) {
        const std::string with_next = meant + "=" + *next;
        if (!check_option_value(with_next) && !next->empty()) return with_next;
    }
    return meant + "=VALUE";
}

CommandLine read_command_line(const std::vector<std::string>& arguments, std::FILE* standard_input) {
    if (arguments.size() < 2) return usage_error(usage_line);
    std::vector<std::string> words{arguments[0]};
    std::vector<bool> listed{false};  // beside words
    // Every word is checked before anything is converted, in order, so the
    // first of a help request and a bad word decides.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == "--help" || word == "-h") return {CommandLine::Action::help, {}, {}, {}};
        if (word == "--version") return {CommandLine::Action::version, {}, {}, {}};
        if (starts_with_ignoring_case(word, files_from)) {
            const std::string list = word.substr(files_from.size());
            if (list.empty())
                return usage_error("dozaru-convert: invalid value '' for '-files-from': expected a file of names, "
                                   "or - for standard input\n");
            std::string reason;
            std::optional<std::vector<std::string>> names;
            try {
                names = read_list(list, standard_input, reason);
            } catch (const std::bad_alloc&) {
                reason = std::strerror(ENOMEM);
            }
            if (!names) return usage_error("dozaru-convert: cannot read names from '" + list + "': " + reason + "\n");
            // A listed name is a name, whatever it starts with.
            for (std::string& name : *names) {
                words.push_back(name.starts_with('-') ? "./" + name : std::move(name));
                listed.push_back(true);
            }
            continue;
        }
        if (is_name(word)) {
            // A word that names an existing entry is a name, whatever it starts with.
            if (word.starts_with('-') && !names_existing_entry(word)) {
                const std::string* next = i + 1 < arguments.size() ? &arguments[i + 1] : nullptr;
                std::string line = "dozaru-convert: unrecognized option '" + word + "'";
                if (const std::optional<std::string> meant = suggestion(word, next))
                    line += "; did you mean '" + *meant + "'?";
                return usage_error(line + "\n");
            }
        } else if (const std::optional<std::string> problem = check_option_value(word)) {
            return usage_error("dozaru-convert: " + *problem + "\n");
        }
        words.push_back(word);
        listed.push_back(false);
    }

    // Options only act on the names after them; the ones after the last name
    // are left out of the run and the user is told.
    CommandLine line;
    std::size_t last_name = 0;
    for (std::size_t i = 1; i < words.size(); ++i)
        if (is_name(words[i])) last_name = i;
    line.words.assign(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(last_name) + 1);
    line.listed.assign(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(last_name) + 1);
    for (std::size_t i = last_name + 1; i < words.size(); ++i) {
        if (is_run_wide_word(words[i])) {
            line.words.push_back(words[i]);
            line.listed.push_back(false);
        }
        else if (!is_placeholder(words[i]))
            line.errors += "dozaru-convert: warning: '" + words[i] +
                           "' has no effect: no file or folder is named after it\n";
    }
    if (last_name == 0) {
        line.words.resize(1);
        line.listed.resize(1);
    }
    // The summary is an output: never an input of the run, never written
    // through a link or into something that is no file.
    if (line.words.size() > 1) {
        std::vector<const char*> pointers;
        for (const std::string& word : line.words) pointers.push_back(word.c_str());
        if (const std::optional<std::string> problem = summary_problem(parse_words(pointers)))
            return usage_error("dozaru-convert: " + *problem + "\n");
    }
    return line;
}

}  // namespace dozaru::cli
