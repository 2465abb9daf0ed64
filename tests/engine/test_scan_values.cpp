// A scan's images read as physical values (the Python module's entry), the
// header's key lines, and the corrections on values in picture order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "run/scan_values.h"
#include "scan_builder.h"
#include "test_support.h"

namespace dozaru {
namespace {

// Views the string's bytes as unsigned bytes without copying them, so the span is only good while
// the string lives.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A key line starts with a backslash and its key runs up to the first colon. Lines without a
// backslash and the "\*" lines are dropped, and so is everything after "\*File list end". Trailing
// spaces come off the value, so "vu  " ends as "vu". An empty value is still a line.
TEST(HeaderLines, KeysAsWrittenUpToTheHeadersEnd) {
    const std::string header =
        "\\*File list\r\n\\Version: 0x05310001\r\n\\Data length:\r\n"
        "\\@2:Z scale: V [Sens. Zscan] (0.0067 V/LSB) 2.4 V\r\n"
        "no key here\r\n\\Note: d\xe9j\xe0 vu  \r\n\\Date: 07:17:13 PM\r\n"
        "\\*File list end\r\n\\After: the end\r\n";
    // A length of -1 sets no limit of its own, so the text ends at the end marker.
    const auto lines = header_lines(bytes_of(header), -1);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Version", "0x05310001"},
        {"Data length", ""},
        {"@2:Z scale", "V [Sens. Zscan] (0.0067 V/LSB) 2.4 V"},
        {"Note", "d\xc3\xa9j\xc3\xa0 vu"},  // Latin-1 made UTF-8
        {"Date", "07:17:13 PM"},
    };
    EXPECT_EQ(lines, expected);

    // A Ctrl-Z ends the text, and so does the header's length.
    const std::string padded = "\\A: 1\n\\B: 2\x1a\\C: 3\n";
    // With no limit the Ctrl-Z after "\B: 2" ends the text, which leaves A and B.
    EXPECT_EQ(header_lines(bytes_of(padded), -1).size(), 2u);
    // The first 6 bytes are exactly "\A: 1\n", so only A is read.
    EXPECT_EQ(header_lines(bytes_of(padded), 6).size(), 1u);
    EXPECT_TRUE(header_lines({}, -1).empty());
}

// Each of the two images is rebuilt from the samples the fixture wrote, and every picture position
// is checked against its raw sample and its physical value.
TEST(ScanValues, ValuesInPictureOrderAsTheHeightsAreMade) {
    test::TempDir dir;
    const std::string path = dir.file("phase.001");
    const fixtures::NewerDialectScan scan = fixtures::height_and_phase_scan();
    ASSERT_TRUE(fixtures::write_bytes(path, scan.bytes()));
    auto read = read_scan_values(path);
    ASSERT_TRUE(std::holds_alternative<ScanValues>(read));
    const ScanValues& values = std::get<ScanValues>(read);
    ASSERT_EQ(values.images.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        const ImageValues& image = values.images[k];
        const fixtures::SectionImage& made = scan.images[k];
        // The step is the plan's Z scale spread over the 65536 levels of a 16-bit sample.
        EXPECT_EQ(image.step, image.plan.z_scale / 65536.0);
        const std::size_t width = 24, lines = 16;
        for (std::size_t stored = 0; stored < lines; ++stored)
            for (std::size_t x = 0; x < width; ++x) {
                // With 16 lines, stored row 0 lands on picture row 15: for x = 3 that is 15 × 24 +
                // 3 = 363.
                const std::size_t at = (lines - 1 - stored) * width + x;  // the first stored row is the last
                const std::int32_t sample = made.samples[stored * width + x];
                if (made.bytes_per_sample == 4) {
                    EXPECT_EQ(image.raw32[at], sample);
                    // A 4-byte sample is first brought back to the 16-bit range by dividing it by
                    // 65536, and only then multiplied by the step.
                    EXPECT_EQ(image.values[at], sample / 65536.0 * image.step);
                } else {
                    EXPECT_EQ(image.raw16[at], sample);
                    EXPECT_EQ(image.values[at], sample * image.step);
                }
            }
    }
    // The facts JSON must name the second image's channel.
    EXPECT_NE(scan_facts_json(values).find("\"channel\": \"Phase\""), std::string::npos);
}

TEST(ScanValues, RefusalsAreTheRunsWarnings) {
    test::TempDir dir;
    auto missing = read_scan_values(dir.file("none.001"));
    ASSERT_TRUE(std::holds_alternative<FileWarning>(missing));
    EXPECT_EQ(std::get<FileWarning>(missing).kind, Failure::bad_file_name);
    EXPECT_FALSE(std::get<FileWarning>(missing).reason.empty());

    fixtures::NewerDialectScan scan = fixtures::height_and_phase_scan();
    // Moving the offsets by 1048576 bytes points the image data past the end of a file that is
    // much shorter.
    scan.offset_shift = 1 << 20;  // samples past the file's end
    ASSERT_TRUE(fixtures::write_bytes(dir.file("short.001"), scan.bytes()));
    auto refused = read_scan_values(dir.file("short.001"));
    ASSERT_TRUE(std::holds_alternative<FileWarning>(refused));
    EXPECT_EQ(std::get<FileWarning>(refused).kind, Failure::image_exceeds_file);
}

// Corrections work on values already in picture order, given with their width, line count and
// step.
TEST(CorrectValues, PictureOrderAndTheMasksWarning) {
    // A plane in picture order: levelled to nothing, then scaled by the step.
    const std::int64_t width = 8, lines = 6;
    std::vector<double> values(width * lines);
    for (std::int64_t y = 0; y < lines; ++y)
        for (std::int64_t x = 0; x < width; ++x) values[y * width + x] = 3.0 * x - 2.0 * y + 5.0;
    ConversionSettings settings;
    settings.level = LevelMethod::plane;
    // An empty string means no warning. The plane 3x − 2y + 5 is removed exactly, so scaling by
    // 0.5 leaves zeros.
    EXPECT_EQ(correct_values(values, width, lines, 0.5, settings), "");
    for (double value : values) EXPECT_NEAR(value, 0.0, 1e-9);

    // A mask alone changes nothing but the unit, and says why.
    std::vector<double> kept = {1.0, 2.0, 3.0, 4.0};
    ConversionSettings mask_only;
    mask_only.mask = 1.0;
    // Without a fit the values are only multiplied by the step 2.0, and the mask's warning text is
    // returned.
    EXPECT_EQ(correct_values(kept, 2, 2, 2.0, mask_only), mask_without_fit_warning());
    EXPECT_EQ(kept, (std::vector<double>{2.0, 4.0, 6.0, 8.0}));
}

}  // namespace
}  // namespace dozaru
