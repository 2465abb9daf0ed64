// dozaru-convert: the engine from a terminal. Its arguments are the engine's
// words, its own name word 0.
#include <cstdio>
#include <cstring>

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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(dozaru::cli::usage_line, stderr);
        std::fputs("Try 'dozaru-convert --help' for more information.\n", stderr);
        return 2;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(dozaru::cli::help_text, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("dozaru-convert %s\n", DOZARU_VERSION);
        return 0;
    }
    CountingReporter reporter;
    dozaru::ScanInfo info;
    dozaru::run_conversion(argc, argv, info, reporter);
    return reporter.failures == 0 ? 0 : 1;
}
