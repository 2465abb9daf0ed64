// dozaru-convert: the engine from a terminal. Its arguments are the engine's
// words, its own name word 0.
#include <sys/stat.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "numbers.h"
#include "output_file.h"
#include "report.h"
#include "run.h"
#include "usage.h"

#ifndef DOZARU_VERSION
#define DOZARU_VERSION "unknown"
#endif

namespace {

class CountingReporter : public dozaru::ConsoleReporter {
public:
    CountingReporter() : ConsoleReporter("dozaru-convert") {}
    void file_finished(const std::string&, dozaru::FileOutcome outcome) override {
        if (outcome != dozaru::FileOutcome::converted) ++failures;
    }
    // A colour table that cannot be read spoils the pictures after it.
    void file_warning(const dozaru::FileWarning& warning) override {
        ConsoleReporter::file_warning(warning);
        if (warning.kind == dozaru::Failure::color_table_unreadable) ++failures;
    }
    int failures = 0;
};

int usage_error() {
    std::fputs("Try 'dozaru-convert --help' for more information.\n", stderr);
    return 2;
}

bool names_existing_entry(const char* word) {
    struct stat status {};
    return lstat(word, &status) == 0;
}

// A word the engine would read as a name: anything but its option words.
bool is_name(std::string_view word) { return !dozaru::is_option_word(word); }

// "-jobs=N" is for the whole run, wherever it stands.
bool is_run_wide(std::string_view word) {
    const dozaru::Option* option = dozaru::find_option(word);
    return option != nullptr && dozaru::is_run_wide(*option);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(dozaru::cli::usage_line, stderr);
        return usage_error();
    }
    // Every word is checked before anything is converted, in order, so the
    // first of a help request or a misspelt option decides.
    int last_name = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--help" || word == "-h") {
            std::fputs(dozaru::cli::help_text, stdout);
            return 0;
        }
        if (word == "--version") {
            std::printf("dozaru-convert %s\n", DOZARU_VERSION);
            return 0;
        }
        if (!is_name(word)) continue;
        // A word that names an existing entry is a name, whatever it starts with.
        if (word.starts_with('-') && !names_existing_entry(argv[i])) {
            std::fprintf(stderr, "dozaru-convert: unrecognized option '%s'\n", argv[i]);
            return usage_error();
        }
        last_name = i;
    }
    // Options only act on the names after them; the ones after the last name
    // are left out of the run and the user is told.
    std::vector<const char*> words(argv, argv + last_name + 1);
    for (int i = last_name + 1; i < argc; ++i) {
        if (is_run_wide(argv[i]))
            words.push_back(argv[i]);
        else if (!dozaru::is_placeholder(argv[i]))
            std::fprintf(stderr, "dozaru-convert: warning: '%s' has no effect: no file or folder is named after it\n",
                         argv[i]);
    }
    if (last_name == 0) return 0;

    // Interrupted, or its reader gone (`| head`), a run leaves no
    // half-written file behind; a file size limit fails the write at hand
    // instead of ending the run.
    dozaru::remove_outputs_in_progress_on_signals();
    CountingReporter reporter;
    dozaru::ScanInfo info;
    dozaru::EngineState state;
    dozaru::run_conversion(static_cast<int>(words.size()), words.data(), info, reporter, state);
    return reporter.failures == 0 ? 0 : 1;
}
