// What a scan file's header says: the header scan, and the plan of the
// images it describes. Nothing here reads samples or writes a file.
#pragma once

#include <climits>
#include <cstdint>
#include <span>
#include <string_view>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/records.h"
#include "scan/calibration.h"
#include "scan/force_curves.h"
#include "scan/force_plan.h"
#include "run/report.h"

namespace dozaru {

// One "\*Ciao image list" section of the newer header dialect, as read.
// -1 marks a value not found.
struct ImageSection {
    std::int64_t data_offset = -1;
    std::int64_t data_length = -1;
    std::int32_t bytes_per_pixel = -1;
    std::int32_t samples_per_line = -1;
    std::int32_t lines = -1;
    std::string z_scale_line;  // the rest of its "\@2:Z scale:" line
    std::string note;
    std::string scan_size;  // the rest of its "\Scan size:" line
    std::string channel;    // the name its "\@2:Image Data:" line gives, as written
    std::string scan_line;       // its "\Scan line:" ("Main", "Interleave"), trimmed
    std::string line_direction;  // its "\Line direction:" ("Trace", "Retrace"), trimmed
};

// Facts of the acquisition that only the record tells, as written (blanks
// at either end removed); empty, or none, when the header has no such line.
struct AcquisitionFacts {
    std::string date;  // the first "\Date:": "07:17:13 PM Tue Apr 08 2008"
    // The same as ISO 8601 ("2008-04-08T19:17:13"), when it reads as a date.
    // The files record no time zone, so it has no offset.
    std::optional<std::string> date_iso;
    std::string description;     // the first "\Description:"
    std::string microscope;      // the first "\Microscope:"
    std::string operating_mode;  // the first "\Operating mode:": "Image", "Force" ...
    // The name that the first "\@MicroscopeList:" line quotes: "Tapping", "Contact" ...
    std::string microscope_mode;
    // The first "\Rotate Ang.:" as a number; the instruments write radians
    // there (1.09956 for a scan turned by 63 degrees).
    std::optional<double> scan_angle;
};

// What the header scan found. -1 marks a value not found.
struct HeaderFacts {
    std::int64_t header_length = -1;
    std::int64_t image_length = -1;
    bool size_overflow = false;  // an offset or a length past 64 bits
    bool two_images = false;
    double z_scale = -1.0;  // the "\z scale:" keys
    bool z_scale_unusable = false;  // given, but infinite or zero: taken as none
    std::string scan_size;  // the last "\scan size:" line's text
    std::string version;    // the first "\Version:" line's text
    int keys_found = 0;     // header lines with a key this program knows
    std::int64_t consumed = 0;

    // The newer dialect: a header whose first line names a list ("\*File
    // list", "\*EC File list" ..., or "\*Force file list") and describes
    // each image in a section of its own. file_list is not set for a
    // force-curve file, which force_file marks.
    bool file_list = false;
    bool force_file = false;
    int force_sections = 0;
    std::vector<ImageSection> sections;  // the image sections, in file order
    bool in_image_section = false;       // the lines read belong to the last one
    bool too_many_sections = false;
    // "\@Name: ..." lines by lower-case name: the sensitivities that the
    // sections' Z scales refer to.
    std::map<std::string, std::string> soft_scales;
    bool soft_scales_dropped = false;  // more distinct names than are kept
    std::string feedback;  // the text of "\@2:SPMFeedbackList:"
    std::optional<double> set_amplitude, set_deflection;
    std::optional<std::string> first_note;  // the first non-empty "\note:"
    AcquisitionFacts acquisition;

    // This header's facts for the info panel and the record, and which of
    // them it gave: a run notes only those into its ScanInfo.
    ScanInfo info;
    struct Given {
        bool z_scale = false, scan_rate = false, scan_size = false, setpoint = false, note = false;
    } given;
};

// A header is read no further than this: far beyond any real header, and a
// file without a header length is refused at once however large it is.
inline constexpr std::int64_t header_scan_limit = std::int64_t{1} << 20;

// Reads header lines from the start of bytes (the file's first bytes) until
// the scan's stop rule holds. Only lines that start within header_scan_limit
// are read. Touches nothing but what it returns.
HeaderFacts scan_header(std::span<const std::uint8_t> bytes);

// The facts this header gave, into info; a fact it lacks keeps the value an
// earlier file left there.
void note_header_info(const HeaderFacts& facts, ScanInfo& info);

// "2008-04-08T19:17:13" for a "\Date:" line's text as the instruments write
// it ("07:17:13 PM Tue Apr 08 2008", the weekday and AM/PM optional); none
// for any other text or a date that does not exist.
std::optional<std::string> iso_date_time(std::string_view written);

// The channel that a "\@2:Image Data:" line names, from the rest of the line
// after the key: the quoted name (S [Height] "Height" gives Height), else the
// bracketed one, else the trimmed rest.
std::string channel_name(std::string_view image_data);

// One image of a scan file: where its samples are and what they are worth.
struct ImagePlan {
    std::int64_t data_offset = 0;
    std::int32_t samples_per_line = 0;
    std::int32_t lines = 0;
    int bytes_per_sample = 2;  // 2, or 4 (mapped by its high 16 bits)
    // Bits of a 4-byte sample below its 16-bit count: 16, or 8 where a
    // force file's 2-byte header stores 4-byte samples (count times 256).
    int count_shift = 16;
    // Full 16-bit range in z_unit; -1 when the header gives none.
    double z_scale = -1.0;
    std::string z_unit;        // UTF-8; lengths are given in "nm"
    bool length_unit = false;  // a Z range applies to this image
    std::string scan_size;     // its own scan size text, else the file's
    std::string channel;       // "Height", "Phase" ...; empty when the header names none
    std::string scan_line, line_direction;  // as its section gives them; empty when it does not
    // Decided once from the above, for every output that states them: the
    // unit of the values (empty: raw 16-bit units, no Z scale) and the size
    // of a pixel (none: no usable scan size).
    std::string value_unit;
    std::optional<PixelSize> pixel;
    // An image of another family's file: the value its samples' 0 stands
    // for (the middle of its values), and how many samples were never
    // recorded (stored as missing_sample). 0 and none in this family's files.
    double value_offset = 0.0;
    std::optional<std::int64_t> missing;

    std::int64_t sample_bytes() const {
        return std::int64_t{samples_per_line} * lines * bytes_per_sample;
    }
};

// What converting the file takes, or why it cannot be converted.
struct ScanPlan {
    // Lesser warnings, printed in this order before anything else.
    std::vector<Notice> notices;
    std::optional<Failure> refusal;
    std::vector<ImagePlan> images;
    double z_scale = -1.0;  // printed on the progress line
    // The old two-image layout: images of one square side, one thumbnail rule.
    bool square_pair_or_single = true;
    // The header's own facts, for the record.
    ScanInfo header_info;
    std::string version;     // the first "\Version:" line's text
    bool file_list = false;  // the newer dialect's first line, a force-curve file's too
    AcquisitionFacts acquisition;
    // A force file's curves (its images are a force volume's height image),
    // or why they cannot be read, with refusal force_unreadable.
    std::optional<ForcePlan> force;
    std::optional<ForceProblem> force_problem;
    // Curves read with the file (another family's), taken instead of
    // reading them from its samples.
    std::shared_ptr<const ForceCurves> curves_read;
    // A file of another family: its format's name and its own keys.
    std::optional<std::string> format;
    std::vector<std::pair<std::string, std::string>> metadata;
};

// The 4-byte sample that marks a sample never recorded: no value maps to it.
inline constexpr std::int32_t missing_sample = INT32_MIN;

// Whether images follow the old layout and thumbnail rule: one square image
// of 2-byte samples, or two of the same square side.
bool square_pair_or_single(const std::vector<ImagePlan>& images);

// Decides the images of a file of file_size bytes from its header facts.
ScanPlan plan_scan(const HeaderFacts& facts, std::int64_t file_size, const std::string& path);

// Parses the rest of a "\@2:Z scale:" line with the sensitivities it names:
// the Z scale of the full 16-bit range and its unit (lengths in nm).
struct ZScale {
    double value = -1.0;
    std::string unit;
    bool length = false;
    bool unusable = false;  // given, but infinite or zero: taken as none
};
ZScale section_z_scale(const std::string& z_scale_line, const std::map<std::string, std::string>& soft_scales);

}  // namespace dozaru
