// Levelling steps on small images whose plane, row medians and percentiles
// are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "prepass.h"
#include "run.h"
#include "test_support.h"

using namespace dozaru;
using namespace dozaru::test;

TEST(Prepass, LevelRemovesThePlaneAndKeepsTheRest) {
    // 5 - 2 x column + 3 x row, plus a bump whose mean is zero in both directions.
    const std::int64_t width = 4, lines = 3;
    std::vector<double> values, bump(12, 0.0);
    bump[5] = 6.0;
    bump[4] = bump[6] = bump[1] = bump[9] = -1.5;
    for (std::int64_t row = 0; row < lines; ++row)
        for (std::int64_t column = 0; column < width; ++column) values.push_back(5.0 - 2.0 * column + 3.0 * row);
    std::vector<double> plane = values;
    level_plane(plane, width, lines);
    for (double v : plane) EXPECT_NEAR(v, 0.0, 1e-12);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] += bump[i];
    level_plane(values, width, lines);
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], bump[i], 1e-12) << i;

    // One row or one column: only the slope along the other direction.
    std::vector<double> single_row = {1.0, 3.0, 5.0, 7.0};
    level_plane(single_row, 4, 1);
    for (double v : single_row) EXPECT_NEAR(v, 0.0, 1e-12);
}

TEST(Prepass, AlignSubtractsEachRowsMedian) {
    PrepassScratch scratch;
    std::vector<double> odd = {3.0, 1.0, 2.0, /**/ 10.0, 40.0, 20.0};
    align_rows(odd, 3, 2, scratch);
    EXPECT_EQ(odd, (std::vector<double>{1.0, -1.0, 0.0, -10.0, 20.0, 0.0}));
    std::vector<double> even = {4.0, 1.0, 2.0, 8.0};  // middle values 2 and 4
    align_rows(even, 4, 1, scratch);
    EXPECT_EQ(even, (std::vector<double>{1.0, -2.0, -1.0, 5.0}));
}

TEST(Prepass, AutoRangeStretchesBetweenThePercentiles) {
    // 0 .. 100: the 10th percentile is 10 and the 90th is 90.
    std::vector<double> values;
    for (int i = 100; i >= 0; --i) values.push_back(i);
    PrepassScratch scratch;
    auto_range(values, 10.0, scratch);
    EXPECT_DOUBLE_EQ(values[100 - 10], -32768.0);
    EXPECT_DOUBLE_EQ(values[100 - 90], 32767.0);
    EXPECT_DOUBLE_EQ(values[100 - 50], -32768.0 + 0.5 * 65535.0);
    EXPECT_LT(values[100], -32768.0);  // below the low percentile: clamped later

    // Ranks: floor(P/100 (n-1)) and ceil((100-P)/100 (n-1)); n = 4, P = 40:
    // floor(1.2) = 1, ceil(1.8) = 2.
    std::vector<double> four = {7.0, 1.0, 3.0, 5.0};
    auto_range(four, 40.0, scratch);
    EXPECT_DOUBLE_EQ(four[2], -32768.0);  // 3
    EXPECT_DOUBLE_EQ(four[3], 32767.0);   // 5

    std::vector<double> flat(9, 4.0);
    auto_range(flat, 0.5, scratch);
    for (double v : flat) EXPECT_EQ(v, 0.0);
}

// The selections order values in buckets; whatever the spread, they must
// give what a full sort gives.
TEST(Prepass, PercentilesAndMediansAreThoseOfASort) {
    std::mt19937 random(3);
    std::normal_distribution<double> normal(0.0, 3000.0);
    std::vector<std::vector<double>> sets(4);
    for (int i = 0; i < 5001; ++i) {
        sets[0].push_back(normal(random));                 // continuous
        sets[1].push_back(std::round(normal(random) / 500));  // few values, many repeats
        sets[2].push_back(i == 17 ? 1e12 : normal(random));  // one far outlier
        sets[3].push_back(i % 2 == 0 ? -7.0 : 7.25);         // two values
    }
    PrepassScratch scratch;
    for (std::size_t k = 0; k < sets.size(); ++k) {
        std::vector<double> sorted = sets[k];
        std::sort(sorted.begin(), sorted.end());
        const double low = sorted[static_cast<std::size_t>(std::floor(0.02 * 5000))];
        const double high = sorted[static_cast<std::size_t>(std::ceil(0.98 * 5000))];
        std::vector<double> ranged = sets[k];
        auto_range(ranged, 2.0, scratch);
        for (std::size_t i = 0; i < ranged.size(); i += 97)
            EXPECT_DOUBLE_EQ(ranged[i], -32768.0 + (sets[k][i] - low) * (65535.0 / (high - low))) << k;

        // One row of an even count: the mean of the two middle values.
        std::vector<double> row(sets[k].begin(), sets[k].begin() + 5000);
        std::vector<double> row_sorted = row;
        std::sort(row_sorted.begin(), row_sorted.end());
        const double median = (row_sorted[2499] + row_sorted[2500]) / 2.0;
        const double first = row[0];
        align_rows(row, 5000, 1, scratch);
        EXPECT_DOUBLE_EQ(row[0], first - median) << k;
    }
}

TEST(Prepass, ValuesBecomeRoundedClampedSamples) {
    const std::vector<double> values = {0.5, -0.5, 1.49, -2.5, 40000.0, -40000.0, 32767.4};
    std::vector<std::uint8_t> bytes(values.size() * 2);
    store_samples(values, bytes.data());
    const std::int16_t expected[] = {1, -1, 1, -3, 32767, -32768, 32767};
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)), expected[i]) << values[i];
}

TEST(Prepass, RunAnnouncesTheStepsInForce) {
    TempDir dir;
    fixtures::ScanFile scan;
    scan.header_lines = {"\\Data length: 64", "\\Data length: 8", "\\z scale: 10"};
    scan.padded_header_length = 64;
    scan.images = {{100, 200, 300, 400}};
    fixtures::write_bytes(dir.file("a.001"), scan.bytes());
    CapturingReporter reporter;
    ScanInfo info;
    EngineState state;
    run_conversion(OptionList{{"x", "-level", "-autorange=2.5", dir.file("a.001"), "-align", dir.file("a.001"),
                               "-autorange=50", "-autorange", dir.file("a.001")}},
                   info, reporter, state);
    const std::string settings = "Contrast = 1.000000 \t Darkness = 1.000000 \t Z-Range = -1.000000 \nSplit = 0 \t Color = 0\n";
    const std::string progress = dir.file("a.001") + ": Z-Scale = 10.000000 \t Size: 2x2 \n";
    EXPECT_EQ(reporter.printed, settings + "Pre-pass: -level -autorange=2.5\n" + progress + settings +
                                    "Pre-pass: -level -align -autorange=2.5\n" + progress +
                                    "WARNING: Auto range must be at least 0 and below 50: '50'. Ignored.\n" + settings +
                                    "Pre-pass: -level -align -autorange=0.5\n" + progress);
}
