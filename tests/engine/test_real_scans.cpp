/*
 * Converts each recorded scan in the parameter table twice and checks the pictures against the raw
 * samples. samples_of reads both images straight from a copy of the file, starting at the header
 * length in the table. The first, default conversion must put both images side by side in one
 * TIFF, rows flipped. The second conversion uses -split and -compress, and its two halves must
 * match that picture on a sparse grid. DOZARU_REQUIRE_REAL_SCANS is checked before the file is
 * opened.
 */
#include <gtest/gtest.h>

#include "run/run.h"
#include "test_support.h"

using namespace dozaru;
using namespace dozaru::test;

namespace {

// Samples of the recordings: little-endian signed 16-bit after the header.
std::vector<std::int16_t> samples_of(const std::string& bytes, std::size_t offset, std::size_t count) {
    // Sample k sits at offset + 2k with its low byte first. For example, bytes 0x18 0xFC give
    // 0xFC18, which is -1000 once cast to int16_t. Each byte is cast to uint8_t first so a char
    // above 127 cannot sign-extend into the high bits. The caller must keep offset + 2 * count
    // within bytes.
    std::vector<std::int16_t> samples(count);
    for (std::size_t k = 0; k < count; ++k)
        samples[k] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[offset + 2 * k]) |
                                               (static_cast<std::uint8_t>(bytes[offset + 2 * k + 1]) << 8));
    return samples;
}

// One recording: its file name in the real-scans folder, the header's byte length (where the first
// image starts), and side, used as both samples per line and lines.
struct RealScan {
    std::string name;
    std::size_t header_length;
    int side;
};

// Lets gtest print a failing parameter by its file name instead of its raw bytes.
void PrintTo(const RealScan& scan, std::ostream* out) { *out << scan.name; }

class RealScans : public ::testing::TestWithParam<RealScan> {};

TEST_P(RealScans, ConvertSideBySideAndSplitWithTheToneCurve) {
    const RealScan& real = GetParam();
    const std::string source = real_scans_dir() + "/" + real.name;
    DOZARU_REQUIRE_REAL_SCANS();
    ASSERT_TRUE(std::filesystem::exists(source)) << source;
    TempDir dir;
    const std::string path = dir.file(real.name);
    std::filesystem::copy_file(source, path);
    const std::string bytes = read_file(path);
    // For example, a 256 side gives 65536 samples, so the second image starts 131072 bytes after
    // the first.
    const std::size_t per_image = static_cast<std::size_t>(real.side) * real.side;
    const auto first = samples_of(bytes, real.header_length, per_image);
    const auto second = samples_of(bytes, real.header_length + 2 * per_image, per_image);

    CapturingReporter reporter;
    ScanInfo info;
    EngineState state;
    // Only the program name and the path, so the run writes one TIFF with both images; an empty
    // boxes list means no message box was raised.
    auto thumbnail = run_conversion(OptionList{{"dozaru.exe", path}}, info, reporter, state);
    ASSERT_TRUE(thumbnail);
    EXPECT_TRUE(reporter.boxes.empty());
    EXPECT_EQ(info.samples_per_line, real.side);
    EXPECT_EQ(info.double_image, 1);
    EXPECT_EQ(info.file_name, real.name);
    const TiffImage both = read_tiff(path + ".TIF");
    ASSERT_EQ(both.width, 2u * real.side);
    ASSERT_EQ(both.height, static_cast<unsigned>(real.side));
    for (int i = 0; i < real.side; ++i)
        for (int j = 0; j < real.side; ++j) {
            const std::size_t k = static_cast<std::size_t>(i) * real.side + j;
            // Recording row i lands at picture row side - 1 - i, so the file's first line is the
            // picture's bottom row. The test checks the red channel of the left half and the green
            // channel of the right half, each against default_grey of the sample.
            ASSERT_EQ(both.at(j, real.side - 1 - i)[0], default_grey(first[k])) << i << ',' << j;
            ASSERT_EQ(both.at(j + real.side, real.side - 1 - i)[1], default_grey(second[k])) << i << ',' << j;
        }

    // Reuses info, reporter and state from the first run. -split writes .1.TIF and .2.TIF, and
    // -compress must give LZW.
    run_conversion(OptionList{{"dozaru.exe", "-split", "-compress", path}}, info, reporter, state);
    const TiffImage left = read_tiff(path + ".1.TIF"), right = read_tiff(path + ".2.TIF");
    EXPECT_EQ(left.compression, COMPRESSION_LZW);
    ASSERT_EQ(left.width, static_cast<unsigned>(real.side));
    // Every 7th row and 5th column, the blue channel of each split half must equal the matching
    // half of the side-by-side picture, so splitting changes only the layout.
    for (int y = 0; y < real.side; y += 7)
        for (int x = 0; x < real.side; x += 5) {
            ASSERT_EQ(left.at(x, y)[2], both.at(x, y)[2]);
            ASSERT_EQ(right.at(x, y)[2], both.at(x + real.side, y)[2]);
        }
}

// Test names are file0, file1 and so on, because gtest parameter names may hold only letters,
// digits and underscores, and the file names have dots and hyphens.
INSTANTIATE_TEST_SUITE_P(Recordings, RealScans,
                         ::testing::Values(RealScan{"v4.32-height-amplitude-256.007", 20480, 256},
                                           RealScan{"v5.12-height-amplitude-512.001", 40960, 512},
                                           RealScan{"v5.31-height-amplitude-512.003", 40960, 512},
                                           RealScan{"v5.31-height-phase-256.007", 40960, 256}),
                         [](const auto& info) { return "file" + std::to_string(info.index); });

}  // namespace
