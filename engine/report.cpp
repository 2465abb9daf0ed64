#include "report.h"

#include <cstdio>

namespace dozaru {

Reporter::~Reporter() = default;

void Reporter::print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Long runs show their progress as they go, also through a pipe.
    std::fflush(stdout);
}

void Reporter::file_finished(const std::string&, FileOutcome) {}

void ConsoleReporter::message_box(const std::string& text) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

Reporter& default_reporter() {
    static ConsoleReporter reporter;
    return reporter;
}

}  // namespace dozaru
