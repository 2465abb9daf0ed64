// A reader's model against what Gwyddion imports from the same file: the
// channel's facts, then every value within 1e-6 relative, or within 1e-6 of
// the channel's range where the values cross zero. Points Gwyddion masks
// (samples it interpolated) are left out.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "formats/scan_model.h"
#include "gwy_reading.h"

namespace dozaru::test {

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
    if (std::fabs(ours - theirs) <= 1e-9 * std::fabs(theirs)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ours << " against Gwyddion's " << theirs;
}

// The image against Gwyddion's channel under key ("/0/data").
inline void expect_image_as_gwyddion(const ModelImage& image, const GwyFile& gwy, const std::string& key) {
    SCOPED_TRACE(key + " (" + image.channel + ")");
    ASSERT_TRUE(gwy.numbers.count(key + "/xres")) << "Gwyddion has no " << key;
    EXPECT_EQ(image.width, gwy.numbers.at(key + "/xres"));
    EXPECT_EQ(image.height, gwy.numbers.at(key + "/yres"));
    EXPECT_TRUE(near_relative(image.real_width, gwy.numbers.at(key + "/xreal")));
    EXPECT_TRUE(near_relative(image.real_height, gwy.numbers.at(key + "/yreal")));
    const auto number = [&](const std::string& name) { return gwy.numbers.count(name) ? gwy.numbers.at(name) : 0.0; };
    EXPECT_NEAR(image.x_offset, number(key + "/xoff"), 1e-9 * image.real_width);
    EXPECT_NEAR(image.y_offset, number(key + "/yoff"), 1e-9 * image.real_height);
    const auto text = [&](const std::string& name) { return gwy.texts.count(name) ? gwy.texts.at(name) : ""; };
    EXPECT_EQ(image.xy_unit, text(key + "/si_unit_xy/unitstr"));
    EXPECT_EQ(image.unit, text(key + "/si_unit_z/unitstr"));
    const std::string mask_key = key.substr(0, key.rfind('/')) + "/mask/data";
    const std::vector<double>* mask = gwy.arrays.count(mask_key) ? &gwy.arrays.at(mask_key) : nullptr;
    EXPECT_TRUE(values_agree(image.values, gwy.arrays.at(key + "/data"), mask));
}

}  // namespace dozaru::test
