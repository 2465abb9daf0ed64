/*
 * Tests tone_map_sample, which fills the ColorCache entry of a 16-bit sample from contrast,
 * darkness, z ratio, offset and a colour table, and tests clear_color_cache. The grey cases run
 * one sample each on a fresh cache with table use off, then read the entry at the index's low 16
 * bits. These cases cover the curve's two ends, the z ratio's stretch and clamp, offsets that wrap
 * the level past 0 or 255, and infinite or NaN parameters. The other tests show that colour comes
 * from the table at the grey level, and that an entry once computed stays until the cache is
 * cleared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "picture/tone_map.h"

using namespace dozaru;

namespace {

// One grey case: a description, the sample index, the tone parameters, and the level that is
// expected.
struct ToneCase {
    const char* what;
    std::uint32_t index;
    double contrast, darkness, z_ratio, offset;
    int level;
};

constexpr double inf = std::numeric_limits<double>::infinity();

// The cache is indexed up to 65535, so it is allocated on the heap. It is cleared before use so
// that no earlier entry is returned.
int grey_level(const ToneCase& c) {
    auto cache = std::make_unique<ColorCache>();
    clear_color_cache(*cache);
    ColorTable table;
    // The 0 before the table keeps the entry grey, so the table's contents do not matter here.
    tone_map_sample(c.index, *cache, c.contrast, c.darkness, c.z_ratio, c.offset, 0, table);
    // The entry read is the one at the low 16 bits, the same one the sample filled.
    const ColorCacheEntry& e = cache->entries[c.index & 0xFFFF];
    EXPECT_EQ(e.red, e.green);
    EXPECT_EQ(e.green, e.blue);
    EXPECT_NE(e.computed, 0);
    return e.red;
}

TEST(ToneMap, GreyLevelsFollowTheToneCurve) {
    const ToneCase cases[] = {
        {"lowest", 0, 1, 1, -1, 0, 0},
        {"one step up", 1, 1, 1, -1, 0, 0},
        {"just below middle", 32767, 1, 1, -1, 0, 127},
        {"just above middle", 32768, 1, 1, -1, 0, 127},
        {"one below top", 65534, 1, 1, -1, 0, 254},
        {"top", 65535, 1, 1, -1, 0, 255},
        {"z ratio 2 clamps low", 16383, 1, 1, 2, 0, 0},
        {"z ratio 2 just inside", 16384, 1, 1, 2, 0, 0},
        {"z ratio 2 near top", 49151, 1, 1, 2, 0, 254},
        {"z ratio 2 top", 65535, 1, 1, 2, 0, 255},
        {"z ratio a hair below -1 is applied", 65535, 1, 1, -1.0000001, 0, 0},
        {"NaN z ratio is no z ratio", 65535, 1, 1, std::nan(""), 0, 255},
        {"offset 0.5 wraps past 255", 65535, 1, 1, -1, 16384 / 32768.0, 126},
        {"offset -1/32768 wraps below 0", 0, 1, 1, -1, -1 / 32768.0, 255},
        {"offset 129/32768 wraps to 0", 65535, 1, 1, -1, 129 / 32768.0, 0},
        {"offset 128/32768 stays 255", 65535, 1, 1, -1, 128 / 32768.0, 255},
        {"offset -1", 0, 1, 1, -1, -1.0, 1},
        {"brightness 100: darkness 0", 0, 1, 0, -1, 0, 255},
        {"brightness 100, mid", 40000, 1, 0, -1, 0, 255},
        {"brightness 0: darkness inf", 1000, 1, inf, -1, 0, 0},
        {"brightness 0, top is NaN", 65535, 1, inf, -1, 0, 0},
        {"darkness inf with z ratio 0.5", 1000, 1, inf, 0.5, 0, 63},
        {"darkness inf with z ratio 0.5, top", 65535, 1, inf, 0.5, 0, 0},
        {"negative darkness at 0 is +inf", 0, 1, -1, -1, 0, 255},
        {"huge offset does not trap", 100, 1, 1, -1, 1e300, 0},
        {"infinite contrast times 0", 32767, inf, 1, -1, 0, 0},
        {"only the low 16 bits count", 65536 + 65535, 1, 1, -1, 0, 255},
    };
    // The description is streamed so that a failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(grey_level(c), c.level) << c.what;
}

TEST(ToneMap, ColourComesFromTheTable) {
    auto cache = std::make_unique<ColorCache>();
    clear_color_cache(*cache);
    ColorTable table;
    table.entries[127] = {1, 2, 3};
    // The table is used here, and sample 32768 has grey level 127 in the cases above, so the
    // colour is the table's entry 127.
    tone_map_sample(32768, *cache, 1, 1, -1, 0, 1, table);
    EXPECT_EQ(cache->entries[32768].red, 1);
    EXPECT_EQ(cache->entries[32768].green, 2);
    EXPECT_EQ(cache->entries[32768].blue, 3);
    // An all-black table gives black.
    tone_map_sample(65535, *cache, 1, 1, -1, 0, 1, ColorTable{});
    EXPECT_EQ(cache->entries[65535].red + cache->entries[65535].green + cache->entries[65535].blue, 0);
}

TEST(ToneMap, ComputedEntriesStayUntilCleared) {
    auto cache = std::make_unique<ColorCache>();
    clear_color_cache(*cache);
    ColorTable table;
    // With darkness 0 the level is 255 whatever the sample.
    tone_map_sample(5, *cache, 1, 0, -1, 0, 0, table);  // darkness 0: level 255
    // Index 65541 shares entry 5, which is already computed, so darkness 1 is not applied to it.
    tone_map_sample(65536 + 5, *cache, 1, 1, -1, 0, 0, table);
    EXPECT_EQ(cache->entries[5].red, 255) << "an entry computed earlier is returned unchanged";
    clear_color_cache(*cache);
    // Clearing only resets the computed flag, so the next call works the entry out again.
    EXPECT_EQ(cache->entries[5].computed, 0);
    EXPECT_EQ(cache->entries[5].red, 255) << "clearing leaves the colour bytes";
    tone_map_sample(5, *cache, 1, 1, -1, 0, 0, table);
    // Worked out afresh with darkness 1, sample 5 gives 0, like sample 1 in the cases above.
    EXPECT_EQ(cache->entries[5].red, 0);
}

}  // namespace
