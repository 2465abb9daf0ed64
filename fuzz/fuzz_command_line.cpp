// dozaru-convert's checks of its words from arbitrary input: option values,
// suggestions and lists of names, inside a sandbox folder that holds two
// lists. Input: the words, one per line, up to a line "%%"; what follows is
// standard input (for "-files-from=-").
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "fuzz_support.h"
#include "run/options.h"
#include "scan_builder.h"

using namespace dozaru;

namespace {

constexpr std::size_t max_words = 32;

std::filesystem::path sandbox;

// Only lists inside the sandbox: no absolute path and no way up.
std::string confined(std::string word) {
    const std::size_t equals = word.find('=');
    const std::string_view value =
        equals == std::string::npos ? std::string_view() : std::string_view(word).substr(equals + 1);
    if ((!value.empty() && value.front() == '/') || value.find("..") != std::string_view::npos) return "elsewhere";
    return word;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sandbox = fuzz::scratch_folder();
    const bool ok = fixtures::write_bytes((sandbox / "list.txt").string(), "a.001\r\n\n-b.001\n--help\n") &&
                    fixtures::write_bytes((sandbox / "nul.txt").string(), std::string("a.001\0c d.001\0", 14)) &&
                    fixtures::write_bytes((sandbox / "a.001").string(), "x");
    if (!ok) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view standard_input;
    if (const std::size_t mark = input.find("\n%%\n"); mark != std::string_view::npos) {
        standard_input = input.substr(mark + 4);
        input = input.substr(0, mark);
    }
    std::vector<std::string> arguments{"dozaru-convert"};
    for (std::size_t start = 0; start <= input.size() && arguments.size() <= max_words;) {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        arguments.push_back(confined(std::string(input.substr(start, end - start))));
        start = end + 1;
    }
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string* next = i + 1 < arguments.size() ? &arguments[i + 1] : nullptr;
        if (const auto meant = cli::suggestion(arguments[i], next)) fuzz::touch(*meant);
        if (const auto problem = check_option_value(arguments[i])) fuzz::touch(*problem);
    }

    const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (here < 0 || chdir(sandbox.c_str()) != 0) std::abort();
    std::FILE* in = fmemopen(const_cast<char*>(standard_input.data()), standard_input.size(), "rb");
    if (in == nullptr && !standard_input.empty()) std::abort();
    const cli::CommandLine line = cli::read_command_line(arguments, in);
    if (in != nullptr) std::fclose(in);
    if (fchdir(here) != 0) std::abort();
    close(here);

    // What reaches a run has passed every check: each word is a name or an
    // option word with a good value, and the last one is a name or for the
    // whole run.
    if (line.action == cli::CommandLine::Action::convert) {
        for (std::size_t i = 1; i < line.words.size(); ++i)
            if (is_option_word(line.words[i]) && check_option_value(line.words[i])) std::abort();
        if (line.words.size() > 1 && is_option_word(line.words.back())) {
            const Option* last = find_option(line.words.back());
            if (last == nullptr || !is_run_wide(*last)) std::abort();
        }
    }
    return 0;
}
