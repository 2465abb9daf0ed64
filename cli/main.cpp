// dozaru-convert: the engine from a terminal. Its arguments are the engine's
// words, its own name word 0.
#include <cstdio>
#include <string>
#include <vector>

#include "picture/color_table.h"
#include "command_line.h"
#include "outputs/output_file.h"
#include "run/report.h"
#include "run/run.h"
#include "run/words.h"
#include "usage.h"

#ifndef DOZARU_VERSION
#define DOZARU_VERSION "unknown"
#endif

namespace {

// With the summary on standard output, the progress lines go to standard
// error, so that what a reader of the summary gets is JSON lines only.
class SummaryOnStandardOutput : public dozaru::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;
    void print(const std::string& text) override {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
};

bool summary_on_standard_output(const std::vector<std::string>& words) {
    std::vector<const char*> pointers;
    for (const std::string& word : words) pointers.push_back(word.c_str());
    return dozaru::run_wide(dozaru::parse_words(pointers)).summary == "-";
}

}  // namespace

int main(int argc, char** argv) {
    using dozaru::cli::CommandLine;
    const CommandLine line = dozaru::cli::read_command_line(std::vector<std::string>(argv, argv + argc), stdin);
    switch (line.action) {
    case CommandLine::Action::help: std::fputs(dozaru::cli::help_text().c_str(), stdout); return 0;
    case CommandLine::Action::version: std::printf("dozaru-convert %s\n", DOZARU_VERSION); return 0;
    case CommandLine::Action::usage_error: std::fputs(line.errors.c_str(), stderr); return 2;
    case CommandLine::Action::convert: break;
    }
    std::fputs(line.errors.c_str(), stderr);
    if (line.words.size() < 2) return 0;

    // Interrupted, or its reader gone (`| head`), a run leaves no
    // half-written file behind; a file size limit fails the write at hand
    // instead of ending the run.
    dozaru::remove_outputs_in_progress_on_signals();
    dozaru::ConsoleReporter console("dozaru-convert");
    SummaryOnStandardOutput console_without_stdout("dozaru-convert");
    dozaru::Reporter& reporter =
        summary_on_standard_output(line.words) ? console_without_stdout : static_cast<dozaru::Reporter&>(console);
    dozaru::ScanInfo info;
    dozaru::EngineState state;
    state.color_table_folders = dozaru::standard_color_table_folders();
    return dozaru::run_words(dozaru::OptionList{line.words}, info, reporter, state, line.listed).failures == 0 ? 0 : 1;
}
