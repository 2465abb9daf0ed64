// How the engine tells its caller what happened, without knowing whether a
// window or a terminal is on the other side.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>
#include <optional>

#include "outputs/output_plan.h"

namespace dozaru {

enum class FileOutcome {
    converted,     // every output file was written
    skipped,       // refused before any output (bad name, bad sizes, ...)
    write_failed,  // converted, but a TIFF could not be written
    up_to_date,    // passed over: its outputs are newer than it ("-update")
    other_shard,   // left to another part of a run split with "-shard=I/N"
    passed_over,   // read, but nothing in it for this run (a lesser warning says why)
};

// Every way a file, a name or a colour table can fail. Each has one fixed
// text (file_warning_text); the system's reason, when there is one, travels
// beside it so that each front end can show it its own way.
enum class Failure {
    bad_file_name,          // cannot be opened as a regular file
    no_image_size,          // no image length in the header
    not_a_scan,             // no header key at all: not a scan file
    unrecognized_size,      // the sizes describe no image
    image_exceeds_file,     // the header claims more than the file holds
    force_curves,           // a force-curve file: nothing to picture
    not_enough_memory,      // an allocation failed
    name_too_long,          // a name, pattern or entry path over the limit
    tiff_not_written,       // the TIFF could not be written; the earlier file stays
    color_table_unreadable, // the chosen colour table could not be read
    no_color_table,         // a file that would use a table that could not be read
    output_taken,           // another input of the run already wrote this output
    file_not_written,       // a figure or PNG could not be written; the earlier file stays
};

// A warning the user must see: the file is skipped or its output is lost.
struct FileWarning {
    Failure kind = Failure::bad_file_name;
    std::string subject;  // the path, output name or colour-table file
    std::string reason;   // the system's reason ("No space left on device"), or empty
    int table = 0;        // colour-table number, for color_table_unreadable
};

// The warning's fixed text, ending with a line feed; the reason is not in it.
std::string file_warning_text(const FileWarning& warning);

class Reporter;
// The input at path is skipped for the reason the warning gives: the warning,
// then the outcome.
void report_skipped(Reporter& reporter, const std::string& path, const FileWarning& warning);

// Every lesser warning: the file or the word still does its work, in a way
// the user should know of. Each has one fixed text (notice_text).
enum class NoticeKind {
    no_z_scale,          // the file gives no Z scale: none is used
    no_header_size,      // no header length: 8 KiB assumed
    no_scan_size,        // no usable scan size: no physical scale written
    file_shorter,        // the file holds fewer samples than its header says
    heights_raw_units,   // a heights file in raw 16-bit units (subject: its name)
    autorange_range,     // an auto-range percentile out of range (subject: the value)
    unknown_color,       // a colour name not known (subject: the name)
    color_table_missing, // the colour table is not in the file (subject: the file, table: its number)
    too_many_sensitivities,  // sensitivity lines past the number kept
    impossible_shard,        // a shard that is no part of the run (subject: the value)
    unknown_level,           // a levelling method not known (subject: the value)
    unknown_align,           // a row alignment method not known (subject: the value)
    mask_value,              // a mask that is no number above 0 (subject: the value)
    unknown_figure,          // a figure format or part not known (subject: the value)
    no_scale_bar,            // no usable scan size: a figure without its scale bar
    no_chosen_channel,       // no image of the channels "-channel" chose: passed over
    force_curves,            // a force-curve file met in a folder: passed over
};

struct Notice {
    NoticeKind kind = NoticeKind::no_z_scale;
    std::string subject;
    int table = 0;
};

// The notice's fixed text, ending with a line feed.
std::string notice_text(const Notice& notice);

class Reporter {
public:
    virtual ~Reporter();

    // A file-level warning. The desktop shows it in a box, a terminal on
    // standard error.
    virtual void file_warning(const FileWarning& warning) = 0;

    // Progress lines. Standard output, flushed per line, unless a caller
    // wants them elsewhere.
    virtual void print(const std::string& text);

    // A lesser warning; printed as its text unless a caller wants it elsewhere.
    virtual void notice(const Notice& notice);

    // Called once for every path handed to the scan-file conversion.
    virtual void file_finished(const std::string& path, FileOutcome outcome);

    // Just before a file's outcome, when its conversion was tried: the
    // files it wrote, in the order written, and the seconds it took.
    virtual void file_written(const std::string& path, const std::vector<OutputRecord>& outputs, double seconds);

    // The run has learnt of more files to convert (a name, a folder's entries).
    virtual void files_found(std::size_t count);

    // Asked before each file: true ends the run there. Files already
    // converted stay; nothing is left half written.
    virtual bool stop_requested();
};

// Passes everything on to another reporter and keeps the warnings and the
// outcome of the file it reports, for the file's record. Holding, it keeps
// the outcome back until finish(), so that the record of a refused file can
// be written and reported before it.
class RecordingReporter : public Reporter {
public:
    explicit RecordingReporter(Reporter& next, bool holding = false) : next_(next), holding_(holding) {}
    void file_warning(const FileWarning& warning) override;
    void print(const std::string& text) override;
    void notice(const Notice& notice) override;
    void file_finished(const std::string& path, FileOutcome outcome) override;
    void file_written(const std::string& path, const std::vector<OutputRecord>& outputs, double seconds) override;
    void files_found(std::size_t count) override;
    bool stop_requested() override;

    // Passes the outcome held back on, after what the file wrote.
    void finish(const std::vector<OutputRecord>& outputs, double seconds);

    std::vector<FileWarning> warnings;
    std::vector<Notice> notices;
    std::optional<FileOutcome> outcome;

private:
    Reporter& next_;
    bool holding_;
    std::string path_;
};

// File warnings go to standard error: the fixed text, then, when the system
// gave a reason, "<program>: <subject>: <reason>".
class ConsoleReporter : public Reporter {
public:
    explicit ConsoleReporter(std::string program = "dozaru") : program_(std::move(program)) {}
    void file_warning(const FileWarning& warning) override;

private:
    std::string program_;
};

}  // namespace dozaru
