// Nanonis .sxm files read into the scan model: small files built here,
// then the real ones against Gwyddion's import.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "formats/readers.h"
#include "model_checks.h"

namespace dozaru::test {
namespace {

// One DATA_INFO row: direction "both" yields a forward and a backward image, and any other value
// yields one image.
struct SxmChannel {
    const char* name;
    const char* unit;
    const char* direction;
};

// A header of the given tags (pixels, direction, type, channels) and the
// samples after it, float32 in the byte order the type names.
std::string sxm(const std::string& pixels, const std::string& direction, const std::vector<SxmChannel>& channels,
                const std::vector<float>& samples, const std::string& type = "FLOAT            MSBFIRST") {
    // The header gives a fixed range of 3e-9 x 2e-9, an offset of (1e-8, -4e-9), an angle of 30
    // and a comment of two lines. The pixels, scan direction and data type come from the caller.
    std::string out = ":NANONIS_VERSION:\n2\n:SCANIT_TYPE:\n              " + type + "\n:REC_DATE:\n 16.12.2015\n"
                      ":REC_TIME:\n11:39:44\n:SCAN_PIXELS:\n       " + pixels + "\n:SCAN_RANGE:\n           "
                      "3.000000E-9           2.000000E-9\n:SCAN_OFFSET:\n             1.0E-8         -4.0E-9\n"
                      ":SCAN_ANGLE:\n            3.000E+1\n:SCAN_DIR:\n" + direction + "\n:COMMENT:\nfirst line\n"
                      "second line\n:DATA_INFO:\n\tChannel\tName\tUnit\tDirection\tCalibration\tOffset\n";
    for (const SxmChannel& c : channels)
        out += std::string("\t14\t") + c.name + "\t" + c.unit + "\t" + c.direction + "\t1.000E+0\t0.000E+0\n";
    // The binary samples follow the end tag, the blank lines and the 1A 04 bytes.
    out += "\n:SCANIT_END:\n\n\n\x1a\x04";
    // The byte order is taken from the type text, so an unsupported type still gets samples
    // written.
    const bool big = type.find("MSBFIRST") != std::string::npos;
    for (float v : samples) {
        const auto bits = std::bit_cast<std::uint32_t>(v);
        // The float's bits are written most significant byte first when big, least significant
        // first otherwise.
        for (int k = 0; k < 4; ++k) out += static_cast<char>(bits >> (big ? 24 - 8 * k : 8 * k));
    }
    return out;
}

// Three points a line, two lines: the forward images hold 1..6 as stored.
std::vector<float> samples(int images) {
    std::vector<float> out;
    for (int image = 0; image < images; ++image)
        for (int k = 1; k <= 6; ++k) out.push_back(static_cast<float>(10 * image + k));
    return out;
}

// This turns a braced list into a vector, so EXPECT_EQ can compare it with image values.
std::vector<double> values(std::initializer_list<double> list) { return list; }

TEST(NanonisFile, ReadsEveryChannelAndDirectionWithFacts) {
    const std::string bytes =
        sxm("3       2", "down", {{"Z", "m", "both"}, {"Current", "nA", "forward"}}, samples(3));
    const ModelResult result = read_nanonis(span_of(bytes));
    const ScanModel* model = model_of(result);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->format, ScanFormat::nanonis);
    ASSERT_EQ(model->images.size(), 3u);
    const ModelImage& forward = model->images[0];
    EXPECT_EQ(forward.channel, "Z");
    EXPECT_EQ(forward.direction, "forward");
    EXPECT_EQ(forward.unit, "m");
    EXPECT_EQ(forward.width, 3u);
    EXPECT_EQ(forward.height, 2u);
    EXPECT_DOUBLE_EQ(forward.real_width, 3e-9);
    EXPECT_DOUBLE_EQ(forward.real_height, 2e-9);
    // SCAN_OFFSET is the centre of the frame.
    EXPECT_DOUBLE_EQ(forward.x_offset, 1e-8 - 1.5e-9);
    EXPECT_DOUBLE_EQ(forward.y_offset, -4e-9 - 1e-9);
    EXPECT_EQ(forward.values, values({1, 2, 3, 4, 5, 6}));
    // Backward lines are stored right to left.
    EXPECT_EQ(model->images[1].direction, "backward");
    EXPECT_EQ(model->images[1].values, values({13, 12, 11, 16, 15, 14}));
    // A prefix in the unit is folded into the values.
    EXPECT_EQ(model->images[2].channel, "Current");
    EXPECT_EQ(model->images[2].direction, "forward");
    EXPECT_EQ(model->images[2].unit, "A");
    // The first Current sample, 21 nA, becomes 21e-9 A.
    EXPECT_NEAR(model->images[2].values[0], 21e-9, 1e-21);
    EXPECT_EQ(model->acquired, "2015-12-16T11:39:44");
    // 3.000E+1 from SCAN_ANGLE is read as 30 degrees.
    EXPECT_EQ(model->scan_angle, 30.0);
    using Pair = std::pair<std::string, std::string>;
    EXPECT_EQ(model->metadata[0], (Pair{"NANONIS_VERSION", "2"}));
    // The two comment lines are kept joined by a newline as a single metadata value.
    EXPECT_NE(std::find(model->metadata.begin(), model->metadata.end(), Pair{"COMMENT", "first line\nsecond line"}),
              model->metadata.end());
}

TEST(NanonisFile, TurnsUpwardScansAndReadsEitherByteOrder) {
    const struct {
        const char* direction;
        const char* type;
        std::vector<double> forward, backward;
    } cases[] = {
        {"down", "FLOAT            MSBFIRST", {1, 2, 3, 4, 5, 6}, {13, 12, 11, 16, 15, 14}},
        {"up", "FLOAT            MSBFIRST", {4, 5, 6, 1, 2, 3}, {16, 15, 14, 13, 12, 11}},
        {"up", "FLOAT            LSBFIRST", {4, 5, 6, 1, 2, 3}, {16, 15, 14, 13, 12, 11}},
    };
    for (const auto& c : cases) {
        const std::string bytes = sxm("3 2", c.direction, {{"Z", "m", "both"}}, samples(2), c.type);
        const ModelResult result = read_nanonis(span_of(bytes));
        const ScanModel* model = model_of(result);
        ASSERT_TRUE(model) << c.direction << c.type;
        EXPECT_EQ(model->images[0].values, c.forward) << c.direction << c.type;
        EXPECT_EQ(model->images[1].values, c.backward) << c.direction << c.type;
    }
}

// A scan stopped early: its lines never recorded are NaN, counted missing.
TEST(NanonisFile, KeepsLinesNeverRecordedAsMissing) {
    std::vector<float> stored = samples(2);
    // The second stored line of each image, indices 3..5 and 9..11, is NaN.
    for (int k = 3; k < 6; ++k) stored[k] = stored[6 + k] = std::nanf("");
    const std::string bytes = sxm("3 2", "up", {{"Z", "m", "both"}}, stored);
    const ModelResult result = read_nanonis(span_of(bytes));
    const ScanModel* model = model_of(result);
    ASSERT_TRUE(model);
    for (const ModelImage& image : model->images) {
        // missing counts samples, 3 here, not lines.
        EXPECT_EQ(image.missing, 3);
        // Scanned upwards, the unrecorded last line is the top one.
        EXPECT_TRUE(std::isnan(image.values[0]) && std::isnan(image.values[2]));
        EXPECT_FALSE(std::isnan(image.values[3]));
    }
}

// Every case must be refused with exactly its reason, and no prefix of a good file may be read.
TEST(NanonisFile, RefusesWhatCannotBeRead) {
    const std::string good = sxm("3 2", "down", {{"Z", "m", "both"}}, samples(2));
    const struct {
        const char* what;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"truncated data", good.substr(0, good.size() - 5), "the data end 5 bytes before the 2 images the header lists"},
        {"hostile size", sxm("100000 100000", "down", {{"Z", "m", "both"}}, samples(2)),
         "the data end 79999999952 bytes before the 2 images the header lists"},
        {"overflowing size", sxm("4000000000 4000000000", "down", {{"Z", "m", "both"}}, samples(2)),
         "a scan too large to hold"},
        {"no end of header", good.substr(0, good.find(":SCANIT_END:")), "the header has no :SCANIT_END: line"},
        {"no 1A 04", good.substr(0, good.find('\x1a')), "no 1A 04 bytes after the header"},
        {"integers", sxm("3 2", "down", {{"Z", "m", "both"}}, samples(2), "INT MSBFIRST"),
         "unsupported data type \"INT MSBFIRST\""},
        {"bad pixels", sxm("3 -2", "down", {{"Z", "m", "both"}}, samples(2)), "a scan of 3 x -2 pixels"},
        {"no channel", sxm("3 2", "down", {}, samples(2)), "DATA_INFO lists no channel"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_of(read_nanonis(span_of(c.bytes))), c.reason) << c.what;
    // Every cut of the good file, down to zero bytes, must be refused rather than read or crash.
    for (std::size_t size = 0; size < good.size(); ++size)
        EXPECT_TRUE(std::holds_alternative<FormatRefusal>(read_nanonis(span_of(good.substr(0, size))))) << size;
}

class RealNanonisFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(RealNanonisFiles, ReadAsGwyddionImportsThem) {
    // This skips unless both the sample files and Gwyddion are available.
    DOZARU_REQUIRE_OTHER_FORMATS_AND_GWYDDION();
    const std::string path = other_formats_dir() + "/" + GetParam();
    const std::string bytes = read_file(path);
    ASSERT_EQ(detect_format(span_of(bytes)), ScanFormat::nanonis);
    const ModelResult result = read_scan_model(ScanFormat::nanonis, span_of(bytes));
    const ScanModel* model = model_of(result);
    ASSERT_TRUE(model);
    TempDir dir;
    std::string failure;
    const std::optional<GwyFile> gwy = gwyddion_import(dir.path(), path, failure);
    ASSERT_TRUE(gwy) << failure;
    const std::vector<std::string> keys = gwyddion_channels(*gwy);
    ASSERT_EQ(model->images.size(), keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const ModelImage& image = model->images[k];
        // Gwyddion titles carry " (Forward)" or " (Backward)"; the channel order is compared one
        // to one.
        const std::string title = image.channel + (image.direction == "forward" ? " (Forward)" : " (Backward)");
        expect_image_like_gwyddion(image, *gwy, keys[k], title);
    }
    ASSERT_TRUE(model->acquired);
    // 19 characters is the length of "YYYY-MM-DDTHH:MM:SS" with no zone or fraction.
    EXPECT_EQ(model->acquired->size(), 19u);
    EXPECT_EQ(model->scan_angle, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Other, RealNanonisFiles,
                         ::testing::Values("sxm-stm-4ch-256-200nm.sxm", "sxm-stm-4ch-256-generic45.sxm",
                                           "sxm-afm-18ch-128-up.sxm", "sxm-stm-10ch-96x100.sxm"),
                         [](const auto& info) {
                             // Test parameter names allow only letters, digits and underscores, so
                             // the dots and dashes in the file names become underscores.
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(NanonisFile, TellsWhenTheRealScanWasRecorded) {
    // Only the sample files are needed, not Gwyddion.
    DOZARU_REQUIRE_OTHER_FORMATS();
    const std::string bytes = read_file(other_formats_dir() + "/sxm-afm-18ch-128-up.sxm");
    const ModelResult result = read_nanonis(span_of(bytes));
    const ScanModel* model = model_of(result);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->acquired, "2015-12-16T11:39:44");
    // Image 10 is checked as one of the real file's channels and its unit.
    EXPECT_EQ(model->images[10].channel, "Frequency_Shift");
    EXPECT_EQ(model->images[10].unit, "Hz");
}

}  // namespace
}  // namespace dozaru::test
