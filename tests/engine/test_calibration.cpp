// Output for analysis programs: scan sizes, the physical scale in each TIFF
// (-scale) and the float heights files (-heights), read back with libtiff.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>

#include "scan/calibration.h"
#include "picture/render.h"
#include "run/run.h"
#include "run/scan_file.h"
#include "test_support.h"
#include "picture/tone_map.h"

using namespace dozaru;
using namespace dozaru::test;
using fixtures::NewerDialectScan;
using fixtures::SectionImage;

namespace {

// Z scale of the fixtures' height images: 7.237438 V times 11.39026 nm/V.
constexpr double fixture_height_scale = 7.237438 * 11.39026;

// ---- scan sizes --------------------------------------------------------

struct ScanSizeCase {
    const char* text;
    double x;                  // nm; 0: not usable
    std::optional<double> y;   // nm
};

void PrintTo(const ScanSizeCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class ScanSizes : public ::testing::TestWithParam<ScanSizeCase> {};

TEST_P(ScanSizes, ReadIntoNanometres) {
    const ScanSizeCase& c = GetParam();
    const std::optional<ScanSize> size = read_scan_size(c.text);
    if (c.x == 0.0) {
        EXPECT_FALSE(size) << c.text;
        return;
    }
    ASSERT_TRUE(size) << c.text;
    EXPECT_DOUBLE_EQ(size->x, c.x);
    EXPECT_EQ(size->y.has_value(), c.y.has_value());
    if (size->y && c.y) {
        EXPECT_DOUBLE_EQ(*size->y, *c.y);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ScanSizes,
    ::testing::Values(ScanSizeCase{"2 2 ~m", 2000, 2000}, ScanSizeCase{"2000 nm", 2000, std::nullopt},
                      ScanSizeCase{"10.0 10.0 um", 10000, 10000}, ScanSizeCase{"1.76908 1.76908 ~m\r", 1769.08, 1769.08},
                      ScanSizeCase{"  2 1.4 ~m", 2000, 1400}, ScanSizeCase{"5 \xC2\xB5m", 5000, std::nullopt},
                      ScanSizeCase{"5 \xB5m", 5000, std::nullopt}, ScanSizeCase{"500 pm", 0.5, std::nullopt},
                      ScanSizeCase{"1e3 nm trailing words", 1000, std::nullopt},
                      // not usable: no unit, an unknown one, no size, too many numbers, nothing positive
                      ScanSizeCase{"2000", 0, std::nullopt}, ScanSizeCase{"2 2 furlongs", 0, std::nullopt},
                      ScanSizeCase{"nm", 0, std::nullopt}, ScanSizeCase{"", 0, std::nullopt},
                      ScanSizeCase{"1 2 3 nm", 0, std::nullopt}, ScanSizeCase{"0 nm", 0, std::nullopt},
                      ScanSizeCase{"-5 nm", 0, std::nullopt}, ScanSizeCase{"2 0 ~m", 0, std::nullopt},
                      ScanSizeCase{"2,5 ~m", 0, std::nullopt}, ScanSizeCase{"1e400 nm", 0, std::nullopt}));

struct PixelCase {
    const char* text;
    int samples, lines;
    double width, height;  // nm; 0: none
};

void PrintTo(const PixelCase& c, std::ostream* out) { *out << '"' << c.text << "\" " << c.samples << 'x' << c.lines; }

class PixelSizes : public ::testing::TestWithParam<PixelCase> {};

TEST_P(PixelSizes, FromScanSizeAndGeometry) {
    const PixelCase& c = GetParam();
    const std::optional<PixelSize> pixel = pixel_size(c.text, c.samples, c.lines);
    if (c.width == 0.0) {
        EXPECT_FALSE(pixel) << c.text;
        return;
    }
    ASSERT_TRUE(pixel) << c.text;
    EXPECT_DOUBLE_EQ(pixel->width, c.width);
    EXPECT_DOUBLE_EQ(pixel->height, c.height);
}

INSTANTIATE_TEST_SUITE_P(
    Images, PixelSizes,
    ::testing::Values(PixelCase{"2 2 ~m", 256, 256, 7.8125, 7.8125},
                      // a rectangular image has its own Y size; one number means square pixels
                      PixelCase{"2 1.4 ~m", 512, 358, 3.90625, 1400.0 / 358}, PixelCase{"2000 nm", 512, 358, 3.90625, 3.90625},
                      // beyond what a TIFF resolution (a 32-bit fraction) holds
                      PixelCase{"1 pm", 512, 512, 0, 0}, PixelCase{"2 2 ~m", 0, 256, 0, 0}));

// ---- the files written -------------------------------------------------

class AnalysisOutput : public ConversionTest {
protected:
    void convert(const std::string& path, ConversionSettings settings) {
        ConversionTest::convert(path, settings, false);
    }
    static ConversionSettings with(int scale, int heights, int split = 0) {
        ConversionSettings settings;
        settings.scale = scale;
        settings.heights = heights;
        settings.split = split;
        return settings;
    }

    // A rectangular height image (4 x 3, "2 1.2 ~m": 500 x 400 nm pixels)
    // and beside it a 2 x 2 amplitude image of 4-byte samples labelled 2
    // ("2 2 ~m": 1000 nm pixels).
    static NewerDialectScan two_images() {
        NewerDialectScan scan;
        SectionImage height, amplitude;
        height.samples_per_line = 4;
        height.lines = 3;
        height.scan_size = "2 1.2 ~m";
        height.samples = {-32768, -1000, 0, 1, 2, 3, 100, 200, 300, 400, 32767, 12345};
        amplitude.samples_per_line = amplitude.lines = 2;
        amplitude.bytes_per_sample = 4;
        amplitude.scan_size = "2 2 ~m";
        amplitude.data_type = "Amplitude";
        amplitude.z_scale_line = "V [Sens. Amplitude] (0.0000381470 V/LSB) 0.8232117 V";
        amplitude.samples = {65536 * 3 + 32768, -65536 * 7, 2147483647, -2147483647 - 1};
        scan.images = {height, amplitude};
        return scan;
    }

};

TEST_F(AnalysisOutput, ScaleTagsOnlyWithTheWordSideBySideSharingTheFirstImagesScale) {
    const std::string path = put("rec.003", two_images().bytes());
    convert(path, with(0, 0));
    const TiffImage plain = read_tiff(path + ".TIF");
    ASSERT_TRUE(plain.opened);
    EXPECT_FALSE(plain.has_resolution);
    EXPECT_FALSE(plain.description);
    EXPECT_FALSE(plain.software);

    convert(path, with(1, 0));
    const TiffImage both = read_tiff(path + ".TIF");
    ASSERT_TRUE(both.opened);
    EXPECT_EQ(both.width, 6u);
    ASSERT_TRUE(both.has_resolution);
    EXPECT_EQ(both.resolution_unit, RESUNIT_CENTIMETER);
    EXPECT_FLOAT_EQ(both.x_resolution, 20000.0f);  // pixels per cm: 1e7 nm / 500 nm
    EXPECT_FLOAT_EQ(both.y_resolution, 25000.0f);  // 1e7 nm / 400 nm
    EXPECT_EQ(both.description, "ImageJ=1.53t\nunit=um\n");
    EXPECT_EQ(both.software, "Dozaru " DOZARU_VERSION);
    EXPECT_TRUE(reporter.boxes.empty());
    EXPECT_EQ(reporter.printed.find("scan size"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path + ".1.heights.TIF"));

    convert(path, with(1, 0, 1));
    const TiffImage first = read_tiff(path + ".1.TIF"), second = read_tiff(path + ".2.TIF");
    EXPECT_FLOAT_EQ(first.y_resolution, 25000.0f);
    EXPECT_FLOAT_EQ(second.x_resolution, 10000.0f);
    EXPECT_FLOAT_EQ(second.y_resolution, 10000.0f);
}

TEST_F(AnalysisOutput, FilesReadARowAtATimeCarryTheScaleAndHeights) {
    const std::string path = put("rec.003", two_images().bytes());
    state.limits.whole_file_limit = 0;
    convert(path, with(1, 0, 1));
    const TiffImage second = read_tiff(path + ".2.TIF");
    convert(path, with(1, 1));
    EXPECT_FLOAT_EQ(second.x_resolution, 10000.0f);
    EXPECT_EQ(second.software, "Dozaru " DOZARU_VERSION);
    EXPECT_FLOAT_EQ(read_tiff(path + ".TIF").y_resolution, 25000.0f);
    EXPECT_EQ(read_tiff(path + ".2.heights.TIF").values.size(), 4u);
    EXPECT_TRUE(reporter.boxes.empty());
}

TEST_F(AnalysisOutput, HeightsInThePhysicalUnitFirstStoredRowAtTheBottom) {
    const NewerDialectScan scan = two_images();
    const std::string path = put("rec.003", scan.bytes());
    convert(path, with(0, 1));
    EXPECT_TRUE(reporter.boxes.empty());
    ASSERT_EQ(reporter.outcomes.back().second, FileOutcome::converted);

    const TiffImage height = read_tiff(path + ".1.heights.TIF");
    ASSERT_TRUE(height.opened);
    EXPECT_EQ(height.bits_per_sample, 32);
    EXPECT_EQ(height.samples_per_pixel, 1);
    EXPECT_EQ(height.sample_format, SAMPLEFORMAT_IEEEFP);
    ASSERT_EQ(height.width, 4u);
    ASSERT_EQ(height.height, 3u);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) {
            const double expected = scan.images[0].samples[i * 4 + j] * fixture_height_scale / 65536.0;
            EXPECT_NEAR(height.value_at(j, 2 - i), expected, 1e-6 * std::fabs(expected) + 1e-9) << i << ',' << j;
        }
    // The scale goes with -heights alone too, and the description names the unit.
    EXPECT_FLOAT_EQ(height.x_resolution, 20000.0f);
    EXPECT_EQ(height.description, "ImageJ=1.53t\nunit=um\nvunit=nm\n");
    EXPECT_EQ(height.software, "Dozaru " DOZARU_VERSION);

    // A 4-byte sample is divided by 65536 before the Z scale applies.
    const TiffImage amplitude = read_tiff(path + ".2.heights.TIF");
    ASSERT_EQ(amplitude.values.size(), 4u);
    EXPECT_EQ(amplitude.description, "ImageJ=1.53t\nunit=um\nvunit=V\n");
    const double volts = 0.8232117 / 65536.0;
    EXPECT_NEAR(amplitude.value_at(0, 1), 3.5 * volts, 1e-9);
    EXPECT_NEAR(amplitude.value_at(1, 1), -7.0 * volts, 1e-9);
    EXPECT_NEAR(amplitude.value_at(0, 0), (2147483647 / 65536.0) * volts, 1e-7);
    EXPECT_NEAR(amplitude.value_at(1, 0), -32768.0 * volts, 1e-7);

    // Pictures without -scale keep their bytes: no tag of the heights leaks in.
    EXPECT_FALSE(read_tiff(path + ".TIF").software);
}

TEST_F(AnalysisOutput, HeightsAreLevelledButNeverAutoRanged) {
    // A tilted plane with one bump and row offsets.
    NewerDialectScan scan;
    SectionImage image;
    image.samples_per_line = 6;
    image.lines = 5;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 6; ++j) image.samples.push_back(300 * j - 200 * i + (i % 2) * 50 + (i == 2 && j == 3 ? 900 : 0));
    scan.images = {image};
    const std::string path = put("tilt.004", scan.bytes());

    auto heights_with = [&](int level, int align, double autorange) {
        ConversionSettings settings = with(0, 1);
        settings.level = static_cast<LevelMethod>(level);
        settings.align = static_cast<AlignMethod>(align);
        if (autorange >= 0.0) settings.autorange = autorange;
        convert(path, settings);
        return read_tiff(path + ".heights.TIF").values;
    };
    const std::vector<float> raw = heights_with(0, 0, -1.0);
    ASSERT_EQ(raw.size(), 30u);
    EXPECT_NEAR(raw[4 * 6 + 1], 300 * fixture_height_scale / 65536.0, 1e-5);  // stored row 0, column 1

    // Levelled: the plane is gone, the residuals sum to zero and the bump stands out.
    const std::vector<float> levelled = heights_with(1, 0, -1.0);
    double sum = 0.0;
    for (float value : levelled) sum += value;
    EXPECT_NEAR(sum, 0.0, 1e-3);
    EXPECT_EQ(std::max_element(levelled.begin(), levelled.end()) - levelled.begin(), 2 * 6 + 3);
    EXPECT_NE(levelled, raw);

    // Aligned: every row's median is 0; the auto range maps the picture only.
    const std::vector<float> aligned = heights_with(1, 1, -1.0);
    for (int row = 0; row < 5; ++row) {
        std::vector<float> line(aligned.begin() + row * 6, aligned.begin() + row * 6 + 6);
        std::sort(line.begin(), line.end());
        EXPECT_NEAR((line[2] + line[3]) / 2, 0.0, 1e-4) << row;
    }
    EXPECT_EQ(heights_with(1, 1, 0.5), aligned);
    EXPECT_EQ(heights_with(0, 0, 2.0), raw);
}

TEST_F(AnalysisOutput, NoScanSizeOrZScaleMeansRawUnitsAndLesserWarnings) {
    // A single image of the old layout without "\Scan size:" and "\Z scale:".
    fixtures::ScanFile scan;
    scan.header_lines = {"\\Data length: 1024", "\\Data length: 8"};
    scan.padded_header_length = 1024;
    scan.images = {{-32768, 5, -7, 32767}};
    const std::string path = put("bare.001", scan.bytes());
    convert(path, with(1, 1));
    EXPECT_TRUE(reporter.boxes.empty());
    EXPECT_NE(reporter.printed.find("WARNING: No usable scan size in file: " + path + ". No physical scale written.\n"),
              std::string::npos);
    EXPECT_NE(reporter.printed.find("WARNING: Couldn't find z-scale for " + path +
                                    ".heights.TIF. Heights written in raw 16-bit units.\n"),
              std::string::npos);
    ASSERT_EQ(reporter.outcomes.back().second, FileOutcome::converted);

    const TiffImage picture = read_tiff(path + ".TIF");
    EXPECT_FALSE(picture.has_resolution);
    EXPECT_FALSE(picture.description);
    EXPECT_EQ(picture.software, "Dozaru " DOZARU_VERSION);

    // One image: NAME.heights.TIF, in raw 16-bit units.
    const TiffImage heights = read_tiff(path + ".heights.TIF");
    EXPECT_FALSE(heights.has_resolution);
    EXPECT_FALSE(heights.description);
    EXPECT_EQ(heights.values, (std::vector<float>{-7, 32767, -32768, 5}));
}

TEST_F(AnalysisOutput, HeightsFileThatCannotBeWrittenIsAFailureWithItsReason) {
    const std::string path = put("rec.003", two_images().bytes());
    std::filesystem::create_directory(path + ".2.heights.TIF");
    convert(path, with(0, 1));
    ASSERT_EQ(reporter.warnings.size(), 1u);
    EXPECT_EQ(reporter.warnings[0].kind, Failure::tiff_not_written);
    EXPECT_EQ(reporter.warnings[0].subject, path + ".2.heights.TIF");
    EXPECT_FALSE(reporter.warnings[0].reason.empty());
    EXPECT_EQ(reporter.outcomes.back().second, FileOutcome::write_failed);
    // The other outputs are written, and no temporary is left behind.
    EXPECT_TRUE(read_tiff(path + ".1.heights.TIF").opened);
    EXPECT_TRUE(read_tiff(path + ".TIF").opened);
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) entries += entry.is_regular_file();
    EXPECT_EQ(entries, 3u);
}

TEST_F(AnalysisOutput, WordsTakeEffectForTheNamesAfterThemAndAnnounceAgain) {
    const std::string path = put("rec.003", two_images().bytes());
    run_conversion(OptionList{{"dozaru.exe", path, "-SCALE", "-Heights", path}}, info, reporter, state);
    std::size_t announcements = 0;
    for (std::size_t at = reporter.printed.find("Contrast = "); at != std::string::npos;
         at = reporter.printed.find("Contrast = ", at + 1))
        ++announcements;
    EXPECT_EQ(announcements, 2u);
    EXPECT_TRUE(read_tiff(path + ".TIF").has_resolution);
    EXPECT_TRUE(read_tiff(path + ".2.heights.TIF").opened);
    EXPECT_FALSE(is_option_word("-scales"));
    EXPECT_FALSE(is_option_word("-height"));
}

// ---- the recordings ----------------------------------------------------

struct RealImage {
    std::size_t data_offset;
    double z_scale;  // full 16-bit range, from the header's numbers
    const char* unit;
};

struct RealFile {
    const char* name;
    int side;
    double pixel_nm;
    RealImage images[2];
};

void PrintTo(const RealFile& file, std::ostream* out) { *out << file.name; }

class RealHeights : public ::testing::TestWithParam<RealFile> {};

TEST_P(RealHeights, FollowTheZScaleRuleAtPoints) {
    const RealFile& real = GetParam();
    DOZARU_REQUIRE_REAL_SCANS();
    const std::string source = real_scans_dir() + "/" + real.name;
    TempDir dir;
    const std::string path = dir.file(real.name);
    std::filesystem::copy_file(source, path);
    const std::string bytes = read_file(path);
    CapturingReporter reporter;
    ScanInfo info;
    EngineState state;
    run_conversion(OptionList{{"dozaru.exe", "-heights", "-scale", path}}, info, reporter, state);
    ASSERT_TRUE(reporter.boxes.empty());
    // The one lesser warning a real recording may get: a height that spans a
    // sliver of its Z scale shows as a flat grey without -autorange.
    const std::string flat = "WARNING: Picture of " + path + " (Height) uses";
    const std::size_t warning = reporter.printed.find("WARNING");
    EXPECT_TRUE(warning == std::string::npos || reporter.printed.compare(warning, flat.size(), flat) == 0)
        << reporter.printed;

    const TiffImage picture = read_tiff(path + ".TIF");
    EXPECT_FLOAT_EQ(picture.x_resolution, static_cast<float>(1e7 / real.pixel_nm));
    const int side = real.side;
    const int points[][2] = {{0, 0}, {side - 1, side - 1}, {17, 101 % side}, {side / 2, 3}, {side - 2, side / 3}};
    for (int k = 0; k < 2; ++k) {
        const RealImage& image = real.images[k];
        const TiffImage heights = read_tiff(path + "." + std::to_string(k + 1) + ".heights.TIF");
        ASSERT_EQ(heights.width, static_cast<unsigned>(side));
        EXPECT_EQ(heights.description, std::string("ImageJ=1.53t\nunit=um\nvunit=") + image.unit + "\n");
        EXPECT_FLOAT_EQ(heights.y_resolution, static_cast<float>(1e7 / real.pixel_nm));
        for (const auto& [i, j] : points) {
            const std::size_t at = image.data_offset + 2 * (static_cast<std::size_t>(i) * side + j);
            const auto raw = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                                       (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
            const double expected = raw * image.z_scale / 65536.0;
            EXPECT_NEAR(heights.value_at(j, side - 1 - i), expected, 1e-6 * std::fabs(expected) + 1e-9)
                << "image " << k + 1 << " row " << i << " column " << j;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, RealHeights,
    ::testing::Values(
        RealFile{"v4.32-height-amplitude-256.007", 256, 2000.0 / 256,
                 {{20480, 7.237438 * 11.39026, "nm"}, {151552, 0.8232117, "V"}}},
        RealFile{"v5.12-height-amplitude-512.001", 512, 2000.0 / 512,
                 {{40960, 438.6572 * 12.95302, "nm"}, {565248, 0.2166748, "V"}}},
        RealFile{"v5.31-height-amplitude-512.003", 512, 1769.08 / 512,
                 {{40960, 41.60368 * 7.0, "nm"}, {565248, 0.1715088, "V"}}},
        // 20.934 nm per 65536 raw steps for the height image
        RealFile{"v5.31-height-phase-256.007", 256, 1000.0 / 256,
                 {{40960, 2.416955 * 8.661471, "nm"}, {172032, 66.26404, "degrees"}}}),
    [](const auto& info) { return "file" + std::to_string(info.index); });

}  // namespace
