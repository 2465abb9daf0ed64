// The calibrated 16-bit PNG: read back with libspng (size, depth, rows,
// keys, sCAL, values), and imported by Gwyddion where it is installed.
#include <gtest/gtest.h>
#include <spng.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "outputs/gray16_png.h"
#include "png_reading.h"
#include "run/run.h"
#include "scan_builder.h"
#include "test_support.h"

using namespace dozaru;
using namespace dozaru::test;

namespace {

// The PNG as stored: 16-bit grey levels, keys and sCAL.
Decoded read_png(const std::string& path) { return decode_png(read_file(path), PngAs::stored); }

// A 5 x 3 image whose values climb along the rows from the top left, with
// one value beyond each end of the colour scale.
struct Ramp {
    static constexpr std::uint32_t width = 5, height = 3;
    static constexpr double low = -10.0, high = 10.0;
    static double value(std::uint32_t x, std::uint32_t y) {
        if (x == 0 && y == 0) return -25.0;
        if (x == width - 1 && y == height - 1) return 11.0;
        return low + (y * width + x) * ((high - low) / 14.0);
    }
    static ValueRowSource rows() {
        return [](std::uint32_t row, double* out) {
            for (std::uint32_t x = 0; x < width; ++x) out[x] = value(x, row);
            return true;
        };
    }
    static Gray16Image image() {
        Gray16Image image;
        image.width = width;
        image.height = height;
        image.low = low;
        image.high = high;
        image.value_unit = "nm";
        image.pixel = PixelSize{2.0, 4.0};
        image.title = "Height";
        return image;
    }
};

double clamped(double value, double low, double high) { return std::min(std::max(value, low), high); }

}  // namespace

TEST(Gray16Png, SixteenBitGreyWithGwyddionsKeysAndSCal) {
    TempDir dir;
    const std::string file = dir.file("ramp.001.gray16.png");
    const WriteResult write = write_gray16_png(file, Ramp::image(), Ramp::rows());
    ASSERT_TRUE(write) << write.reason;

    const Decoded png = read_png(file);
    ASSERT_TRUE(png.decoded);
    EXPECT_EQ(png.header.width, Ramp::width);
    EXPECT_EQ(png.header.height, Ramp::height);
    EXPECT_EQ(png.header.bit_depth, 16);
    EXPECT_EQ(png.header.color_type, SPNG_COLOR_TYPE_GRAYSCALE);
    EXPECT_EQ(png.header.interlace_method, 0);

    // Base SI units: 5 pixels of 2 nm, 3 of 4 nm; the scale's ends in metres.
    const std::map<std::string, std::string> keys = {
        {"Gwy::XReal", "1e-08"}, {"Gwy::YReal", "1.2e-08"}, {"Gwy::XOffset", "0"}, {"Gwy::YOffset", "0"},
        {"Gwy::ZMin", "-1e-08"}, {"Gwy::ZMax", "1e-08"},    {"Gwy::XYUnit", "m"},  {"Gwy::ZUnit", "m"},
        {"Gwy::Title", "Height"}, {"Software", std::string("Dozaru ") + DOZARU_VERSION},
    };
    EXPECT_EQ(png.texts, keys);
    for (const auto& [key, type] : png.text_types) EXPECT_EQ(type, SPNG_TEXT) << key;
    // sCAL: metres (1), then one pixel's width and height.
    EXPECT_EQ(png.scal, std::string("\x01" "2e-09\0" "4e-09", 12));

    // The rows as the source gave them, top first; values back within one
    // step, the two beyond the scale at its ends.
    const double step = (Ramp::high - Ramp::low) / 65535.0;
    for (std::uint32_t y = 0; y < Ramp::height; ++y)
        for (std::uint32_t x = 0; x < Ramp::width; ++x) {
            const double back = png.number("Gwy::ZMin") * 1e9 + png.level(x, y) * step;
            EXPECT_NEAR(back, clamped(Ramp::value(x, y), Ramp::low, Ramp::high), step) << x << ", " << y;
        }
    EXPECT_EQ(png.level(0, 0), 0);
    EXPECT_EQ(png.level(Ramp::width - 1, Ramp::height - 1), 65535);
    EXPECT_EQ(png.level(2, 1), gray16_level(Ramp::value(2, 1), Ramp::low, Ramp::high));
}

TEST(Gray16Png, WithoutAScanSizeAPixelIsOneUnitAndTextsStayReadable) {
    TempDir dir;
    Gray16Image image = Ramp::image();
    image.pixel.reset();
    image.value_unit = "\xC2\xB0";  // phase in degrees
    image.low = -90.0;
    image.high = 90.0;
    image.title = "Phase \xC2\xB5";
    const WriteResult phase = write_gray16_png(dir.file("phase.png"), image, Ramp::rows());
    ASSERT_TRUE(phase) << phase.reason;
    const Decoded png = read_png(dir.file("phase.png"));
    EXPECT_EQ(png.texts.at("Gwy::XReal"), "5");
    EXPECT_EQ(png.texts.at("Gwy::YReal"), "3");
    EXPECT_FALSE(png.texts.count("Gwy::XYUnit")) << "no unit, no key";
    EXPECT_EQ(png.texts.at("Gwy::ZUnit"), "deg");
    EXPECT_EQ(png.texts.at("Gwy::ZMin"), "-90");
    EXPECT_FALSE(png.scal) << "sCAL holds only metres or radians";
    // Text outside ASCII goes in iTXt, which holds UTF-8.
    EXPECT_EQ(png.texts.at("Gwy::Title"), "Phase \xC2\xB5");
    EXPECT_EQ(png.text_types.at("Gwy::Title"), SPNG_ITXT);

    // A channel name in 8-bit Latin-1, as an old header may give it.
    image.title = "Phase \xB5";
    const WriteResult latin1 = write_gray16_png(dir.file("latin1.png"), image, Ramp::rows());
    ASSERT_TRUE(latin1) << latin1.reason;
    EXPECT_EQ(read_png(dir.file("latin1.png")).texts.at("Gwy::Title"), "Phase \xC2\xB5");

    image.title.clear();
    image.value_unit.clear();  // raw 16-bit units
    const WriteResult raw_write = write_gray16_png(dir.file("raw.png"), image, Ramp::rows());
    ASSERT_TRUE(raw_write) << raw_write.reason;
    const Decoded raw = read_png(dir.file("raw.png"));
    EXPECT_EQ(raw.texts.at("Gwy::Title"), "Data");
    EXPECT_FALSE(raw.texts.count("Gwy::ZUnit"));
}

TEST(Gray16Png, LevelsUnitsAndNames) {
    struct LevelCase {
        double value, low, high;
        std::uint16_t level;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const LevelCase levels[] = {
        {0.0, 0.0, 1.0, 0},          {1.0, 0.0, 1.0, 65535},       {0.5, 0.0, 1.0, 32768},
        {-5.0, 0.0, 1.0, 0},         {5.0, 0.0, 1.0, 65535},       {1.0 / 65535 * 0.49, 0.0, 1.0, 0},
        {1.0 / 65535 * 0.51, 0.0, 1.0, 1},
        {nan, 0.0, 1.0, 0},          {inf, 0.0, 1.0, 65535},       {-inf, 0.0, 1.0, 0},
        {3.0, 2.0, 2.0, 0},          // an empty range
        {0.25, 1.0, 0.0, 49151},     // a falling scale is still linear from low to high
    };
    for (const LevelCase& c : levels) EXPECT_EQ(gray16_level(c.value, c.low, c.high), c.level) << c.value;

    struct UnitCase {
        std::string unit, base;
        int power10;
    };
    const UnitCase units[] = {
        {"nm", "m", -9}, {"~m", "m", -6}, {"\xC2\xB5m", "m", -6}, {"\xB5m", "m", -6}, {"pm", "m", -12},
        {"m", "m", 0},   {"V", "V", 0},   {"mV", "V", -3},          {"\xC2\xB0", "deg", 0}, {"\xB0", "deg", 0},
        {"deg", "deg", 0},
        {"Hz", "Hz", 0}, {"kHz", "Hz", 3}, {"LSB", "LSB", 0},       {"", "", 0},
    };
    for (const UnitCase& c : units) {
        const SiUnit si = base_si_unit(c.unit);
        EXPECT_EQ(si.unit, c.base) << c.unit;
        EXPECT_EQ(si.power10, c.power10) << c.unit;
    }
    EXPECT_EQ(in_base_unit(12.0, base_si_unit("nm")), 1.2e-08);
    EXPECT_EQ(in_base_unit(-2.5, base_si_unit("kHz")), -2500.0);
}

// Rows are turned into levels several values at a time, the rest one by
// one: every pixel of a row wider than a few such blocks holds its own
// value's level, most significant byte first, stored or deflated.
TEST(Gray16Png, EveryPixelHoldsItsValuesLevelAcrossTheRow) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double low = -3.0, high = 5.0, step = (high - low) / 65535.0;
    const std::vector<double> kinds = {low,  high, -4.0,       6.0,         nan,  inf,  -inf,
                                       1.0,  0.0,  low + step * 0.49, low + step * 0.51, high - step * 0.5,
                                       -2.999, 4.25, 0.125};
    constexpr std::uint32_t width = 21, height = 3;  // two blocks of eight and a tail
    auto value = [&](std::uint32_t x, std::uint32_t y) { return kinds[(x * 7 + y * 3) % kinds.size()]; };
    Gray16Image image;
    image.width = width;
    image.height = height;
    image.low = low;
    image.high = high;
    const ValueRowSource rows = [&](std::uint32_t row, double* out) {
        for (std::uint32_t x = 0; x < width; ++x) out[x] = value(x, row);
        return true;
    };
    TempDir dir;
    for (const bool compress : {false, true}) {
        image.compress = compress;
        const std::string file = dir.file(compress ? "deflated.png" : "stored.png");
        const WriteResult write = write_gray16_png(file, image, rows);
        ASSERT_TRUE(write) << write.reason;
        const Decoded png = read_png(file);
        ASSERT_TRUE(png.decoded);
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                EXPECT_EQ(png.level(x, y), gray16_level(value(x, y), low, high)) << x << ", " << y << ", " << compress;
    }
}

TEST(Gray16Png, RefusedImagesLeaveNoFile) {
    TempDir dir;
    struct Case {
        const char* what;
        Gray16Image image;
    };
    Gray16Image empty = Ramp::image();
    empty.width = 0;
    Gray16Image endless = Ramp::image();
    endless.high = std::numeric_limits<double>::infinity();
    Gray16Image flat_pixels = Ramp::image();
    flat_pixels.pixel = PixelSize{0.0, 4.0};
    for (const Case& c : {Case{"no pixels", empty}, Case{"no finite scale", endless}, Case{"no pixel size", flat_pixels}}) {
        const WriteResult write = write_gray16_png(dir.file("refused.png"), c.image, Ramp::rows());
        EXPECT_FALSE(write) << c.what;
        EXPECT_FALSE(write.reason.empty()) << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir.file("refused.png"))) << c.what;
    }
    const WriteResult missing = write_gray16_png(dir.file("no/folder.png"), Ramp::image(), Ramp::rows());
    EXPECT_EQ(missing.reason, "No such file or directory");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

namespace {

// A named double of a .gwy file: the name, a NUL, 'd', then 8 bytes little-endian.
std::optional<double> gwy_double(const std::string& bytes, const std::string& name) {
    const std::size_t at = bytes.find(name + std::string("\0d", 2));
    if (at == std::string::npos || at + name.size() + 10 > bytes.size()) return std::nullopt;
    double value = 0.0;
    std::memcpy(&value, bytes.data() + at + name.size() + 2, sizeof value);
    return value;
}

// The data field's samples: "data", a NUL, 'D', a 32-bit count, the doubles.
std::vector<double> gwy_data(const std::string& bytes) {
    std::vector<double> values;
    const std::size_t at = bytes.find(std::string("data\0D", 6));
    if (at == std::string::npos || at + 10 > bytes.size()) return values;
    std::uint32_t count = 0;
    std::memcpy(&count, bytes.data() + at + 6, sizeof count);
    if (bytes.size() - (at + 10) < std::size_t{count} * 8) return values;
    values.resize(count);
    std::memcpy(values.data(), bytes.data() + at + 10, std::size_t{count} * 8);
    return values;
}

// The unit texts of a .gwy file, in file order: "unitstr", NUL, 's', the text.
std::vector<std::string> gwy_units(const std::string& bytes) {
    std::vector<std::string> units;
    const std::string key("unitstr\0s", 9);
    for (std::size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1))
        units.emplace_back(bytes.c_str() + at + key.size());
    return units;
}

bool on_path(const char* program) {
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Why Gwyddion cannot import here, or nothing when it can.
std::optional<std::string> no_gwyddion() {
    if (!on_path("gwyddion") || !on_path("xvfb-run"))
        return "needs gwyddion and xvfb-run (apt-get install gwyddion xvfb) to import the PNG";
    if (std::system("timeout 30 xvfb-run -a true >/dev/null 2>&1") != 0)
        return "xvfb-run cannot start a display here, which gwyddion needs";
    return std::nullopt;
}

// The .gwy file Gwyddion makes of the PNG, with its settings in the test's
// own folder, not the user's; empty, with its log in failure, when it made none.
std::string gwyddion_import(const TempDir& dir, const std::string& png, std::string& failure) {
    const std::string gwy = dir.file("imported.gwy");
    const std::string command = "HOME=" + dir.path().string() + " timeout 60 xvfb-run -a gwyddion --convert-to-gwy=" +
                                gwy + " " + png + " >" + dir.file("gwyddion.log") + " 2>&1";
    const int status = std::system(command.c_str());
    if (std::filesystem::exists(gwy)) return read_file(gwy);
    failure = "gwyddion did not import it (status " + std::to_string(status) + "): " + read_file(dir.file("gwyddion.log"));
    return {};
}

}  // namespace

// The conversion's PNG: one per image, rows as the pictures have them, the
// values after the corrections from their lowest (level 0) to their highest
// (65535) whatever the colour words clip, and every level within one step
// of the float heights of the same pixel.
// A height image of 2-byte samples and a phase image of 4-byte ones, 20 x 12,
// with values from well below to well above their middles.
fixtures::NewerDialectScan height_and_phase() {
    fixtures::NewerDialectScan scan;
    for (const int bytes : {2, 4}) {
        fixtures::SectionImage image;
        image.samples_per_line = 20;
        image.lines = 12;
        image.bytes_per_sample = image.labelled_bytes = bytes;
        image.data_type = bytes == 2 ? "Height" : "Phase";
        if (bytes == 4) image.z_scale_line = "V [Sens. Phase] (0.000375 V/LSB) 24.576 V";
        for (int y = 0; y < image.lines; ++y)
            for (int x = 0; x < image.samples_per_line; ++x) {
                const double value = 1500.0 * x - 900.0 * y + 4000.0 * std::sin(x * y * 0.3);
                image.samples.push_back(static_cast<std::int32_t>(bytes == 4 ? value * 65536.0 + 777.0 : value));
            }
        scan.images.push_back(image);
    }
    return scan;
}

TEST(Gray16Png, TheConversionsValuesWithinAStepOfTheHeights) {
    TempDir dir;
    const std::string path = dir.file("two.007");
    ASSERT_TRUE(fixtures::write_bytes(path, height_and_phase().bytes()));
    struct Case {
        const char* what;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"as recorded", {}},
        {"a Z range", {"-zrange=30"}},
        {"levelled, auto range", {"-level=poly2", "-align=mdiff", "-autorange=3"}},
        {"an auto range of almost nothing", {"-level", "-autorange=49.9", "-color=gold"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> words = {"dozaru.exe", "-gray16", "-heights"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        words.push_back(path);
        CapturingReporter reporter;
        ScanInfo info;
        EngineState state;
        run_conversion(OptionList{words}, info, reporter, state);
        EXPECT_EQ(reporter.printed.find("WARNING"), std::string::npos) << reporter.printed;
        for (int k = 1; k <= 2; ++k) {
            const Decoded png = read_png(path + "." + std::to_string(k) + ".gray16.png");
            ASSERT_TRUE(png.decoded) << k;
            EXPECT_EQ(png.header.width, 20u);
            EXPECT_EQ(png.header.height, 12u);
            EXPECT_EQ(png.header.bit_depth, 16);
            EXPECT_EQ(png.texts.at("Gwy::Title"), k == 1 ? "Height" : "Phase");
            const TiffImage heights = read_tiff(path + "." + std::to_string(k) + ".heights.TIF");
            ASSERT_EQ(heights.width, 20u);
            // Base units: metres for nm, degrees as they are.
            const double to_base = k == 1 ? 1e-9 : 1.0;
            const double low = png.number("Gwy::ZMin") / to_base, high = png.number("Gwy::ZMax") / to_base;
            ASSERT_LT(low, high);
            const double step = (high - low) / 65535.0;
            double worst = 0.0, lowest = heights.value_at(0, 0), highest = lowest;
            for (std::uint32_t y = 0; y < 12; ++y)
                for (std::uint32_t x = 0; x < 20; ++x) {
                    const double expected = heights.value_at(x, y);
                    lowest = std::min(lowest, expected);
                    highest = std::max(highest, expected);
                    worst = std::max(worst, std::abs(low + png.level(x, y) * step - expected) / step);
                }
            EXPECT_LE(worst, 1.0) << "image " << k << ", in steps of " << step;
            // Nothing clipped: the ends are the data's own (floats hold them to about 1e-7).
            EXPECT_NEAR(low, lowest, step + std::abs(lowest) * 1e-6) << k;
            EXPECT_NEAR(high, highest, step + std::abs(highest) * 1e-6) << k;
        }
    }
}

// An image of one value still holds it: level 0 is the value, and the top
// is a step above it, never a scale of 0 .. 0.
TEST(Gray16Png, AFlatImageHoldsItsValue) {
    TempDir dir;
    fixtures::ScanFile flat = tiny_scan();
    flat.images[0] = {1000, 1000, 1000, 1000};
    const std::string path = dir.file("flat.001");
    ASSERT_TRUE(fixtures::write_bytes(path, flat.bytes()));
    for (const char* words : {"", "-autorange", "-level"}) {
        SCOPED_TRACE(words);
        CapturingReporter reporter;
        ScanInfo info;
        EngineState state;
        std::vector<std::string> list = {"dozaru.exe", "-gray16", "-heights"};
        if (*words != '\0') list.emplace_back(words);
        list.push_back(path);
        run_conversion(OptionList{list}, info, reporter, state);
        const Decoded png = read_png(path + ".gray16.png");
        ASSERT_TRUE(png.decoded);
        // The heights in nm, the keys in metres.
        const double height = read_tiff(path + ".heights.TIF").value_at(0, 0) * 1e-9;
        EXPECT_NEAR(png.number("Gwy::ZMin"), height, std::abs(height) * 1e-6 + 1e-30);
        EXPECT_GT(png.number("Gwy::ZMax"), png.number("Gwy::ZMin"));
        for (const std::uint16_t level : png.levels) EXPECT_EQ(level, 0);
    }
}

// What Gwyddion itself restores from the file: the real sizes, the units and
// the values in base units, with the first row of the file as its top row;
// without a scan size it still imports without asking, a pixel a unit.
TEST(Gray16Png, GwyddionRestoresTheScale) {
    if (const std::optional<std::string> why = no_gwyddion()) GTEST_SKIP() << *why;
    constexpr std::uint32_t width = 16, height = 12;
    struct Case {
        const char* name;
        std::optional<PixelSize> pixel;
        std::string unit;
        double x_real, y_real;  // base units
        std::vector<std::string> units;  // as stored: lateral then value unit; no text for none
        double to_base;  // the values' unit in the base unit
    };
    const Case cases[] = {
        {"height", PixelSize{7.8125, 10.0}, "nm", width * 7.8125e-9, height * 10e-9, {"m", "m"}, 1e-9},
        {"amplitude", std::nullopt, "mV", width, height, {"V"}, 1e-3},
    };
    const auto value = [](std::uint32_t x, std::uint32_t y) { return -40.0 + 125.0 * (y * width + x) / (width * height - 1); };
    for (const Case& c : cases) {
        TempDir dir;
        Gray16Image image;
        image.width = width;
        image.height = height;
        image.low = -40.0;
        image.high = 85.0;
        image.value_unit = c.unit;
        image.pixel = c.pixel;
        image.title = c.name;
        const std::string png = dir.file("surface.001.gray16.png");
        ASSERT_TRUE(write_gray16_png(png, image, [&](std::uint32_t row, double* out) {
            for (std::uint32_t x = 0; x < width; ++x) out[x] = value(x, row);
            return true;
        }));
        std::string failure;
        const std::string bytes = gwyddion_import(dir, png, failure);
        ASSERT_FALSE(bytes.empty()) << c.name << ": " << failure;
        ASSERT_TRUE(gwy_double(bytes, "xreal")) << c.name;
        EXPECT_DOUBLE_EQ(*gwy_double(bytes, "xreal"), c.x_real) << c.name;
        EXPECT_DOUBLE_EQ(*gwy_double(bytes, "yreal"), c.y_real) << c.name;
        EXPECT_EQ(gwy_units(bytes), c.units) << c.name;
        const std::vector<double> data = gwy_data(bytes);
        ASSERT_EQ(data.size(), std::size_t{width} * height) << c.name;
        const double step = 125.0 * c.to_base / 65535.0;
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                EXPECT_NEAR(data[std::size_t{y} * width + x], value(x, y) * c.to_base, step) << c.name << " " << x << ", " << y;
        EXPECT_NEAR(*std::min_element(data.begin(), data.end()), -40.0 * c.to_base, step) << c.name;
        EXPECT_NEAR(*std::max_element(data.begin(), data.end()), 85.0 * c.to_base, step) << c.name;
    }
}

// Gwyddion reads back the whole range of the heights from a corrected,
// auto-ranged conversion: nothing is clipped to the colour scale.
TEST(Gray16Png, GwyddionReadsTheHeightsWholeRange) {
    if (const std::optional<std::string> why = no_gwyddion()) GTEST_SKIP() << *why;
    TempDir dir;
    const std::string path = dir.file("two.007");
    ASSERT_TRUE(fixtures::write_bytes(path, height_and_phase().bytes()));
    CapturingReporter reporter;
    ScanInfo info;
    EngineState state;
    run_conversion(OptionList{{"dozaru.exe", "-level", "-align", "-autorange", "-gray16", "-heights", "-channel=1", path}},
                   info, reporter, state);
    std::string failure;
    const std::string bytes = gwyddion_import(dir, path + ".gray16.png", failure);
    ASSERT_FALSE(bytes.empty()) << failure;
    const std::vector<double> data = gwy_data(bytes);
    const TiffImage heights = read_tiff(path + ".heights.TIF");
    ASSERT_EQ(data.size(), heights.values.size());
    // nm in the heights, metres in Gwyddion.
    const double lowest = *std::min_element(heights.values.begin(), heights.values.end()) * 1e-9;
    const double highest = *std::max_element(heights.values.begin(), heights.values.end()) * 1e-9;
    const double step = (highest - lowest) / 65535.0;
    EXPECT_NEAR(*std::min_element(data.begin(), data.end()), lowest, step);
    EXPECT_NEAR(*std::max_element(data.begin(), data.end()), highest, step);
}

// The real recordings, corrected and auto-ranged: every PNG spans exactly
// its heights file, so no pixel sits clipped at 0 or 65535.
TEST(Gray16Png, RealRecordingsHoldTheirWholeRange) {
    DOZARU_REQUIRE_REAL_SCANS();
    for (const std::string& name : real_scan_names()) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string path = convert_real_copy(dir, name, {"-level", "-align", "-autorange", "-gray16", "-heights"});
        for (const char* k : {"1", "2"}) {
            const Decoded png = read_png(path + "." + k + ".gray16.png");
            const TiffImage heights = read_tiff(path + "." + k + ".heights.TIF");
            ASSERT_TRUE(png.decoded) << k;
            ASSERT_FALSE(heights.values.empty()) << k;
            const double lowest = *std::min_element(heights.values.begin(), heights.values.end());
            const double highest = *std::max_element(heights.values.begin(), heights.values.end());
            // The keys are in base units (metres for nm): the spreads differ by a power of ten.
            const double low = png.number("Gwy::ZMin"), high = png.number("Gwy::ZMax");
            const double factor = (high - low) / (highest - lowest);
            EXPECT_NEAR(std::log10(factor), std::round(std::log10(factor)), 1e-5) << k;
            EXPECT_NEAR(low / factor, lowest, (highest - lowest) / 65535.0) << k;
            EXPECT_EQ(*std::min_element(png.levels.begin(), png.levels.end()), 0) << k;
            EXPECT_EQ(*std::max_element(png.levels.begin(), png.levels.end()), 65535) << k;
        }
    }
}
