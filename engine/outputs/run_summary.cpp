#include "outputs/run_summary.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <utility>
#include <nlohmann/json.hpp>

#include "outputs/output_file.h"
#include "base/text_encoding.h"

namespace dozaru {
namespace {

using Json = nlohmann::ordered_json;

Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

std::string one_line(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"; }

std::string not_regular_reason(mode_t mode) {
    const char* what = S_ISLNK(mode)    ? "a symbolic link"
                       : S_ISFIFO(mode) ? "a FIFO"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                       : S_ISSOCK(mode) ? "a socket"
                       : S_ISDIR(mode)  ? "a folder"
                                        : "not a regular file";
    return std::string("it is ") + what +
           "; a summary is appended only to a regular file, or written to standard output with -summary=-";
}

}  // namespace

std::optional<std::string> summary_target_problem(const std::string& file) {
    if (file == "-") return std::nullopt;
    struct stat status {};
    // A folder fails the open itself, with the system's reason, as it always has.
    if (lstat(file.c_str(), &status) != 0 || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) return std::nullopt;
    return not_regular_reason(status.st_mode);
}

std::string_view summary_outcome_name(SummaryOutcome outcome) {
    switch (outcome) {
    case SummaryOutcome::converted: return "converted";
    case SummaryOutcome::up_to_date: return "up to date";
    case SummaryOutcome::skipped: return "skipped";
    case SummaryOutcome::failed: return "failed";
    }
    return "failed";
}

SummaryOutcome summary_outcome(FileOutcome outcome) {
    switch (outcome) {
    case FileOutcome::converted: return SummaryOutcome::converted;
    case FileOutcome::up_to_date:
    case FileOutcome::other_shard: return SummaryOutcome::up_to_date;
    case FileOutcome::skipped:
    case FileOutcome::passed_over: return SummaryOutcome::skipped;
    case FileOutcome::write_failed: return SummaryOutcome::failed;
    }
    return SummaryOutcome::failed;
}

std::string summary_line_json(const SummaryLine& line) {
    Json out;
    out["name"] = utf8_from_8bit(line.name);
    out["outcome"] = summary_outcome_name(line.outcome);
    std::string_view reason = line.reason;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.remove_suffix(1);
    out["reason"] = reason.empty() ? Json(nullptr) : Json(utf8_from_8bit(reason));
    Json outputs = Json::array();
    for (const OutputRecord& output : line.outputs) {
        Json entry;
        entry["name"] = utf8_from_8bit(output.name);
        entry["kind"] = output_kind_name(output.kind);
        outputs.push_back(std::move(entry));
    }
    out["outputs"] = std::move(outputs);
    out["seconds"] = number(line.seconds);
    return one_line(out);
}

std::string summary_totals_json(const SummaryTotals& totals) {
    Json counts;
    counts["inputs"] = totals.inputs;
    counts["converted"] = totals.converted;
    counts["up to date"] = totals.up_to_date;
    counts["skipped"] = totals.skipped;
    counts["failed"] = totals.failed;
    counts["outputs"] = totals.outputs;
    counts["seconds"] = number(totals.seconds);
    Json out;
    out["totals"] = std::move(counts);
    return one_line(out);
}

RunSummary::~RunSummary() {
    if (fd_ >= 0) close(fd_);
}

bool RunSummary::open(const std::string& file, std::string& reason) {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (file == "-") {
        fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    } else if (std::optional<std::string> problem = summary_target_problem(file)) {
        reason = std::move(*problem);
        return false;
    } else {
        // Not blocking on the open: a FIFO put in its place since the look
        // above is refused below instead of waiting for a reader.
        fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
                     0666);
        if (fd_ < 0 && (errno == ELOOP || errno == ENXIO)) {
            if (std::optional<std::string> problem = summary_target_problem(file)) {
                reason = std::move(*problem);
                return false;
            }
        }
    }
    if (fd_ < 0) {
        reason = write_result_text(system_failure(errno, WriteKind::cannot_create));
        return false;
    }
    struct stat status {};
    if (fstat(fd_, &status) != 0) {
        reason = write_result_text(system_failure(errno, WriteKind::cannot_create));
        close(fd_);
        fd_ = -1;
        return false;
    }
    regular_ = S_ISREG(status.st_mode);
    if (file != "-") {
        if (!regular_) {
            reason = not_regular_reason(status.st_mode);
            close(fd_);
            fd_ = -1;
            return false;
        }
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    }
    device_ = status.st_dev;
    inode_ = status.st_ino;
    result_ = {};
    totals_ = SummaryTotals{};
    opened_ = std::chrono::steady_clock::now();
    return true;
}

bool RunSummary::is_summary(const std::string& path) const {
    std::lock_guard lock(mutex_);
    if (fd_ < 0 || !regular_) return false;
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && status.st_dev == device_ && status.st_ino == inode_;
}

bool RunSummary::write_line(const std::string& text) {
    if (!result_) return false;
    if (fd_ < 0) {
        result_ = write_failure(WriteKind::io_error, "the summary is not open");
        return false;
    }
    // A reader gone from a pipe gives EPIPE here instead of ending the run:
    // SIGPIPE is held on this thread while it writes, and the one the write
    // raised is taken back before it is let through.
    sigset_t pipe_signal, before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    sigset_t pending;
    sigemptyset(&pending);
    const bool was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;

    struct stat status {};
    const off_t size_before = regular_ && fstat(fd_, &status) == 0 ? status.st_size : -1;
    std::string_view rest = text;
    std::size_t written = 0;
    int error = 0;
    while (!rest.empty()) {
        const ssize_t wrote = ::write(fd_, rest.data(), rest.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            // A regular file that takes nothing is full, though no error is given.
            error = wrote < 0 ? errno : ENOSPC;
            break;
        }
        written += static_cast<std::size_t>(wrote);
        rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
    if (error == EPIPE && !was_pending) {
        const timespec now{};
        sigtimedwait(&pipe_signal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (error == 0) return true;

    // The part of the line the file took is cut off, so that the next line,
    // of this run or another, starts a line. Only when nothing else was
    // appended meanwhile (another run writing to the same file): that
    // run's lines stay.
    if (size_before >= 0 && written > 0 && fstat(fd_, &status) == 0 &&
        status.st_size == size_before + static_cast<off_t>(written))
        (void)!ftruncate(fd_, size_before);
    result_ = system_failure(error);
    return false;
}

bool RunSummary::add(const SummaryLine& line) {
    std::string text;
    try {
        text = summary_line_json(line);
    } catch (const std::bad_alloc&) {
        std::lock_guard lock(mutex_);
        if (result_) result_ = write_failure(WriteKind::out_of_memory);
        return false;
    } catch (const std::exception& error) {
        std::lock_guard lock(mutex_);
        if (result_) result_ = write_failure(WriteKind::encoder_failed, error.what());
        return false;
    }
    std::lock_guard lock(mutex_);
    ++totals_.inputs;
    switch (line.outcome) {
    case SummaryOutcome::converted: ++totals_.converted; break;
    case SummaryOutcome::up_to_date: ++totals_.up_to_date; break;
    case SummaryOutcome::skipped: ++totals_.skipped; break;
    case SummaryOutcome::failed: ++totals_.failed; break;
    }
    totals_.outputs += static_cast<std::int64_t>(line.outputs.size());
    return write_line(text);
}

bool RunSummary::finish() {
    std::lock_guard lock(mutex_);
    totals_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened_).count();
    bool written = false;
    try {
        written = write_line(summary_totals_json(totals_));
    } catch (const std::bad_alloc&) {
        if (result_) result_ = write_failure(WriteKind::out_of_memory);
    } catch (const std::exception& error) {
        if (result_) result_ = write_failure(WriteKind::encoder_failed, error.what());
    }
    if (fd_ >= 0 && close(fd_) != 0 && result_) {
        result_ = system_failure(errno);
        written = false;
    }
    fd_ = -1;
    return written && result_;
}

WriteResult RunSummary::result() const {
    std::lock_guard lock(mutex_);
    return result_;
}

std::string RunSummary::reason() const {
    std::lock_guard lock(mutex_);
    return write_result_text(result_);
}

SummaryTotals RunSummary::totals() const {
    std::lock_guard lock(mutex_);
    return totals_;
}

SummaryLine summary_line(const FileReport& report) {
    const FileOutcome outcome = report.outcome.value_or(FileOutcome::converted);
    SummaryLine line{report.path, summary_outcome(outcome), {}, report.outputs, report.seconds};
    if (line.outcome != SummaryOutcome::skipped && line.outcome != SummaryOutcome::failed) return line;
    if (outcome == FileOutcome::passed_over) {
        const std::vector<Notice> notices = report.notices();
        if (!notices.empty()) line.reason = notice_text(notices.back());
    } else {
        const std::vector<FileWarning> warnings = report.warnings();
        if (!warnings.empty()) line.reason = warning_words(warnings.back());
    }
    return line;
}

}  // namespace dozaru
