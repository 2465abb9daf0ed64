// Levelling steps on small images whose surfaces, row offsets, medians and
// percentiles are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "flatten/mask.h"
#include "flatten/prepass.h"
#include "run/run.h"
#include "test_support.h"

using namespace dozaru;
using namespace dozaru::test;

namespace {

struct Grid {
    std::int64_t width = 0, lines = 0;
    std::vector<double> values;
    Grid(std::int64_t w, std::int64_t h, const std::function<double(double x, double y)>& f) : width(w), lines(h) {
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x) values.push_back(f(static_cast<double>(x), static_cast<double>(y)));
    }
    double at(std::int64_t x, std::int64_t y) const { return values[static_cast<std::size_t>(y * width + x)]; }
};

ConversionSettings steps(int level, int align, double mask = -1.0) {
    ConversionSettings settings;
    settings.level = static_cast<LevelMethod>(level);
    settings.align = static_cast<AlignMethod>(align);
    if (mask > 0.0) settings.mask = mask;
    return settings;
}

// correct_image as the renderer calls it, the original values at hand for
// the mask's second pass.
void correct(Grid& grid, const ConversionSettings& settings, const Parallel& parallel = sequential()) {
    const std::vector<double> original = grid.values;
    PrepassScratch scratch;
    ASSERT_TRUE(scratch.reserve(grid.values.size(), settings, parallel.threads()));
    correct_image(grid.values, grid.width, grid.lines, settings, scratch, parallel,
                  [&](std::span<double> values) { std::copy(original.begin(), original.end(), values.begin()); });
}

// A bump the fourth difference kernel shapes in x and y: its sums against
// every x^p y^q with p <= 3 vanish, so no fit up to degree 3 takes any of it.
double bump(double x, double y, double x0, double y0, double height) {
    static const double kernel[] = {1.0, -4.0, 6.0, -4.0, 1.0};
    const double dx = x - x0 + 2.0, dy = y - y0 + 2.0;
    if (dx < 0.0 || dx > 4.0 || dy < 0.0 || dy > 4.0) return 0.0;
    return height * kernel[static_cast<int>(dx)] * kernel[static_cast<int>(dy)];
}

// The same in x only, for fits along each row.
double row_bump(double x, double x0, double height) {
    static const double kernel[] = {1.0, -4.0, 6.0, -4.0, 1.0};
    const double dx = x - x0 + 2.0;
    return dx < 0.0 || dx > 4.0 ? 0.0 : height * kernel[static_cast<int>(dx)];
}

// Runs the tasks in reverse order: a step whose result hangs on the order
// of its tasks shows it.
class Reversed : public Parallel {
public:
    int threads() const override { return 5; }
    void run(std::int64_t tasks, const std::function<void(std::int64_t)>& body) const override {
        for (std::int64_t task = tasks - 1; task >= 0; --task) body(task);
    }
};

}  // namespace

// A surface of the step's degree in plain column and row numbers, each term
// spanning some hundreds over the image, plus a bump: only the bump is left.
struct SurfaceCase {
    int degree;
    std::int64_t width, lines;
};

class LevelSurface : public ::testing::TestWithParam<SurfaceCase> {};

TEST_P(LevelSurface, RemovesThePolynomialAndKeepsTheBump) {
    const auto [degree, width, lines] = GetParam();
    std::mt19937 random(static_cast<unsigned>(degree * 7 + width));
    std::uniform_real_distribution<double> coefficient(-300.0, 300.0);
    std::vector<std::array<double, 3>> terms;  // p, q, factor
    for (int p = 0; p <= degree; ++p)
        for (int q = 0; p + q <= degree; ++q)
            terms.push_back({double(p), double(q),
                             coefficient(random) / std::pow(double(width), p) / std::pow(double(lines), q)});
    const double x0 = std::min<double>(width - 3, 7), y0 = std::min<double>(lines - 3, 5);
    Grid grid(width, lines, [&](double x, double y) {
        double z = bump(x, y, x0, y0, 40.0);
        for (const auto& [p, q, factor] : terms) {
            double term = factor;
            for (int k = 0; k < int(p); ++k) term *= x;
            for (int k = 0; k < int(q); ++k) term *= y;
            z += term;
        }
        return z;
    });
    correct(grid, steps(degree, 0));
    double worst = 0.0;
    for (std::int64_t y = 0; y < lines; ++y)
        for (std::int64_t x = 0; x < width; ++x)
            worst = std::max(worst, std::fabs(grid.at(x, y) - bump(double(x), double(y), x0, y0, 40.0)));
    EXPECT_LT(worst, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Prepass, LevelSurface,
                         ::testing::Values(SurfaceCase{1, 12, 9}, SurfaceCase{2, 12, 9}, SurfaceCase{3, 12, 9},
                                           SurfaceCase{2, 4096, 96}, SurfaceCase{3, 4096, 96},
                                           SurfaceCase{3, 96, 4096}));

TEST(Prepass, LowerDegreesLeaveTheBow) {
    // A bow (x - 10)^2 on a 21-wide image: the plane keeps it, poly2 removes it.
    Grid bowed(21, 5, [](double x, double) { return (x - 10.0) * (x - 10.0); });
    Grid planed = bowed;
    correct(planed, steps(level_method::plane, 0));
    correct(bowed, steps(level_method::poly2, 0));
    EXPECT_NEAR(planed.at(10, 2) - planed.at(0, 2), -100.0, 1e-9);
    for (double v : bowed.values) EXPECT_NEAR(v, 0.0, 1e-9);
}

// Row offsets and a disk taller than its surroundings. Through the rows
// where the disk is wider than half the image, a row's median is the disk's
// top, so median alignment pushes the substrate down there ("shadows");
// the median of differences between neighbouring rows sees only the disk's
// rim change, and keeps the substrate flat (at a level of its own: the
// rows' medians set it).
TEST(Prepass, MedianLeavesShadowsWhereMdiffKeepsTheSubstrateFlat) {
    const auto disk = [](double x, double y) {
        return (x - 50.0) * (x - 50.0) + (y - 50.0) * (y - 50.0) <= 40.0 * 40.0 ? 100.0 : 0.0;
    };
    const std::function<double(double)> offsets[] = {
        [](double y) { return std::fmod(y * 37.0, 23.0) - 11.0; },  // jumps
        [](double y) { return 3.0 * y; },                           // drift
    };
    for (const auto& offset : offsets) {
        const Grid scan(101, 101, [&](double x, double y) { return offset(y) + disk(x, y); });
        Grid median = scan, mdiff = scan;
        correct(median, steps(0, align_method::median));
        correct(mdiff, steps(0, align_method::mdiff));
        // Row 50: the disk spans 81 of 101 columns.
        EXPECT_DOUBLE_EQ(median.at(2, 50), -100.0);
        EXPECT_DOUBLE_EQ(median.at(2, 5), 0.0);
        for (std::int64_t y = 0; y < 101; ++y)
            for (std::int64_t x = 0; x < 101; ++x)
                ASSERT_NEAR(mdiff.at(x, y) - mdiff.at(0, 0), disk(double(x), double(y)), 1e-9) << x << " " << y;
    }
}

// A sawtooth that slides one column a row, so that most differences between
// neighbouring rows are -1 while every row holds the same values: the
// running sum of the differences alone ramps down one unit a row. Under row
// offsets, with and without the mask (which leaves out the teeth's tops and
// bottoms, and with them the pairs that jump back), mdiff must leave the
// sawtooth as it is, shifted as a whole. Tall enough for several windows of
// rows.
TEST(Prepass, MdiffAddsNoRampWhereTheDifferencesLeanOneWay) {
    const auto sawtooth = [](double x, double y) { return std::fmod(x - y + 12000.0, 12.0); };
    struct Case {
        const char* name;
        std::function<double(double)> offset;
        double mask;
    };
    const Case cases[] = {
        {"plain", [](double) { return 0.0; }, -1.0},
        {"jumps", [](double y) { return std::fmod(y * 37.0, 23.0) - 11.0; }, -1.0},
        {"drift", [](double y) { return 0.25 * y; }, -1.0},
        {"jumps, masked", [](double y) { return std::fmod(y * 37.0, 23.0) - 11.0; }, 1.0},
    };
    for (const Case& c : cases) {
        Grid grid(24, 2100, [&](double x, double y) { return c.offset(y) + sawtooth(x, y); });
        correct(grid, steps(0, align_method::mdiff, c.mask));
        const double shift = grid.at(0, 0) - sawtooth(0.0, 0.0);
        for (std::int64_t y = 0; y < grid.lines; ++y)
            for (std::int64_t x = 0; x < grid.width; ++x)
                ASSERT_NEAR(grid.at(x, y) - shift, sawtooth(double(x), double(y)), 1e-9) << c.name << " at " << x << " " << y;
    }
}

// Each row its own polynomial of the step's degree in x (in plain column
// numbers), plus a bump in x: only the bump is left.
TEST(Prepass, RowPolynomialsAreRemovedRowByRow) {
    for (int degree = 1; degree <= 3; ++degree) {
        std::mt19937 random(static_cast<unsigned>(degree));
        std::uniform_real_distribution<double> coefficient(-500.0, 500.0);
        const std::int64_t width = 300, lines = 7;
        std::vector<std::array<double, 4>> rows(lines);
        for (auto& row : rows)
            for (int p = 0; p <= degree; ++p) row[static_cast<std::size_t>(p)] = coefficient(random) / std::pow(300.0, p);
        Grid grid(width, lines, [&](double x, double y) {
            const auto& c = rows[static_cast<std::size_t>(y)];
            return c[0] + c[1] * x + c[2] * x * x + c[3] * x * x * x + row_bump(x, 20.0 + 30.0 * y, 25.0);
        });
        correct(grid, steps(0, align_method::poly1 + degree - 1));
        for (std::int64_t y = 0; y < lines; ++y)
            for (std::int64_t x = 0; x < width; ++x)
                ASSERT_NEAR(grid.at(x, y), row_bump(double(x), 20.0 + 30.0 * double(y), 25.0), 1e-9)
                    << "degree " << degree << " at " << x << " " << y;
    }
}

// A flat-topped particle off the centre of a tilted substrate: the first
// pass tilts and lifts the substrate towards it, the mask leaves it out,
// and the second pass finds the substrate exactly: background 0, the
// particle at its height above the substrate.
TEST(Prepass, MaskedParticleStandsAtItsHeightOnAZeroBackground) {
    const auto particle = [](double x, double y) { return (x - 15.0) * (x - 15.0) + (y - 30.0) * (y - 30.0) <= 36.0; };
    const Grid scan(64, 48, [&](double x, double y) {
        return 500.0 + 3.0 * x - 2.0 * y + (particle(x, y) ? 200.0 : 0.0);
    });
    const ConversionSettings cases[] = {
        steps(level_method::plane, 0, 1.0),
        steps(level_method::plane, align_method::median, 1.0),
        steps(level_method::poly2, align_method::mdiff, 1.0),
        steps(level_method::poly3, align_method::poly1, 1.0),
        steps(0, align_method::poly2, 1.0),
        steps(level_method::plane, align_method::median, 0.5),
    };
    for (const ConversionSettings& settings : cases) {
        Grid grid = scan;
        correct(grid, settings);
        for (std::int64_t y = 0; y < grid.lines; ++y)
            for (std::int64_t x = 0; x < grid.width; ++x)
                ASSERT_NEAR(grid.at(x, y), particle(double(x), double(y)) ? 200.0 : 0.0, 1e-9)
                    << "level " << static_cast<int>(settings.level) << " align " << static_cast<int>(settings.align) << " at " << x << " " << y;
    }
    // Without the mask the plane is pulled by the particle.
    Grid unmasked = scan;
    correct(unmasked, steps(level_method::plane, 0));
    EXPECT_GT(std::fabs(unmasked.at(63, 0)), 1.0);
}

// Row 5 alternates far above and below: the mask takes all of it, and the
// row is then aligned on all of its own values as if there were no mask.
TEST(Prepass, AFullyMaskedRowIsAlignedOnAllOfItsValues) {
    const auto offset = [](double y) { return std::fmod(y * 37.0, 23.0); };
    const auto pattern = [](double x, double y) { return y == 5.0 ? (std::fmod(x, 2.0) == 0.0 ? 300.0 : -300.0) : 0.0; };
    const Grid scan(8, 10, [&](double x, double y) { return offset(y) + pattern(x, y); });
    for (int align : {align_method::median, align_method::mdiff}) {
        Grid grid = scan;
        correct(grid, steps(0, align, 1.0));
        for (std::int64_t y = 0; y < grid.lines; ++y)
            for (std::int64_t x = 0; x < grid.width; ++x)
                ASSERT_NEAR(grid.at(x, y), pattern(double(x), double(y)), 1e-12) << align << " at " << x << " " << y;
    }
}

// One row and one column: the steps along the missing direction have
// nothing to fit, and a row of one value is its own median and polynomial.
// mdiff on a single row takes its median, the line through one point.
TEST(Prepass, OneRowAndOneColumn) {
    struct Case {
        const char* name;
        ConversionSettings settings;
        bool column;  // the four values down one column instead of along one row
        std::vector<double> expected;
    };
    const std::vector<double> input = {1.0, 3.0, 5.0, 8.0};
    const Case cases[] = {
        {"row plane", steps(level_method::plane, 0), false, {0.2, -0.1, -0.4, 0.3}},
        {"row poly2", steps(level_method::poly2, 0), false, {-0.05, 0.15, -0.15, 0.05}},
        {"row poly3", steps(level_method::poly3, 0), false, {0.0, 0.0, 0.0, 0.0}},
        {"row median", steps(0, align_method::median), false, {-3.0, -1.0, 1.0, 4.0}},
        {"row mdiff", steps(0, align_method::mdiff), false, {-3.0, -1.0, 1.0, 4.0}},
        {"row poly1", steps(0, align_method::poly1), false, {0.2, -0.1, -0.4, 0.3}},
        {"row poly3 rows", steps(0, align_method::poly3), false, {0.0, 0.0, 0.0, 0.0}},
        // The first pass leaves 0.2 -0.1 -0.4 0.3 (standard deviation 0.27):
        // the line through the first two alone.
        {"row plane masked", steps(level_method::plane, align_method::median, 1.0), false, {0.0, 0.0, 0.0, 1.0}},
        {"column plane", steps(level_method::plane, 0), true, {0.2, -0.1, -0.4, 0.3}},
        {"column poly2", steps(level_method::poly2, 0), true, {-0.05, 0.15, -0.15, 0.05}},
        {"column median", steps(0, align_method::median), true, {0.0, 0.0, 0.0, 0.0}},
        {"column mdiff", steps(0, align_method::mdiff), true, {0.0, 0.0, 0.0, 0.0}},
        {"column poly3 rows", steps(0, align_method::poly3), true, {0.0, 0.0, 0.0, 0.0}},
        {"column mdiff masked", steps(0, align_method::mdiff, 1.0), true, {0.0, 0.0, 0.0, 0.0}},
    };
    for (const Case& c : cases) {
        Grid grid(c.column ? 1 : 4, c.column ? 4 : 1, [&](double x, double y) { return input[std::size_t(x + y)]; });
        correct(grid, c.settings);
        for (std::size_t i = 0; i < input.size(); ++i) EXPECT_NEAR(grid.values[i], c.expected[i], 1e-12) << c.name << " " << i;
    }
}

// The real recordings' rows after -level=poly2 -align=mdiff: the line
// through their medians rises or falls across the image by a small part of
// its range at most (the running sum of the differences alone put ramps of
// a fifth of the range, or the whole range, into them).
TEST(Prepass, MdiffLeavesTheRealRecordingsRowsWithoutATrend) {
    DOZARU_REQUIRE_REAL_SCANS();
    for (const std::string& name : real_scan_names()) {
        TempDir dir;
        const std::string path = convert_real_copy(dir, name, {"-level=poly2", "-align=mdiff", "-heights"});
        for (const char* image : {".1", ".2"}) {
            const TiffImage heights = read_tiff(path + image + ".heights.TIF");
            ASSERT_FALSE(heights.values.empty()) << name << image;
            const auto [least, most] = std::minmax_element(heights.values.begin(), heights.values.end());
            // The least-squares slope of the rows' medians against the row.
            const double rows = heights.height, mean_row = (rows - 1.0) / 2.0;
            double moment = 0.0, spread = 0.0;
            std::vector<double> row;
            for (std::uint32_t y = 0; y < heights.height; ++y) {
                row.assign(heights.values.begin() + std::ptrdiff_t{y} * heights.width,
                           heights.values.begin() + std::ptrdiff_t{y + 1} * heights.width);
                std::sort(row.begin(), row.end());
                const std::size_t half = row.size() / 2;
                const double median = row.size() % 2 == 1 ? row[half] : (row[half - 1] + row[half]) / 2.0;
                moment += (y - mean_row) * median;
                spread += (y - mean_row) * (y - mean_row);
            }
            const double rise = std::fabs(moment / spread) * (rows - 1.0);
            EXPECT_LT(rise, 0.02 * (*most - *least)) << name << image << ": rise " << rise << " of range "
                                                      << *most - *least;
        }
    }
}

// The steps split their work by the threads at hand and combine the parts
// in a fixed order: the same bits whatever runs them.
TEST(Prepass, TheSameValuesForAnyNumberOfThreads) {
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 40.0);
    // Tall enough for several windows of row sums, with particles to mask.
    const Grid scan(101, 2200, [&](double x, double y) {
        const double grain = std::fmod(x * 7.0 + y * 3.0, 97.0) < 6.0 ? 900.0 : 0.0;
        return std::round(0.02 * (x - 50.0) * (x - 50.0) - 0.4 * y + std::fmod(y * 37.0, 23.0) * 9.0 + grain +
                          noise(random));
    });
    const ConversionSettings cases[] = {
        steps(level_method::plane, align_method::median), steps(level_method::poly3, align_method::mdiff, 1.0),
        steps(level_method::poly2, align_method::poly3, 0.7), steps(level_method::plane, align_method::mdiff, 2.0),
        [] {
            ConversionSettings scars = steps(level_method::plane, align_method::median, 1.0);
            scars.scars = 2.0;
            return scars;
        }(),
    };
    const ThreadsParallel three(3);
    const Reversed reversed;
    for (const ConversionSettings& settings : cases) {
        Grid one = scan, several = scan, backwards = scan;
        correct(one, settings);
        correct(several, settings, three);
        correct(backwards, settings, reversed);
        EXPECT_EQ(std::memcmp(one.values.data(), several.values.data(), one.values.size() * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(one.values.data(), backwards.values.data(), one.values.size() * sizeof(double)), 0);
    }
}

// Rows of noise (whole values 0 to 3 whose row-to-row differences are 1 or
// 3, the median 1) with a piece of row 5 raised or lowered.
struct ScarCase {
    const char* what;
    std::int64_t first, length;  // the piece of row 5
    double above, below;         // how far it lies from row 4 and from row 6, in the noise's units
    bool mended;
};

class Scars : public ::testing::TestWithParam<ScarCase> {};

TEST_P(Scars, PiecesThatStandOutFromBothNeighboursTheSameWayAreMended) {
    const ScarCase& scar = GetParam();
    SCOPED_TRACE(scar.what);
    const Grid noise(40, 11, [](double x, double y) { return std::fmod(x * 3.0 + y * 5.0, 4.0); });
    Grid grid = noise;
    // Rows 4 and 6 move by `below - above` under the piece, so that it
    // differs from each by its own amount.
    for (std::int64_t x = scar.first; x < scar.first + scar.length; ++x) {
        grid.values[static_cast<std::size_t>(5 * grid.width + x)] += scar.above;
        grid.values[static_cast<std::size_t>(6 * grid.width + x)] += scar.above - scar.below;
    }
    const std::vector<double> before = grid.values;
    PrepassScratch scratch;
    ConversionSettings settings;
    settings.scars = 3.0;
    ASSERT_TRUE(scratch.reserve(grid.values.size(), settings));
    const std::int64_t mended = mend_scars(grid.values, grid.width, grid.lines, 3.0, scratch);
    EXPECT_EQ(mended, scar.mended ? 1 : 0);
    for (std::int64_t y = 0; y < grid.lines; ++y)
        for (std::int64_t x = 0; x < grid.width; ++x) {
            const bool in_piece = y == 5 && x >= scar.first && x < scar.first + scar.length;
            const double expected = in_piece && scar.mended ? (before[static_cast<std::size_t>(4 * grid.width + x)] +
                                                               before[static_cast<std::size_t>(6 * grid.width + x)]) /
                                                                  2.0
                                                            : before[static_cast<std::size_t>(y * grid.width + x)];
            ASSERT_EQ(grid.at(x, y), expected) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Prepass, Scars,
                         ::testing::Values(ScarCase{"raised, 6 pixels", 10, 6, 50.0, 50.0, true},
                                           ScarCase{"lowered, 4 pixels", 30, 4, -50.0, -50.0, true},
                                           ScarCase{"to the row's end", 34, 6, 50.0, 50.0, true},
                                           ScarCase{"3 pixels are too few", 10, 3, 50.0, 50.0, false},
                                           ScarCase{"a step: above one row, level with the next", 10, 8, 50.0, 0.0,
                                                    false},
                                           ScarCase{"within 3 times the noise", 10, 8, 2.5, 2.5, false}));

TEST(Prepass, ScarsAreMendedBeforeTheLevelAndCountedOnce) {
    // A tilted plane with one scar: mended first, the plane then leaves
    // nothing behind; with a mask, the second pass mends it again.
    const Grid plane(64, 64, [](double x, double y) { return 3.0 * x - 2.0 * y; });
    Grid grid = plane;
    for (std::int64_t x = 20; x < 40; ++x) grid.values[static_cast<std::size_t>(30 * grid.width + x)] += 400.0;
    for (const double mask : {-1.0, 2.0}) {
        Grid scarred = grid, clean = plane;
        ConversionSettings settings = steps(level_method::plane, 0, mask);
        settings.scars = 3.0;
        const std::vector<double> original = scarred.values;
        PrepassScratch scratch;
        ASSERT_TRUE(scratch.reserve(scarred.values.size(), settings));
        const std::int64_t mended = correct_image(scarred.values, scarred.width, scarred.lines, settings, scratch,
                                                  sequential(), [&](std::span<double> values) {
                                                      std::copy(original.begin(), original.end(), values.begin());
                                                  });
        EXPECT_EQ(mended, 1) << mask;
        correct(clean, settings);
        for (std::size_t i = 0; i < clean.values.size(); ++i)
            ASSERT_NEAR(scarred.values[i], clean.values[i], 1e-9) << i << " mask " << mask;
    }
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

// The selections order values in buckets of bounded size, splitting a
// crowded bucket again; whatever the spread, they must give what a full
// sort gives, on one thread or several.
TEST(Prepass, PercentilesAndMediansAreThoseOfASort) {
    std::mt19937 random(3);
    std::normal_distribution<double> normal(0.0, 3000.0);
    std::vector<std::vector<double>> sets(7);
    for (int i = 0; i < 100001; ++i) {
        sets[0].push_back(normal(random));                       // continuous
        sets[1].push_back(std::round(normal(random) / 500));     // few values, many repeats
        sets[2].push_back(i == 17 ? 1e12 : normal(random));      // one far outlier: a crowded bucket
        sets[3].push_back(i % 2 == 0 ? -7.0 : 7.25);             // two values
        sets[4].push_back(i % 1000 == 0 ? 1e-3 * normal(random) : 1e-9 * normal(random) + 0.5);  // nested crowds
        sets[5].push_back(i % 3000 == 0 ? (i % 2 == 0 ? 1e308 : -1e308) : normal(random));  // a span beyond doubles
        sets[6].push_back(std::numeric_limits<double>::denorm_min() * (i % 3));  // a span too narrow for buckets
    }
    PrepassScratch scratch;
    const ThreadsParallel two(2);
    for (std::size_t k = 0; k < sets.size(); ++k) {
        std::vector<double> sorted = sets[k];
        std::sort(sorted.begin(), sorted.end());
        const std::size_t last = sorted.size() - 1;
        for (const Parallel* parallel : {&sequential(), static_cast<const Parallel*>(&two)}) {
            const RangeMap map = find_auto_range(sets[k], 2.0, scratch, *parallel);
            const double low = sorted[static_cast<std::size_t>(std::floor(0.02 * double(last)))];
            const double high = sorted[static_cast<std::size_t>(std::ceil(0.98 * double(last)))];
            EXPECT_EQ(map.low, low) << k;
            EXPECT_EQ(map.scale, 65535.0 / (high - low)) << k;
        }

        // One row of an even count: the mean of the two middle values.
        const std::size_t n = 50000;
        std::vector<double> row(sets[k].begin(), sets[k].begin() + static_cast<std::ptrdiff_t>(n));
        std::vector<double> row_sorted = row;
        std::sort(row_sorted.begin(), row_sorted.end());
        const double median = (row_sorted[n / 2 - 1] + row_sorted[n / 2]) / 2.0;
        const double first = row[0];
        correct_image(row, static_cast<std::int64_t>(n), 1, steps(0, align_method::median), scratch);
        EXPECT_EQ(row[0], first - median) << k;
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

// The mask read a word at a time: the columns a row keeps, alone and in
// both of two rows, are those a test per bit finds, for rows that start
// anywhere in a word and end anywhere in another.
TEST(Prepass, MaskWordsGiveTheColumnsOfATestPerBit) {
    std::mt19937 random(17);
    std::vector<std::uint64_t> mask(64);
    for (std::uint64_t& word : mask) word = random() & random();  // about a quarter left out
    mask[5] = ~std::uint64_t{0};
    mask[9] = 0;
    for (const std::int64_t width : {1, 37, 63, 64, 65, 130, 700}) {
        for (const std::int64_t start : {0, 1, 63, 64, 100, 257}) {
            std::vector<std::int64_t> kept, expected;
            flatten::for_kept(mask.data(), start, width, [&](std::int64_t x) { kept.push_back(x); });
            for (std::int64_t x = 0; x < width; ++x)
                if (!flatten::left_out(mask.data(), start + x)) expected.push_back(x);
            EXPECT_EQ(kept, expected) << width << " from " << start;

            const std::int64_t second = start + width;
            std::vector<std::int64_t> both, expected_both;
            for (std::int64_t x = 0; x < width; x += 64)
                for (std::uint64_t bits = flatten::kept_in_both(mask.data(), start, second, x, width); bits != 0;
                     bits &= bits - 1)
                    both.push_back(x + std::countr_zero(bits));
            for (std::int64_t x = 0; x < width; ++x)
                if (!flatten::left_out(mask.data(), start + x) && !flatten::left_out(mask.data(), second + x))
                    expected_both.push_back(x);
            EXPECT_EQ(both, expected_both) << width << " from " << start;
        }
    }
}

// Stored in strips, in place of the values (as the renderer stores them) or
// apart from them: the samples of one pass, whatever ran the strips and in
// whatever order.
TEST(Prepass, SamplesStoredInStripsAreThoseOfOnePass) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> spread(-40000.0, 40000.0);
    std::vector<double> values(100003);
    for (double& value : values) value = spread(random);
    values[7] = std::numeric_limits<double>::quiet_NaN();
    const std::optional<RangeMap> maps[] = {std::nullopt, RangeMap{-1000.0, 0.75, false}, RangeMap{3.0, 0.0, true}};
    const ThreadsParallel three(3);
    const Reversed reversed;
    const std::size_t bytes = values.size() * 2;
    for (const std::optional<RangeMap>& map : maps) {
        std::vector<std::uint8_t> one_pass(bytes);
        if (map)
            store_samples(values, one_pass.data(), *map);
        else
            store_samples(values, one_pass.data());
        for (const Parallel* parallel : {&sequential(), static_cast<const Parallel*>(&three),
                                         static_cast<const Parallel*>(&reversed)}) {
            std::vector<std::uint8_t> apart(bytes);
            store_samples(values, apart.data(), map, *parallel);
            EXPECT_EQ(apart, one_pass) << parallel->threads();
            std::vector<double> in_place = values;
            store_samples(in_place, reinterpret_cast<std::uint8_t*>(in_place.data()), map, *parallel);
            EXPECT_EQ(std::memcmp(in_place.data(), one_pass.data(), bytes), 0) << parallel->threads();
        }
    }
}

TEST(Prepass, RunAnnouncesTheStepsInForce) {
    TempDir dir;
    fixtures::ScanFile scan;
    scan.header_lines = {"\\Data length: 64", "\\Data length: 8", "\\z scale: 10"};
    scan.padded_header_length = 64;
    scan.images = {{100, 200, 300, 400}};
    fixtures::write_bytes(dir.file("a.001"), scan.bytes());
    const std::string file = dir.file("a.001");
    const std::string settings = "Contrast = 1.000000 \t Darkness = 1.000000 \t Z-Range = -1.000000 \nSplit = 0 \t Color = 0\n";
    const std::string progress = file + ": Z-Scale = 10.000000 \t Size: 2x2 \n";
    const std::string alone = "WARNING: -mask has no effect without -level or -align.\n";
    struct Case {
        std::vector<std::string> words;  // "F" stands for the file
        std::string printed;             // "{S}" the settings line, "{P}" the file's progress line
    };
    const Case cases[] = {
        // Today's words and forms, byte for byte.
        {{"-level", "-autorange=2.5", "F", "-align", "F", "-autorange=50", "-autorange", "F"},
         "{S}Pre-pass: -level -autorange=2.5\n{P}{S}Pre-pass: -level -align -autorange=2.5\n{P}"
         "WARNING: Auto range must be at least 0 and below 50: '50'. Ignored.\n{S}Pre-pass: -level -align -autorange=0.5\n{P}"},
        {{"-level=PLANE", "-align=Median", "F"}, "{S}Pre-pass: -level -align\n{P}"},
        {{"-level=poly2", "-align=mdiff", "-mask", "-autorange", "F"},
         "{S}Pre-pass: -level=poly2 -align=mdiff -mask=1 -autorange=0.5\n{P}"},
        {{"-align=poly1", "F", "-mask=2.5", "F", "-level=poly3", "F"},
         "{S}Pre-pass: -align=poly1\n{P}{S}Pre-pass: -align=poly1 -mask=2.5\n{P}{S}Pre-pass: -level=poly3 -align=poly1 -mask=2.5\n{P}"},
        {{"-align=poly2", "-align=poly3", "-level=poly2", "-level", "F"}, "{S}Pre-pass: -level -align=poly3\n{P}"},
        // A mask alone acts on nothing, and says so with each settings line.
        {{"-mask", "F", "-autorange", "F"}, "{S}" + alone + "{P}{S}Pre-pass: -autorange=0.5\n" + alone + "{P}"},
        // Values the words do not know: a warning, and the word is left out.
        {{"-level=poly4", "-align=", "-mask=0", "-mask=-1", "-mask=x", "-mask=1e999", "F"},
         "WARNING: Level must be plane, poly2 or poly3: 'poly4'. Ignored.\n"
         "WARNING: Align must be median, mdiff, poly1, poly2 or poly3: ''. Ignored.\n"
         "WARNING: Mask must be a number above 0: '0'. Ignored.\nWARNING: Mask must be a number above 0: '-1'. Ignored.\n"
         "WARNING: Mask must be a number above 0: 'x'. Ignored.\nWARNING: Mask must be a number above 0: '1e999'. Ignored.\n{S}{P}"},
        {{"-level=poly2", "-level=bow", "-mask=0.25", "-MASK=", "F"},
         "WARNING: Level must be plane, poly2 or poly3: 'bow'. Ignored.\n"
         "WARNING: Mask must be a number above 0: ''. Ignored.\n{S}Pre-pass: -level=poly2 -mask=0.25\n{P}"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"x"};
        for (const std::string& word : c.words) words.push_back(word == "F" ? file : word);
        std::string expected = c.printed;
        for (const auto& [token, text] : {std::pair{"{S}", settings}, std::pair{"{P}", progress}})
            for (std::size_t at = expected.find(token); at != std::string::npos; at = expected.find(token, at))
                expected.replace(at, 3, text);
        CapturingReporter reporter;
        ScanInfo info;
        EngineState state;
        run_conversion(OptionList{words}, info, reporter, state);
        EXPECT_EQ(reporter.printed, expected) << c.words[0];
    }
}
