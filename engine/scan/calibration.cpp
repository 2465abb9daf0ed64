#include "scan/calibration.h"

#include <tiffio.h>

#include <cmath>
#include <vector>

#include "base/numbers.h"

#ifndef DOZARU_VERSION
#define DOZARU_VERSION "unknown"
#endif

namespace dozaru {
namespace {

struct LengthUnit {
    std::string_view unit;
    double nanometres;
};

// Length units as instruments write them; "~" stands for micro, and the
// micro sign comes in UTF-8 or in one 8-bit byte.
constexpr LengthUnit length_units[] = {
    {"pm", 1e-3}, {"nm", 1.0}, {"~m", 1e3}, {"um", 1e3}, {"\xC2\xB5m", 1e3}, {"\xB5m", 1e3}, {"mm", 1e6}, {"m", 1e9},
};

// TIFF keeps a resolution as a fraction of two 32-bit numbers.
constexpr double largest_resolution = 4294967295.0;
constexpr double nanometres_per_centimetre = 1e7;

// A unit in plain ASCII, as ImageJ reads its description in an 8-bit
// character set: the degree sign and micro sign spelt out.
std::string ascii_unit(const std::string& unit) {
    if (unit == "\xC2\xB0") return "degrees";
    std::string out;
    for (std::size_t i = 0; i < unit.size(); ++i) {
        if (unit.compare(i, 2, "\xC2\xB5") == 0) {
            out += 'u';
            ++i;
        } else if (static_cast<unsigned char>(unit[i]) < 0x80 && unit[i] >= ' ') {
            out += unit[i];
        }
    }
    return out;
}

}  // namespace

std::optional<double> nanometres_per(std::string_view unit) {
    for (const LengthUnit& length : length_units)
        if (unit == length.unit) return length.nanometres;
    return std::nullopt;
}

std::optional<ScanSize> read_scan_size(std::string_view text) {
    std::vector<double> numbers;
    std::string_view unit;
    for (const std::string_view word : split_words(text)) {
        double value = 0.0;
        if (!read_whole_decimal(word, value)) {
            unit = word;
            break;
        }
        numbers.push_back(value);
    }
    const std::optional<double> scale = nanometres_per(unit);
    if (!scale || numbers.empty() || numbers.size() > 2) return std::nullopt;
    for (double number : numbers)
        if (!(number > 0.0) || !std::isfinite(number * *scale)) return std::nullopt;
    ScanSize size;
    size.x = numbers[0] * *scale;
    if (numbers.size() == 2) size.y = numbers[1] * *scale;
    return size;
}

std::optional<PixelSize> pixel_size(std::string_view scan_size, std::int32_t samples_per_line, std::int32_t lines) {
    const std::optional<ScanSize> size = read_scan_size(scan_size);
    if (!size || samples_per_line <= 0 || lines <= 0) return std::nullopt;
    PixelSize pixel;
    pixel.width = size->x / samples_per_line;
    pixel.height = size->y ? *size->y / lines : pixel.width;
    for (double side : {pixel.width, pixel.height}) {
        const double per_centimetre = nanometres_per_centimetre / side;
        if (!(side > 0.0) || !std::isfinite(per_centimetre) || per_centimetre > largest_resolution ||
            per_centimetre < 1.0 / largest_resolution)
            return std::nullopt;
    }
    return pixel;
}

std::string imagej_description(const OutputTags& tags) {
    std::string text = "ImageJ=1.53t\n";
    if (tags.pixel) text += "unit=um\n";
    if (!tags.value_unit.empty()) text += "vunit=" + ascii_unit(tags.value_unit) + "\n";
    return text;
}

std::string_view program_name() { return "Dozaru"; }

std::string_view program_version() { return DOZARU_VERSION; }

std::string software_name() { return std::string(program_name()) + " " + std::string(program_version()); }

void set_output_tags(TIFF* tif, const OutputTags& tags) {
    TIFFSetField(tif, TIFFTAG_SOFTWARE, software_name().c_str());
    if (tags.pixel) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, nanometres_per_centimetre / tags.pixel->width);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, nanometres_per_centimetre / tags.pixel->height);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
    }
    if (tags.pixel || !tags.value_unit.empty())
        TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, imagej_description(tags).c_str());
}

}  // namespace dozaru
