// An image's values as a 16-bit greyscale PNG with its physical scale, the
// exchange form that analysis programs (Gwyddion among them) import with
// their calibration.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "scan/calibration.h"
#include "outputs/write_result.h"
#include "base/records.h"

namespace dozaru {

// Fills out with the width values of picture row `row` (top row 0), in the
// image's value unit. Called once per row, top row first. False when the
// row cannot be made: the file is then not written.
using ValueRowSource = std::function<bool(std::uint32_t row, double* out)>;

struct Gray16Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The values at the two ends of the colour scale, stored as 0 and 65535.
    double low = 0.0;
    double high = 0.0;
    // The values' unit as the engine gives it ("nm", "V", "°" ...); empty
    // for raw 16-bit units.
    std::string value_unit;
    // Nanometres; none when the scan size is not known: the image then
    // measures one unit (without name) per pixel.
    std::optional<PixelSize> pixel;
    std::string title;  // the channel's name; empty: "Data"
    // Deflate the rows: about half the size, but many times the time of a
    // picture. Otherwise they are stored as they are, as fast as a picture.
    bool compress = false;
};

// The level a value is stored as: linear from low (0) to high (65535),
// rounded to the nearest, clamped. Not-a-number and an empty range give 0.
std::uint16_t gray16_level(double value, double low, double high);

// A unit as its base SI unit and the power of ten between them: "nm" is
// "m" with -9, "mV" "V" with -3, "°" "deg" with 0; any other unit stays as
// it is, with 0.
struct SiUnit {
    std::string unit;
    int power10 = 0;
};
SiUnit base_si_unit(std::string_view unit);

// value (in the unit that gave si) in the base unit. Dividing by an exact
// power of ten keeps "12 nm" exactly the double nearest 1.2e-08.
double in_base_unit(double value, const SiUnit& si);

// Writes the image to file_name through an OutputFile (complete or not at
// all) with the PNG writer: 16-bit grey, the rows as the source gives them (so the
// first stored row is at the bottom when the source hands picture rows, as
// the pictures are), text chunks Gwy::XReal, Gwy::YReal, Gwy::XOffset,
// Gwy::YOffset, Gwy::ZMin, Gwy::ZMax, Gwy::XYUnit, Gwy::ZUnit, Gwy::Title
// in base SI units (a unit key is left out when there is no unit), Software,
// and, when the pixel size is known, an sCAL chunk with the size of one
// pixel in metres.
WriteResult write_gray16_png(const std::string& file_name, const Gray16Image& image, const ValueRowSource& rows);


}  // namespace dozaru
