// How the engine tells its caller what happened, without knowing whether a
// window or a terminal is on the other side.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>
#include <optional>
#include <variant>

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
    folder_unreadable,      // a folder of the run cannot be listed
    folder_not_made,        // an output folder ("-out") cannot be made
    no_output_folder,       // a file whose output folder cannot be made
    force_unreadable,       // a force file whose curves cannot be read (table: its ForceProblem)
    format_unreadable,      // a file of another known family that cannot be read (table: which; reason: why)
};

// A warning the user must see: the file is skipped or its output is lost.
struct FileWarning {
    Failure kind = Failure::bad_file_name;
    std::string subject;  // the path, output name or colour-table file
    std::string reason;   // the system's reason ("No space left on device"), or empty
    int table = 0;        // colour-table number, for color_table_unreadable; the ScanFormat for format_unreadable
};

// The warning's fixed text, ending with a line feed; the reason is not in it.
std::string file_warning_text(const FileWarning& warning);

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
    channel_not_in_file,     // a channel "-channel" named that no image of the file has (subject: the file)
    few_levels,              // a picture that shows (almost) nothing (subject: the file, detail: the image, table: levels)
    not_a_scan,              // a file without a header key met in a folder: passed over
    z_limits_value,          // a Z range LOW:HIGH that cannot be read (subject: the value)
    scars_value,             // a scar threshold that is no number above 0 (subject: the value)
    shared_range_missing,    // -autorange=shared found no range for an image (subject: the file, detail: the image)
    force_uncalibrated,      // force curves lack a calibration (detail: what, "spring constant" ...)
    no_tip_shape,            // -modulus on a file whose header records no tip shape
    modulus_without_force,   // -modulus on curves whose force is not known
    curves_without_contact,  // -modulus: curves with no contact to fit (table: how many, detail: of how many)
    missing_samples,         // samples never recorded (table: the image's number, detail: how many)
};

struct Notice {
    NoticeKind kind = NoticeKind::no_z_scale;
    std::string subject;
    int table = 0;
    std::string detail{};  // what in the subject it is about (a channel's name)
};

// The notice's fixed text, ending with a line feed.
std::string notice_text(const Notice& notice);

// One thing the user is told: a progress line, a lesser warning or a warning.
using Message = std::variant<std::string, Notice, FileWarning>;

// What one input's conversion told and did, as a value: each stage adds its
// messages and outputs, the run orders the values, and the printed lines,
// the record, the summary line and the exit status are all read from it. A
// report without an outcome holds the run's own messages between inputs.
struct FileReport {
    std::string path;
    std::vector<Message> messages;  // in the order they were told
    std::vector<OutputRecord> outputs;  // the files written, in order
    std::optional<FileOutcome> outcome;
    double seconds = 0.0;  // of a conversion that was tried
    // The input's record as JSON text, when the run keeps records
    // (ConversionLimits::records_kept) and the input has one.
    std::string record;

    void print(std::string text) { messages.emplace_back(std::move(text)); }
    void notice(Notice notice) { messages.emplace_back(std::move(notice)); }
    void warn(FileWarning warning) { messages.emplace_back(std::move(warning)); }
    // The input at path is skipped for the reason the warning gives.
    void skip(const std::string& skipped, FileWarning warning);
    void finish(const std::string& finished, FileOutcome how);

    std::vector<Notice> notices() const;
    std::vector<FileWarning> warnings() const;
    // The report shows one of the failures the user must act on: an input
    // refused or not fully written, or an output of the run itself (the
    // summary, a colour table) lost.
    bool failed() const;
};

// Where the reports of a run go: a window or a terminal.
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

    // Once for every input the run was handed, after its messages: the
    // whole report, which by default passes its path and outcome on.
    virtual void file_reported(const FileReport& report);
    virtual void file_finished(const std::string& path, FileOutcome outcome);

    // Live, not in report order: the run has learnt of more files to
    // convert (a name, a folder's entries).
    virtual void files_found(std::size_t count);

    // Live: asked before each file; true ends the run there. Files already
    // converted stay; nothing is left half written.
    virtual bool stop_requested();
};

// Tells the reporter what the report holds: its messages in order, then
// its outcome, when it has one.
void deliver(const FileReport& report, Reporter& reporter);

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
