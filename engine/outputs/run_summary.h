// The run summary: one JSON line per input as each is finished, then a line
// with the totals, in a file that is valid line by line at every moment, so
// an interrupted run still tells which inputs were done.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/report.h"
#include "outputs/scan_record.h"

namespace dozaru {

enum class SummaryOutcome { converted, up_to_date, skipped, failed };

// "converted", "up to date", "skipped", "failed".
std::string_view summary_outcome_name(SummaryOutcome outcome);

// converted -> converted, skipped -> skipped, write_failed -> failed.
SummaryOutcome summary_outcome(FileOutcome outcome);

struct SummaryLine {
    std::string name;  // the input as the run names it
    SummaryOutcome outcome = SummaryOutcome::converted;
    std::string reason;  // the warning the user saw; empty: none
    std::vector<OutputRecord> outputs;
    double seconds = 0.0;
};

struct SummaryTotals {
    std::int64_t inputs = 0;
    std::int64_t converted = 0, up_to_date = 0, skipped = 0, failed = 0;
    std::int64_t outputs = 0;
    double seconds = 0.0;  // from the summary's opening to its totals line
};

// {"name": ..., "outcome": ..., "reason": ..., "outputs": [...], "seconds": ...}
// on one line, ending with a line feed.
std::string summary_line_json(const SummaryLine& line);

// {"totals": {"inputs": ..., "converted": ..., "up to date": ..., "skipped": ...,
// "failed": ..., "outputs": ..., "seconds": ...}} on one line. The key
// "totals" tells it from the input lines, so that summaries of parts of a
// batch concatenated hold the batch's input lines, and its totals are the
// sums of their totals lines.
std::string summary_totals_json(const SummaryTotals& totals);

class RunSummary {
public:
    RunSummary() = default;
    RunSummary(const RunSummary&) = delete;
    RunSummary& operator=(const RunSummary&) = delete;
    ~RunSummary();  // closes; without finish() no totals line is written

    // Opens file for appending (creating it), so that several runs, also at
    // the same time, can write their lines into one file without losing any;
    // "-" is standard output. False, with the reason, when it cannot be
    // opened or is no place for a summary (summary_target_problem).
    bool open(const std::string& file, std::string& reason);

    // Writes the input's line whole, with one write. Callable from several
    // threads; lines appear in the order of the calls. False once a write
    // has failed (reason() says why); later lines are then not written. A
    // line a file took only part of is cut off again, so the file keeps
    // whole lines only; a reader gone from a pipe fails the summary, not
    // the run (no SIGPIPE).
    bool add(const SummaryLine& line);

    // Whether path is the open summary's file (the same file, by any name).
    bool is_summary(const std::string& path) const;

    // Writes the totals line and closes. False when a write failed, at any
    // point of the run.
    bool finish();

    // Why a write failed: the result and its text.
    WriteResult result() const;
    std::string reason() const;
    SummaryTotals totals() const;

private:
    bool write_line(const std::string& text);  // with mutex_ held

    mutable std::mutex mutex_;
    int fd_ = -1;
    bool regular_ = false;  // a regular file: a line cut short can be cut off
    dev_t device_ = 0;
    ino_t inode_ = 0;
    WriteResult result_;  // the first failure; later lines are not written
    SummaryTotals totals_;
    std::chrono::steady_clock::time_point opened_;
};

// Why file cannot take the run's summary, checked before anything is
// written: a symbolic link (never written through), a FIFO, a device or a
// socket. Nothing for "-" (standard output), a regular file, a name not yet
// taken, or a folder (whose open fails with the system's reason).
std::optional<std::string> summary_target_problem(const std::string& file);

// The input's line from its report: a file that failed or was passed over
// gives the warning the user saw as its reason (passed over: the lesser
// warning that says why).
SummaryLine summary_line(const FileReport& report);

}  // namespace dozaru
