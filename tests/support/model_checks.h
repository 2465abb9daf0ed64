// Checks of a scan model read from another instrument's file against what
// Gwyddion imports from the same file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "formats/readers.h"
#include "gwy_reading.h"
#include "test_support.h"

namespace dozaru::test {

inline std::span<const std::uint8_t> span_of(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// Skips the calling test when the folder of other formats or Gwyddion is absent.
#define DOZARU_REQUIRE_OTHER_FORMATS_AND_GWYDDION()                                                             \
    do {                                                                                                      \
        if (!std::filesystem::is_directory(::dozaru::test::other_formats_dir()))                              \
            GTEST_SKIP() << "needs the other instruments' files in " << ::dozaru::test::other_formats_dir()   \
                         << " (the ../shared folder beside the checkout), which is absent";                   \
        if (const std::optional<std::string> why = ::dozaru::test::no_gwyddion()) GTEST_SKIP() << *why;       \
    } while (false)

#define DOZARU_REQUIRE_OTHER_FORMATS()                                                                        \
    do {                                                                                                      \
        if (!std::filesystem::is_directory(::dozaru::test::other_formats_dir()))                              \
            GTEST_SKIP() << "needs the other instruments' files in " << ::dozaru::test::other_formats_dir()   \
                         << " (the ../shared folder beside the checkout), which is absent";                   \
    } while (false)

inline const ScanModel* model_of(const ModelResult& result) {
    if (const FormatRefusal* refusal = std::get_if<FormatRefusal>(&result)) {
        ADD_FAILURE() << "refused: " << refusal->reason;
        return nullptr;
    }
    return &std::get<ScanModel>(result);
}

// A model of a temporary result would dangle.
const ScanModel* model_of(const ModelResult&& result) = delete;

inline std::string refusal_of(const ModelResult& result) {
    const FormatRefusal* refusal = std::get_if<FormatRefusal>(&result);
    return refusal ? refusal->reason : std::string("(read)");
}

// One image against Gwyddion's channel at key ("/3/data"): size, physical
// size and offsets, units, and every value within 1e-6 relative, or 1e-6
// of the channel's range where it crosses zero. Points Gwyddion masks
// (samples it interpolated) must be NaN on our side and are not compared,
// unless the mask is a user's selection kept in a .gwy file.
inline void expect_image_like_gwyddion(const ModelImage& image, const GwyFile& gwy, const std::string& key,
                                       const std::string& title, bool masks_are_gaps = true) {
    SCOPED_TRACE(key);
    EXPECT_EQ(gwy.texts.count(key + "/title") ? gwy.texts.at(key + "/title") : std::string(), title);
    ASSERT_EQ(image.width, gwy.numbers.at(key + "/xres"));
    ASSERT_EQ(image.height, gwy.numbers.at(key + "/yres"));
    const auto near = [](double ours, double theirs) { return std::fabs(ours - theirs) <= 1e-9 * std::fabs(theirs) + 1e-300; };
    EXPECT_PRED2(near, image.real_width, gwy.numbers.at(key + "/xreal"));
    EXPECT_PRED2(near, image.real_height, gwy.numbers.at(key + "/yreal"));
    const double size = std::max(image.real_width, image.real_height);
    const auto offset_near = [size](double ours, double theirs) { return std::fabs(ours - theirs) <= 1e-9 * size; };
    const auto number_or_zero = [&](const std::string& name) {
        return gwy.numbers.count(name) ? gwy.numbers.at(name) : 0.0;
    };
    EXPECT_PRED2(offset_near, image.x_offset, number_or_zero(key + "/xoff"));
    EXPECT_PRED2(offset_near, image.y_offset, number_or_zero(key + "/yoff"));
    const auto text_or_empty = [&](const std::string& name) {
        return gwy.texts.count(name) ? gwy.texts.at(name) : std::string();
    };
    EXPECT_EQ(image.unit, text_or_empty(key + "/si_unit_z/unitstr"));
    EXPECT_EQ(image.xy_unit, text_or_empty(key + "/si_unit_xy/unitstr"));
    const std::vector<double>& theirs = gwy.arrays.at(key + "/data");
    ASSERT_EQ(image.values.size(), theirs.size());
    const std::string mask_key = key.substr(0, key.rfind('/')) + "/mask/data";
    const std::vector<double>* mask =
        masks_are_gaps && gwy.arrays.count(mask_key) ? &gwy.arrays.at(mask_key) : nullptr;
    const auto [low, high] = std::minmax_element(theirs.begin(), theirs.end());
    const bool crosses = *low < 0.0 && *high > 0.0;
    const double range = *high - *low;
    std::int64_t masked = 0, wrong = 0;
    std::size_t first_wrong = 0;
    for (std::size_t k = 0; k < theirs.size(); ++k) {
        if (mask && (*mask)[k] != 0.0) {
            ++masked;
            if (!std::isnan(image.values[k])) ++wrong;
            continue;
        }
        const double tolerance = crosses ? 1e-6 * range : 1e-6 * std::fabs(theirs[k]);
        if (!(std::fabs(image.values[k] - theirs[k]) <= tolerance)) {
            if (wrong == 0) first_wrong = k;
            ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0) << "first at " << first_wrong << ": ours " << image.values[first_wrong] << ", Gwyddion's "
                        << theirs[first_wrong];
    EXPECT_EQ(image.missing, masked);
}

// The channel keys ("/0/data", "/3/data") of Gwyddion's import, by number.
inline std::vector<std::string> gwyddion_channels(const GwyFile& gwy) {
    std::map<long, std::string> keys;
    for (const auto& [path, values] : gwy.arrays) {
        const std::size_t end = path.find("/data/data");
        if (path.size() > 1 && path[0] == '/' && end != std::string::npos && end + 10 == path.size() &&
            path.find('/', 1) == end)
            keys[std::stol(path.substr(1, end - 1))] = path.substr(0, end + 5);
    }
    std::vector<std::string> out;
    for (const auto& [number, key] : keys) out.push_back(key);
    return out;
}

}  // namespace dozaru::test
