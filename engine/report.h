// How the engine tells its caller what happened, without knowing whether a
// window or a terminal is on the other side.
#pragma once

#include <string>

namespace dozaru {

enum class FileOutcome {
    converted,     // every output file was written
    skipped,       // refused before any output (bad name, bad sizes, ...)
    write_failed,  // converted, but a TIFF could not be written
};

class Reporter {
public:
    virtual ~Reporter();

    // A warning that stops the file; the desktop shows it in a modal box and
    // returns only once the user has acknowledged it.
    virtual void message_box(const std::string& text) = 0;

    // Progress lines and lesser warnings. Standard output, flushed per line,
    // unless a caller wants them elsewhere.
    virtual void print(const std::string& text);

    // Called once for every path handed to the scan-file conversion.
    virtual void file_finished(const std::string& path, FileOutcome outcome);
};

// Message-box texts go to standard error: what a terminal program does.
class ConsoleReporter : public Reporter {
public:
    void message_box(const std::string& text) override;
};

// A ConsoleReporter shared by callers that pass none.
Reporter& default_reporter();

}  // namespace dozaru
