#include "picture/tone_map.h"

#include <cmath>

namespace dozaru {
namespace {

// The power function as the tone curve was defined on: 1 raised to an
// infinite exponent is not a number there (C99 pow says 1).
double tone_power(double x, double exponent) {
    if (x == 1.0 && std::isinf(exponent)) return std::nan("");
    // The common brightness of 50 gives exactly 1; pow would give x anyway.
    if (exponent == 1.0) return x;
    return std::pow(x, exponent);
}

// floor(w) as a 64-bit integer, low 8 bits kept: 256 -> 0, -1 -> 255. A value
// past the 64-bit range converts to the x86 "integer indefinite"
// 0x8000000000000000, whose low byte is 0.
std::uint8_t level_of(double w) {
    const double n = std::floor(w);
    if (!(n >= -9223372036854775808.0 && n < 9223372036854775808.0)) return 0;
    return static_cast<std::uint8_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(n)) & 0xFF);
}

}  // namespace

void clear_color_cache(ColorCache& cache) {
    for (auto& entry : cache.entries) entry.computed = 0;
}

void tone_map_sample(std::uint32_t index, ColorCache& cache, double contrast, double darkness,
                     double z_ratio, double color_offset, int color, const ColorTable& table) {
    ColorCacheEntry& entry = cache.entries[index & 0xFFFF];
    if (entry.computed != 0) return;

    const double k = 1.0 / 65535.0;
    const double x = (index & 0xFFFF) * k;
    const double p = tone_power(x, darkness);
    double v = (p - 0.5) * contrast;
    // Exactly -1 means "no z ratio"; NaN compares unequal and is treated alike.
    if (z_ratio != -1.0 && !std::isnan(z_ratio)) v = v * z_ratio;
    v = v + 0.5;
    if (!(v >= 0.0))
        v = 0.0;
    else if (v > 1.0)
        v = 1.0;
    const double w = (v + color_offset) * 255.0;
    const std::uint8_t level = level_of(w);

    if (color == 0) {
        entry.red = entry.green = entry.blue = level;
    } else {
        const ColorEntry& c = table.entries[level];
        entry.red = c.red;
        entry.green = c.green;
        entry.blue = c.blue;
    }
    entry.level = level;
    entry.computed = 1;
}

}  // namespace dozaru
