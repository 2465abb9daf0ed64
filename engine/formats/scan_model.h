// A scan as any instrument's file holds it, whatever its family: images
// with their physical facts and values, the file's own keys, and curves
// where the format keeps them. Readers of other families fill it from the
// file's bytes; the engine converts it with the same words as its own files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace dozaru {

// The families read besides the backslash-header one.
enum class ScanFormat {
    gwyddion,               // .gwy, both serialisations (GWYP, GWYO)
    gwyddion_simple_field,  // .gsf
    nanonis,                // .sxm
    igor,                   // .ibw (Asylum images and force waves)
    jpk_image,              // .jpk, .jpk-qi-image
    jpk_force,              // .jpk-force
    nt_mdt,                 // .mdt
    wsxm,                   // .stp, .top and the other WSxM image files
};

// What the record and refusals call the format: "Gwyddion", "Nanonis SXM" ...
std::string_view format_name(ScanFormat format);

// One image of the file.
struct ModelImage {
    // The file's own name for the channel, without its direction: "Z",
    // "HeightRetrace" (Igor labels carry the direction), "Height (measured)".
    std::string channel;
    // "forward", "backward", "trace", "retrace", or empty when the file
    // tells none.
    std::string direction;
    // The values' unit in SI without prefix ("m", "A", "V", "deg", "Hz",
    // "N/m^2"); empty for no unit.
    std::string unit;
    std::uint32_t width = 0;   // samples per line
    std::uint32_t height = 0;  // lines
    // The size of the whole image and where its top-left corner lies, in
    // xy_unit (metres for every format read today).
    double real_width = 0.0, real_height = 0.0;
    double x_offset = 0.0, y_offset = 0.0;
    std::string xy_unit = "m";
    // width * height values in unit, row by row; row 0 is the top row of
    // the picture as Gwyddion shows it (readers turn, flip and mirror the
    // stored order into this one). NaN marks a sample never recorded.
    std::vector<double> values;
    std::int64_t missing = 0;  // how many values are NaN
};

// One curve of the file (a force curve's segment, a spectrum).
struct ModelCurve {
    std::string name;     // "Defl", "vDeflection", the file's own
    std::string segment;  // "extend", "retract", "approach", ... or empty
    std::string x_unit, y_unit;
    std::vector<double> x, y;  // of one length
};

struct ScanModel {
    ScanFormat format = ScanFormat::gwyddion;
    std::vector<ModelImage> images;
    std::vector<ModelCurve> curves;
    // The file's own keys and values, as text, in file order; values of
    // binary formats written as numbers or strings.
    std::vector<std::pair<std::string, std::string>> metadata;
    // When the scan was recorded, as ISO 8601 without offset, where the
    // file tells it.
    std::optional<std::string> acquired;
    // The scan angle the file records, in degrees; never applied.
    std::optional<double> scan_angle;
    // A force curve's cantilever, where the file records it: what turns its
    // deflection into a force (N/m) and its volts into a deflection (m/V).
    std::optional<double> spring_constant, deflection_sensitivity;
};

// Why a file of a known format cannot be read, in a few words for one line:
// "Nanonis SXM: the data end 4096 bytes before the 4 channels it lists".
struct FormatRefusal {
    ScanFormat format;
    std::string reason;
};

using ModelResult = std::variant<ScanModel, FormatRefusal>;

// Every reader takes the whole file's bytes, reads nothing else and
// checks every size and offset against the span: a hostile file is refused,
// never read past its end or made to take more than a small multiple of
// its own size in memory.

// The family of a file from its first bytes (at least 64 when the file has
// them): magic bytes and header lines, never the name. None when it is none
// of these (the backslash-header family included).
std::optional<ScanFormat> detect_format(std::span<const std::uint8_t> first_bytes);

// Reads a whole file of a known family.
ModelResult read_scan_model(ScanFormat format, std::span<const std::uint8_t> bytes);

}  // namespace dozaru
