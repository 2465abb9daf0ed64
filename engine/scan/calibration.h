// The physical scale of an image: the scan size a header gives, the size of
// one pixel, and the TIFF tags that carry them to analysis programs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dozaru {

// nanometres per unit of a length unit as instruments write it ("nm", "~m"
// where "~" stands for micro, "um", "µm" ...); none for any other unit.
std::optional<double> nanometres_per(std::string_view unit);

// A scan size in nanometres. Headers give one number and a unit ("2000 nm",
// the fast axis) or two ("2 2 ~m": X, then Y).
struct ScanSize {
    double x = 0.0;
    std::optional<double> y;
};

// Reads "2 2 ~m", "2000 nm", "10.0 10.0 um" and the like; none when the
// text holds no positive size in a known length unit.
std::optional<ScanSize> read_scan_size(std::string_view text);

// The size of one pixel in nanometres.
struct PixelSize {
    double width = 0.0;
    double height = 0.0;
};

// The pixel size of an image of samples_per_line x lines with that scan
// size text. With one number the pixels are square; with two, Y is the
// height of all lines. None when the size is not usable, or when TIFF's
// resolution fields could not hold the result.
std::optional<PixelSize> pixel_size(std::string_view scan_size, std::int32_t samples_per_line, std::int32_t lines);

// What an output TIFF carries beside its pixels.
struct OutputTags {
    std::optional<PixelSize> pixel;  // resolution and description when known
    std::string value_unit;          // a heights file's sample unit (UTF-8), else empty
};

// The ImageDescription that ImageJ reads its calibration from. The
// resolution is written per centimetre, which every TIFF reader
// understands; "unit=um" makes ImageJ turn it into micrometres.
std::string imagej_description(const OutputTags& tags);

// "Dozaru" and its version ("1.0.0").
std::string_view program_name();
std::string_view program_version();

// "Dozaru <version>".
std::string software_name();

}  // namespace dozaru

// libtiff's handle, for the writers only.
typedef struct tiff TIFF;

namespace dozaru {

// Sets Software always; XResolution, YResolution, ResolutionUnit and
// ImageDescription when the pixel size is known (or, for the description,
// a value unit is).
void set_output_tags(TIFF* tif, const OutputTags& tags);

}  // namespace dozaru
