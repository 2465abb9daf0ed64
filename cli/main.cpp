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
#include "usage.h"

#ifndef DOZARU_VERSION
#define DOZARU_VERSION "unknown"
#endif

namespace {

class CountingReporter : public dozaru::ConsoleReporter {
public:
    CountingReporter() : ConsoleReporter("dozaru-convert") {}
    void file_finished(const std::string&, dozaru::FileOutcome outcome) override {
        if (outcome == dozaru::FileOutcome::skipped || outcome == dozaru::FileOutcome::write_failed) ++failures;
    }
    // A colour table that cannot be read spoils the pictures after it; a
    // summary or record that cannot be written is lost work too.
    void file_warning(const dozaru::FileWarning& warning) override {
        ConsoleReporter::file_warning(warning);
        if (warning.kind == dozaru::Failure::color_table_unreadable || warning.kind == dozaru::Failure::file_not_written)
            ++failures;
    }
    int failures = 0;
};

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
    CountingReporter reporter;
    dozaru::ScanInfo info;
    dozaru::EngineState state;
    state.color_table_folders = dozaru::standard_color_table_folders();
    dozaru::run_conversion(dozaru::OptionList{line.words}, info, reporter, state);
    return reporter.failures == 0 ? 0 : 1;
}
