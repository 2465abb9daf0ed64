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

// Every value within 1e-6 relative, or within 1e-6 of the range of
// Gwyddion's values where they cross zero; points the mask marks are left out.
inline ::testing::AssertionResult values_agree(const std::vector<double>& ours, const std::vector<double>& theirs,
                                               const std::vector<double>* mask = nullptr) {
    if (ours.size() != theirs.size())
        return ::testing::AssertionFailure() << ours.size() << " values against Gwyddion's " << theirs.size();
    double low = INFINITY, high = -INFINITY;
    for (const double value : theirs) low = std::min(low, value), high = std::max(high, value);
    const bool crosses = low < 0.0 && high > 0.0;
    const double range = high - low;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        if (mask && i < mask->size() && (*mask)[i] != 0.0) continue;
        const double allowed = crosses ? 1e-6 * range : 1e-6 * std::fabs(theirs[i]);
        if (!(std::fabs(ours[i] - theirs[i]) <= allowed))
            return ::testing::AssertionFailure() << "value " << i << ": " << ours[i] << " against Gwyddion's "
                                                 << theirs[i];
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult near_relative(double ours, double theirs) {
    if (std::fabs(ours - theirs) <= 1e-9 * std::fabs(theirs) + 1e-300) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ours << " against Gwyddion's " << theirs;
}

// One image against Gwyddion's channel at key ("/3/data"): its title when
// given, size, physical size and offsets, units, and every value as
// values_agree takes them. Points Gwyddion masks (samples it interpolated)
// must be NaN on our side, are counted as missing and are not compared,
// unless the mask is a user's selection kept in a .gwy file.
inline void expect_image_like_gwyddion(const ModelImage& image, const GwyFile& gwy, const std::string& key,
                                       const std::optional<std::string>& title = std::nullopt,
                                       bool masks_are_gaps = true) {
    SCOPED_TRACE(key + " (" + image.channel + ")");
    const auto text_or_empty = [&](const std::string& name) {
        return gwy.texts.count(name) ? gwy.texts.at(name) : std::string();
    };
    const auto number_or_zero = [&](const std::string& name) {
        return gwy.numbers.count(name) ? gwy.numbers.at(name) : 0.0;
    };
    if (title) {
        EXPECT_EQ(text_or_empty(key + "/title"), *title);
    }
    ASSERT_TRUE(gwy.numbers.count(key + "/xres")) << "Gwyddion has no " << key;
    ASSERT_EQ(image.width, gwy.numbers.at(key + "/xres"));
    ASSERT_EQ(image.height, gwy.numbers.at(key + "/yres"));
    EXPECT_TRUE(near_relative(image.real_width, gwy.numbers.at(key + "/xreal")));
    EXPECT_TRUE(near_relative(image.real_height, gwy.numbers.at(key + "/yreal")));
    const double size = std::max(image.real_width, image.real_height);
    EXPECT_NEAR(image.x_offset, number_or_zero(key + "/xoff"), 1e-9 * size);
    EXPECT_NEAR(image.y_offset, number_or_zero(key + "/yoff"), 1e-9 * size);
    EXPECT_EQ(image.unit, text_or_empty(key + "/si_unit_z/unitstr"));
    EXPECT_EQ(image.xy_unit, text_or_empty(key + "/si_unit_xy/unitstr"));
    const std::string mask_key = key.substr(0, key.rfind('/')) + "/mask/data";
    const std::vector<double>* mask =
        masks_are_gaps && gwy.arrays.count(mask_key) ? &gwy.arrays.at(mask_key) : nullptr;
    EXPECT_TRUE(values_agree(image.values, gwy.arrays.at(key + "/data"), mask));
    std::int64_t masked = 0, filled = 0;
    if (mask)
        for (std::size_t k = 0; k < mask->size() && k < image.values.size(); ++k)
            if ((*mask)[k] != 0.0) {
                ++masked;
                if (!std::isnan(image.values[k])) ++filled;
            }
    EXPECT_EQ(filled, 0) << "samples Gwyddion marks as missing hold numbers";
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
