// The record of one input's conversion that other programs read: what the
// file is, how each image was made and what was written, as NAME.json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "scan/calibration.h"
#include "outputs/output_file.h"
#include "run/report.h"

namespace dozaru {

// Raised whenever a field's meaning or the layout of the record changes, so
// a reader can tell the records of different versions apart.
inline constexpr int scan_record_version = 2;

// A number with its unit ("nm", "V", "Hz", "°" ...).
struct Quantity {
    double value = 0.0;
    std::string unit;
};

struct InputRecord {
    std::string path;        // from the root
    std::int64_t size = -1;  // bytes; -1 when unknown
    std::string modified;    // ISO 8601 in UTC ("2024-12-16T09:20:00Z"); empty when unknown
    std::optional<std::string> sha256;  // of its bytes, lowercase hex; none when they could not be read
};

// The input's size and modification time from the file system, and its
// absolute path. Size and time stay unknown when the file cannot be looked
// at; the checksum is the caller's to add, from the file it read.
InputRecord input_record(const std::string& path);

// path from the root: a relative one is taken from the working folder. Its
// "." parts and doubled slashes go; ".." stays, since through a linked
// folder it need not lead back to where the part before it started.
std::string absolute_path(const std::string& path);

// "2024-12-16T09:20:00Z" for that many seconds since 1970 (UTC).
std::string utc_time_text(std::int64_t seconds_since_epoch);

// How the header is laid out: the old fixed layout (lengths only, images
// after the header), or a file list whose sections say where each image is.
enum class HeaderDialect { old, file_list };

// "old", "file list".
std::string_view header_dialect_name(HeaderDialect dialect);

// The scan size as written and, when it can be read, in nanometres.
struct ScanSizeRecord {
    std::string text;  // as the header gives it ("2 2 ~m")
    std::optional<double> x, y;  // nanometres; y equals x when one number is given
};

// Reads the text as the pixel size is read (calibration.h).
ScanSizeRecord scan_size_record(std::string_view text);

struct HeaderRecord {
    HeaderDialect dialect = HeaderDialect::old;
    std::string version;  // the rest of the "\Version:" line, empty when none
    // The acquisition's date and time as written, and as ISO 8601 without a
    // time zone (the files record none); empty and none when not given.
    std::string date;
    std::optional<std::string> date_iso;
    // As written; empty when the header has no such line.
    std::string description, microscope, operating_mode, microscope_mode;
    std::optional<Quantity> scan_angle;  // "rad", as the header gives it
    ScanSizeRecord scan_size;
    std::optional<std::int32_t> samples_per_line;
    std::optional<std::int32_t> lines;
    std::optional<Quantity> setpoint;   // as found, with its unit ("V")
    std::optional<Quantity> scan_rate;  // "Hz"
    std::string note;
    // A file of another family: its format ("Nanonis SXM") and its own keys.
    std::optional<std::string> format;
    std::vector<std::pair<std::string, std::string>> metadata;
};

// A parameter of a correction step: a number or a word.
struct StepParameter {
    std::string name;
    std::variant<double, std::string, std::int64_t> value;  // a count is a whole number
};

// One step applied to an image's values, in the order applied:
// {"level", {{"method", "plane"}}}, {"autorange", {{"percent", 0.5}}}.
struct CorrectionStep {
    std::string step;
    std::vector<StepParameter> parameters;
};

struct ImageRecord {
    int index = 1;  // 1 for the first image, as in NAME.N.* names
    std::string channel;  // "Height", "Amplitude" ...; empty when the header names none
    std::string unit;     // the unit of its values ("nm", "V", "°"); empty: raw 16-bit units
    // As its section writes them ("Main", "Retrace"); empty when it does not.
    std::string scan_line, line_direction;
    std::int32_t samples_per_line = 0;
    std::int32_t lines = 0;
    std::int32_t bytes_per_sample = 2;
    std::optional<Quantity> z_scale;  // the full 16-bit range
    std::optional<PixelSize> pixel;   // nanometres
    std::vector<CorrectionStep> corrections;
    // The values at the two ends of its colour scale, in unit; none when the
    // picture was not drawn.
    std::optional<double> scale_low, scale_high;
    // Where the scale's ends were asked: "zrange" ("-zrange=LOW:HIGH"),
    // "shared autorange"; empty when they come from the image alone.
    std::string scale_from;
    // An image of another family's file: how many of its samples were never
    // recorded.
    std::optional<std::int64_t> missing;
};

// A force file's curves: how they were recorded and calibrated, and what
// they tell.
struct ForceChannelRecord {
    std::string name;  // "Deflection Error", "Height Sensor"
    std::string unit;  // of its values ("nm", "V"); empty: raw sample units
    std::int32_t bytes_per_sample = 2;
};

// One quantity over a force volume's curves: its map's file and its spread.
struct ForceMapRecord {
    std::string quantity;  // "adhesion", "max_force", "modulus"
    std::string unit;
    std::optional<double> mean, minimum, maximum;
    std::int64_t curves = 0;  // curves with a value
};

// What a single curve tells.
struct ForceCurveResultRecord {
    double adhesion = 0.0, max_force = 0.0;
    std::string unit;                       // of adhesion and max_force
    std::optional<double> modulus;          // kPa
    std::optional<double> contact_z;        // in the curve's Z unit
    std::optional<int> fit_points;
};

struct ForceRecord {
    std::int32_t extend_points = 0, retract_points = 0;
    std::int64_t curves = 1;
    std::optional<std::int32_t> columns, rows;  // a force volume's grid
    std::string z_source;                       // "height sensor", "ramp", "point"
    std::string z_unit, deflection_unit;
    std::optional<Quantity> ramp_size, ramp_rate, spring_constant, deflection_sensitivity;
    std::vector<ForceChannelRecord> channels;
    // The Hertz fit's tip and Poisson ratio, with -modulus.
    std::optional<std::string> tip_shape;  // "sphere", "cone"
    std::optional<Quantity> tip_size;      // radius in nm, half angle in degrees
    std::optional<double> poisson;
    std::optional<ForceCurveResultRecord> curve;  // a single curve
    std::vector<ForceMapRecord> maps;              // a force volume
};

struct ScanRecord {
    InputRecord input;
    HeaderRecord header;
    std::vector<ImageRecord> images;
    std::optional<ForceRecord> force;  // a force file's curves
    std::vector<std::string> settings;  // the option words in force, in the order applied
    std::vector<OutputRecord> outputs;  // every file written, in the order written
    std::optional<std::string> made;    // what made the outputs (run/up_to_date.h), for "-update"
    // As the user saw them; a line feed at the end is left out.
    std::vector<std::string> warnings;
    std::optional<std::string> failure;  // why the input was not (fully) converted
    double seconds = 0.0;
};

// The record as JSON text (UTF-8, ending with a line feed). Texts from the
// header or the file system that are not UTF-8 are read as Latin-1;
// numbers that are not finite become null.
std::string record_json(const ScanRecord& record);

// Writes record_json(record) as the whole of file_name, atomically.
WriteResult write_record(const std::string& file_name, const ScanRecord& record);


// A warning as the user saw it: its fixed text without the line feed, and
// the system's reason after it when there is one.
std::string warning_words(const FileWarning& warning);

}  // namespace dozaru
