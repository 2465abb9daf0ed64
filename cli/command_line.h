// The words of dozaru-convert checked and made ready for a run, before
// anything is converted: option names and values, lists of names, and what
// the user probably meant by a word that is none of them.
#pragma once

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
    // For standard error: the usage error's lines, or the warnings of a run.
    std::string errors;
};

// arguments[0] is the program's name. "-files-from=-" reads standard_input.
CommandLine read_command_line(const std::vector<std::string>& arguments, std::FILE* standard_input);

// The names of a list: one a line (LF or CR LF), or separated by NUL
// characters as "find -print0" writes them; empty lines are left out.
std::vector<std::string> names_from_list(std::string_view text);

// The word the user probably meant, when word differs from an option by a
// small edit or lacks the "=" before its value (next, when given, is the
// word after it): "-zrange 20" gives "-zrange=20".
std::optional<std::string> suggestion(std::string_view word, const std::string* next);

}  // namespace dozaru::cli
