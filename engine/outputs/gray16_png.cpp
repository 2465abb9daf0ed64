#include "outputs/gray16_png.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "base/numbers.h"
#include "base/text_encoding.h"
#include "outputs/png_writer.h"

namespace dozaru {
namespace {

constexpr std::uint32_t largest_side = 0x7FFFFFFF;  // PNG's limit

// The shortest text that reads back as the same double, with a point
// whatever the locale: what Gwyddion's g_ascii_strtod and sCAL both read.
std::string number_text(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

struct Prefix {
    std::string_view text;
    int power10;
};

constexpr Prefix prefixes[] = {
    {"p", -12}, {"n", -9}, {"u", -6}, {"~", -6}, {"\xC2\xB5", -6}, {"m", -3}, {"k", 3}, {"M", 6}, {"G", 9},
};

// Powers of ten up to 10^22 are exact doubles.
double exact_power_of_ten(int power) {
    double value = 1.0;
    for (int i = 0; i < power; ++i) value *= 10.0;
    return value;
}

const SiUnit nanometres{"m", -9};

constexpr std::string_view base_units[] = {"V", "A", "N", "Hz", "s", "W", "m"};

// Value -> stored level: linear from low (0) to high (65535), rounded to
// the nearest and clamped; NaN fails the lower bound and is stored as 0, as is
// everything when the range is empty.
struct LevelMap {
    double low = 0.0, scale = 0.0;
    LevelMap(double low_end, double high_end) : low(low_end) {
        if (high_end != low_end && std::isfinite(low_end) && std::isfinite(high_end))
            scale = 65535.0 / (high_end - low_end);
    }
    // Without branches, since neighbouring values fall either side of a
    // bound at random; the rounding half is added before the bounds.
    std::uint16_t operator()(double value) const {
        const double level = std::min(std::max(0.0, (value - low) * scale + 0.5), 65535.0);
        return static_cast<std::uint16_t>(static_cast<std::int32_t>(level));
    }
};

// The levels of count values as PNG stores them, most significant byte
// first. In blocks of a fixed size through local arrays, which the compiler
// makes vector instructions of: most of an uncompressed file's time is here.
void store_levels(const LevelMap& level, const double* values, std::uint32_t count, std::uint8_t* out) {
    constexpr std::uint32_t block = 8;
    std::uint32_t x = 0;
    for (; x + block <= count; x += block) {
        double in[block];
        std::uint16_t stored[block];
        std::memcpy(in, values + x, sizeof in);
        for (std::uint32_t i = 0; i < block; ++i) {
            const std::uint16_t sample = level(in[i]);
            stored[i] = static_cast<std::uint16_t>(sample << 8 | sample >> 8);
        }
        std::memcpy(out + 2 * x, stored, sizeof stored);
    }
    for (; x < count; ++x) {
        const std::uint16_t sample = level(values[x]);
        out[2 * x] = static_cast<std::uint8_t>(sample >> 8);
        out[2 * x + 1] = static_cast<std::uint8_t>(sample);
    }
}

WriteResult encode(const std::string& file_name, const Gray16Image& image, const ValueRowSource& rows) {
    if (image.width == 0 || image.height == 0 || image.width > largest_side || image.height > largest_side)
        return write_failure(WriteKind::nothing_to_write, "no image to write");
    if (!std::isfinite(image.low) || !std::isfinite(image.high))
        return write_failure(WriteKind::nothing_to_write, "the colour scale has no finite ends");
    if (image.pixel && !(image.pixel->width > 0.0 && image.pixel->height > 0.0 && std::isfinite(image.pixel->width) &&
                         std::isfinite(image.pixel->height)))
        return write_failure(WriteKind::nothing_to_write, "the pixel size is not a positive number");

    const SiUnit z = base_si_unit(image.value_unit);
    // Without a known scan size the image measures one unit a pixel, so
    // that a reader still finds every key and imports it without asking.
    const double x_real = image.pixel ? in_base_unit(image.pixel->width * image.width, nanometres) : image.width;
    const double y_real = image.pixel ? in_base_unit(image.pixel->height * image.height, nanometres) : image.height;
    PngFile png;
    png.width = image.width;
    png.height = image.height;
    png.pixels = PngPixels::grey16;
    // No unit is no key (an empty text is left out): Gwyddion takes a
    // missing unit as none.
    png.texts = {
        {"Software", software_name()},
        {"Gwy::XReal", number_text(x_real)},
        {"Gwy::YReal", number_text(y_real)},
        {"Gwy::XOffset", "0"},
        {"Gwy::YOffset", "0"},
        {"Gwy::ZMin", number_text(in_base_unit(image.low, z))},
        {"Gwy::ZMax", number_text(in_base_unit(image.high, z))},
        {"Gwy::XYUnit", image.pixel ? "m" : ""},
        {"Gwy::ZUnit", utf8_from_8bit(z.unit)},
        // Header text comes in any 8-bit form; iTXt must hold UTF-8.
        {"Gwy::Title", image.title.empty() ? std::string("Data") : utf8_from_8bit(image.title)},
    };
    // sCAL: unit 1 (metre), then the width and the height of one pixel as
    // decimal texts, separated by a zero byte.
    if (image.pixel)
        png.scale = std::string(1, '\x01') + number_text(in_base_unit(image.pixel->width, nanometres)) + '\0' +
                    number_text(in_base_unit(image.pixel->height, nanometres));
    // Deflating 16-bit heights costs tens of times what writing a picture
    // does, so only when asked, and then at the fastest level; row filters
    // (PNG's predictors) cost more time than they save bytes on such data.
    png.compression_level = image.compress ? 1 : 0;
    png.filter = PngFilter::none;

    std::vector<double> values(image.width);
    const LevelMap level(image.low, image.high);
    return write_png(file_name, png, [&](std::uint32_t y, std::uint8_t* out) {
        if (!rows(y, values.data())) return false;
        store_levels(level, values.data(), image.width, out);
        return true;
    });
}

}  // namespace

std::uint16_t gray16_level(double value, double low, double high) { return LevelMap(low, high)(value); }

SiUnit base_si_unit(std::string_view unit) {
    if (unit.empty()) return {};
    // Length units as instruments write them, "~m" and the 8-bit micro sign included.
    if (const std::optional<double> per_unit = nanometres_per(unit))
        return {"m", static_cast<int>(std::lround(std::log10(*per_unit))) - 9};
    if (unit == "\xC2\xB0" || unit == "\xB0" || unit == "deg") return {"deg", 0};
    for (const std::string_view base : base_units) {
        if (unit == base) return {std::string(base), 0};
        for (const Prefix& prefix : prefixes)
            if (unit.size() == prefix.text.size() + base.size() && unit.starts_with(prefix.text) &&
                unit.ends_with(base))
                return {std::string(base), prefix.power10};
    }
    return {std::string(unit), 0};
}

double in_base_unit(double value, const SiUnit& si) {
    return si.power10 < 0 ? value / exact_power_of_ten(-si.power10) : value * exact_power_of_ten(si.power10);
}

WriteResult write_gray16_png(const std::string& file_name, const Gray16Image& image, const ValueRowSource& rows) {
    try {
        return encode(file_name, image, rows);
    } catch (const std::bad_alloc&) {
        return write_failure(WriteKind::out_of_memory);
    } catch (const std::exception& error) {
        return write_failure(WriteKind::encoder_failed, error.what());
    }
}

}  // namespace dozaru
