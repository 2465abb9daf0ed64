// The words of dozaru-convert checked and made ready for a run, before
// anything is converted: option names and values, lists of names, and what
// the user probably meant by a word that is none of them.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dozaru::cli {

struct CommandLine {
    enum class Action { convert, help, version, usage_error };
    Action action = Action::convert;
    // For the run: word 0 the program's name. Just that when nothing is named.
    std::vector<std::string> words;
    // Beside words: true for a name read from a list ("-files-from"), which
    // the run meets as it meets a folder's entries.
    std::vector<bool> listed;
    // For standard error: the usage error's lines, or the warnings of a run.
    std::string errors;
};

// arguments[0] is the program's name. "-files-from=-" reads standard_input.
CommandLine read_command_line(const std::vector<std::string>& arguments, std::FILE* standard_input);

// The bounds of a list of names: past them a list is no list a user or a
// "find" wrote, but an endless or a binary file.
inline constexpr std::size_t max_listed_names = 1'000'000;
inline constexpr std::size_t max_list_bytes = std::size_t{256} << 20;

// The names of a list, read in pieces as they come: one a line (LF or CR
// LF), or separated by NUL characters as "find -print0" writes them; empty
// lines are left out. The list is refused, as soon as its bytes show it, when
// it holds an empty name before a NUL (no "find" writes one: binary data), a
// name longer than a run takes, or more than the bounds above.
class NameListReader {
public:
    // False once the list is refused; problem() then says why.
    bool add(std::string_view piece);
    // After the last piece: its last name, which no line end closes.
    bool finish();
    std::vector<std::string>& names() { return names_; }
    const std::string& problem() const { return problem_; }

private:
    bool end_name(char separator);
    bool refuse(std::string problem);

    std::vector<std::string> names_;
    std::string pending_;  // the name read so far
    std::size_t bytes_ = 0;
    std::string problem_;
};

// The word the user probably meant, when word differs from an option by a
// small edit or lacks the "=" before its value (next, when given, is the
// word after it): "-zrange 20" gives "-zrange=20".
std::optional<std::string> suggestion(std::string_view word, const std::string* next);

}  // namespace dozaru::cli
