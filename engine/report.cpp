#include "report.h"

#include <cstdio>

#include "numbers.h"

namespace dozaru {

std::string file_warning_text(const FileWarning& warning) {
    const char* subject = warning.subject.c_str();
    switch (warning.kind) {
    case Failure::bad_file_name: return format_c("WARNING: Bad file name: %s\n", subject);
    case Failure::no_image_size: return format_c("WARNING: Couldn't find image size in file: %s. Skipping.\n", subject);
    case Failure::unrecognized_size: return format_c("WARNING: Unrecognized file size: %s. Skipping.\n", subject);
    case Failure::image_exceeds_file: return format_c("WARNING: Image size exceeds file size: %s. Skipping.\n", subject);
    case Failure::force_curves: return format_c("WARNING: No image in file (force curves): %s. Skipping.\n", subject);
    case Failure::not_enough_memory:
        return format_c("WARNING: Not enough memory to convert file: %s. Skipping.\n", subject);
    case Failure::name_too_long:
        return format_c("WARNING: Name too long (more than 8191 characters): %s\n", subject);
    case Failure::tiff_not_written: return format_c("WARNING: Couldn't write TIFF file: %s\n", subject);
    case Failure::color_table_unreadable:
        return format_c("WARNING: Couldn't read color table %d from %s\n", warning.table, subject);
    case Failure::run_not_started: return "WARNING: Not enough memory to start a conversion.\n";
    }
    return format_c("WARNING: %s\n", subject);
}

Reporter::~Reporter() = default;

void Reporter::print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Long runs show their progress as they go, also through a pipe.
    std::fflush(stdout);
}

void Reporter::file_finished(const std::string&, FileOutcome) {}

void Reporter::files_found(std::size_t) {}

bool Reporter::stop_requested() { return false; }

void ConsoleReporter::file_warning(const FileWarning& warning) {
    std::fflush(stdout);
    std::string text = file_warning_text(warning);
    if (!warning.reason.empty()) text += program_ + ": " + warning.subject + ": " + warning.reason + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

Reporter& default_reporter() {
    static ConsoleReporter reporter;
    return reporter;
}

}  // namespace dozaru
