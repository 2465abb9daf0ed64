/*
 * Turns FileWarning and Notice values into the warning lines a run prints, and collects one file's
 * messages and outcome in a FileReport. deliver passes those messages to a Reporter in the order
 * they were recorded: plain text to print, notices to notice, which by default prints notice_text,
 * and file warnings to file_warning. It then calls file_reported once an outcome is set. The base
 * Reporter writes text to stdout and flushes it, and does nothing on a finished file;
 * ConsoleReporter writes file warnings to stderr.
 */
#include "run/report.h"

#include <cstdio>

#include "base/numbers.h"
#include "formats/scan_model.h"
#include "outputs/figure_options.h"

namespace dozaru {

// Each line ends in a newline; the warning's table field holds a colour table number, a format
// number or a force problem index, depending on kind.
std::string file_warning_text(const FileWarning& warning) {
    const char* subject = warning.subject.c_str();
    switch (warning.kind) {
    case Failure::bad_file_name: return format_c("WARNING: Bad file name: %s\n", subject);
    case Failure::no_image_size: return format_c("WARNING: Couldn't find image size in file: %s. Skipping.\n", subject);
    case Failure::unrecognized_size: return format_c("WARNING: Unrecognized file size: %s. Skipping.\n", subject);
    case Failure::image_exceeds_file: return format_c("WARNING: Image size exceeds file size: %s. Skipping.\n", subject);
    case Failure::not_a_scan: return format_c("WARNING: Not a scan file (no header keys): %s. Skipping.\n", subject);
    case Failure::force_curves: return format_c("WARNING: No image in file (force curves): %s. Skipping.\n", subject);
    case Failure::not_enough_memory:
        return format_c("WARNING: Not enough memory to convert file: %s. Skipping.\n", subject);
    case Failure::name_too_long:
        return format_c("WARNING: Name too long (more than 8191 characters): %s\n", subject);
    case Failure::tiff_not_written: return format_c("WARNING: Couldn't write TIFF file: %s\n", subject);
    case Failure::file_not_written: return format_c("WARNING: Couldn't write file: %s\n", subject);
    case Failure::output_taken:
        return format_c("WARNING: Output written by another file of this run: %s. Skipping.\n", subject);
    case Failure::no_color_table:
        return format_c("WARNING: No color table %d for file: %s. Skipping.\n", warning.table, subject);
    case Failure::color_table_unreadable:
        return format_c("WARNING: Couldn't read color table %d from %s\n", warning.table, subject);
    case Failure::folder_unreadable: return format_c("WARNING: Couldn't read folder: %s\n", subject);
    case Failure::folder_not_made: return format_c("WARNING: Couldn't make folder: %s\n", subject);
    case Failure::no_output_folder:
        return format_c("WARNING: No output folder for file: %s. Skipping.\n", subject);
    case Failure::format_unreadable:
        return format_c("WARNING: Couldn't read %s file: %s. Skipping.\n",
                        std::string(format_name(static_cast<ScanFormat>(warning.table))).c_str(), subject);
    case Failure::force_unreadable: {
        static constexpr const char* problems[] = {"no points per curve", "no curve data", "curve sizes that do not fit",
                                                   "curves past the file's end"};
        // Problem indexes outside 0 to 3 print "unknown layout" instead of reading past the array.
        const bool known = warning.table >= 0 && warning.table < 4;
        return format_c("WARNING: Couldn't read force curves (%s): %s. Skipping.\n",
                        known ? problems[warning.table] : "unknown layout", subject);
    }
    }
    // Reached only for a kind value that no case lists, such as one cast from an integer.
    return format_c("WARNING: %s\n", subject);
}

std::string notice_text(const Notice& notice) {
    const char* subject = notice.subject.c_str();
    switch (notice.kind) {
    case NoticeKind::no_z_scale: return format_c("WARNING: Couldn't find z-scale in file: %s. Ignoring z-scale.\n", subject);
    case NoticeKind::no_header_size:
        return format_c("WARNING: Couldn't find header size in file: %s. Assuming 8k\n", subject);
    case NoticeKind::no_scan_size:
        return format_c("WARNING: No usable scan size in file: %s. No physical scale written.\n", subject);
    case NoticeKind::file_shorter:
        return format_c("WARNING: File is shorter than its header says: %s. Missing samples set to 0.\n", subject);
    case NoticeKind::heights_raw_units:
        return format_c("WARNING: Couldn't find z-scale for %s. Heights written in raw 16-bit units.\n", subject);
    case NoticeKind::autorange_range:
        return format_c("WARNING: Auto range must be at least 0 and below 50: '%s'. Ignored.\n", subject);
    case NoticeKind::unknown_color: return format_c("WARNING: Unknown color '%s'\n", subject);
    case NoticeKind::no_chosen_channel:
        return format_c("WARNING: No image of the chosen channels in file: %s. Skipping.\n", subject);
    case NoticeKind::force_curves: return format_c("WARNING: No image in file (force curves): %s. Skipping.\n", subject);
    // table carries how many of the 256 levels the picture uses.
    case NoticeKind::few_levels:
        return format_c("WARNING: Picture of %s (%s) uses %d of 256 levels; try -autorange or -level.\n", subject,
                        notice.detail.c_str(), notice.table);
    case NoticeKind::channel_not_in_file:
        return format_c("WARNING: No channel '%s' in file: %s\n", notice.detail.c_str(), subject);
    case NoticeKind::too_many_sensitivities:
        return format_c("WARNING: More than 4096 sensitivity names in file: %s. The rest are ignored.\n", subject);
    case NoticeKind::impossible_shard:
        return format_c("WARNING: Shard must be I/N with I from 0 to N-1: '%s'. Ignored.\n", subject);
    case NoticeKind::unknown_level: return format_c("WARNING: Level must be plane, poly2 or poly3: '%s'. Ignored.\n", subject);
    case NoticeKind::unknown_align:
        return format_c("WARNING: Align must be median, mdiff, poly1, poly2 or poly3: '%s'. Ignored.\n", subject);
    case NoticeKind::mask_value: return format_c("WARNING: Mask must be a number above 0: '%s'. Ignored.\n", subject);
    case NoticeKind::unknown_figure:
        // The %.*s form prints figure_parts_expected by its length, since a string_view need not
        // end in a null.
        return format_c("WARNING: Figure must be %.*s: '%s'. Ignored.\n", static_cast<int>(figure_parts_expected.size()),
                        figure_parts_expected.data(), subject);
    case NoticeKind::no_scale_bar:
        return format_c("WARNING: No usable scan size in file: %s. No scale bar drawn.\n", subject);
    case NoticeKind::color_table_missing:
        return format_c("WARNING: Could not find color table %d in file %s\n", notice.table, subject);
    case NoticeKind::not_a_scan:
        return format_c("WARNING: Not a scan file (no header keys): %s. Skipping.\n", subject);
    case NoticeKind::z_limits_value:
        return format_c("WARNING: Z range must be a number, or LOW:HIGH with LOW below HIGH (NAME:LOW:HIGH for a "
                        "channel): '%s'. Ignored.\n",
                        subject);
    case NoticeKind::scars_value: return format_c("WARNING: Scars must be a number above 0: '%s'. Ignored.\n", subject);
    case NoticeKind::shared_range_missing:
        return format_c("WARNING: No shared range for %s (%s): its own auto range is used.\n", subject,
                        notice.detail.c_str());
    case NoticeKind::force_uncalibrated:
        return format_c("WARNING: Couldn't find the %s in file: %s. Curves written without it.\n",
                        notice.detail.c_str(), subject);
    case NoticeKind::no_tip_shape:
        return format_c("WARNING: No tip shape in file: %s. No modulus fitted; give -modulus=sphere:R or "
                        "-modulus=cone:DEG.\n",
                        subject);
    case NoticeKind::modulus_without_force:
        return format_c("WARNING: No force in nN in file: %s. No modulus fitted.\n", subject);
    // table is the count of curves without contact and detail the total, already as text.
    case NoticeKind::curves_without_contact:
        return format_c("WARNING: %d of %s curves show no contact to fit in file: %s. Their modulus is left empty.\n",
                        notice.table, notice.detail.c_str(), subject);
    // detail holds the count of missing samples as text and table the image's number.
    case NoticeKind::missing_samples:
        return format_c("WARNING: %s samples of image %d were never recorded in file: %s. They show in the colour of "
                        "the scale's low end, are NaN in heights files and are left out of fits and ranges.\n",
                        notice.detail.c_str(), notice.table, subject);
    }
    return format_c("WARNING: %s\n", subject);
}

// The warning is recorded before the outcome, so it is delivered along with that file's other
// messages.
void FileReport::skip(const std::string& skipped, FileWarning warning) {
    warn(std::move(warning));
    finish(skipped, FileOutcome::skipped);
}

// A second call replaces the path and outcome set earlier.
void FileReport::finish(const std::string& finished, FileOutcome how) {
    path = finished;
    outcome = how;
}

// Copies the notices out in the order they were recorded; warnings() does the same for file
// warnings.
std::vector<Notice> FileReport::notices() const {
    std::vector<Notice> found;
    for (const Message& message : messages)
        if (const Notice* notice = std::get_if<Notice>(&message)) found.push_back(*notice);
    return found;
}

std::vector<FileWarning> FileReport::warnings() const {
    std::vector<FileWarning> found;
    for (const Message& message : messages)
        if (const FileWarning* warning = std::get_if<FileWarning>(&message)) found.push_back(*warning);
    return found;
}

// A file also counts as failed when its outcome is fine but a colour table could not be read or a
// file could not be written.
bool FileReport::failed() const {
    if (outcome == FileOutcome::skipped || outcome == FileOutcome::write_failed) return true;
    // A colour table that cannot be read spoils the pictures after it; a
    // summary or record that cannot be written is lost work too.
    for (const FileWarning& warning : warnings())
        if (warning.kind == Failure::color_table_unreadable || warning.kind == Failure::file_not_written) return true;
    return false;
}

void deliver(const FileReport& report, Reporter& reporter) {
    // Messages keep their recorded order, so text, notices and warnings interleave as they
    // happened.
    for (const Message& message : report.messages) {
        if (const std::string* text = std::get_if<std::string>(&message))
            reporter.print(*text);
        else if (const Notice* notice = std::get_if<Notice>(&message))
            reporter.notice(*notice);
        else
            reporter.file_warning(std::get<FileWarning>(message));
    }
    // A report with no outcome yet only has its messages delivered.
    if (report.outcome) reporter.file_reported(report);
}

Reporter::~Reporter() = default;

void Reporter::notice(const Notice& notice) { print(notice_text(notice)); }

void Reporter::print(const std::string& text) {
    // Each print is flushed at once.
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Long runs show their progress as they go, also through a pipe.
    std::fflush(stdout);
}

// Hands the path and outcome to file_finished, whose base version does nothing.
void Reporter::file_reported(const FileReport& report) {
    if (report.outcome) file_finished(report.path, *report.outcome);
}

void Reporter::file_finished(const std::string&, FileOutcome) {}

void Reporter::files_found(std::size_t) {}

// By default a run is never asked to stop.
bool Reporter::stop_requested() { return false; }

void ConsoleReporter::file_warning(const FileWarning& warning) {
    // Flushing stdout first puts earlier progress lines ahead of this warning when both streams
    // share one terminal.
    std::fflush(stdout);
    std::string text = file_warning_text(warning);
    // Why another family's file cannot be read belongs on its one line.
    if (warning.kind == Failure::format_unreadable && !warning.reason.empty())
        text = text.substr(0, text.size() - std::string_view(". Skipping.\n").size()) + " (" + warning.reason +
               "). Skipping.\n";
    else if (!warning.reason.empty())
        text += program_ + ": " + warning.subject + ": " + warning.reason + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace dozaru
