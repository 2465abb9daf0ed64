#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "run/run.h"
#include "run/scan_file.h"
#include "test_support.h"

using namespace dozaru;
using namespace dozaru::test;
using fixtures::ScanFile;

namespace {

// A small scan file: the given header lines, padded to header_length, then
// the samples of each image.
ScanFile small_scan(std::size_t header_length, int side, int images) {
    ScanFile scan;
    scan.header_lines = {"\\Data length: " + std::to_string(header_length), "\\Scan size: 1 um", "\\Z scale: 2"};
    for (int i = 0; i < images; ++i) scan.header_lines.push_back("\\Data length: " + std::to_string(2 * side * side));
    scan.padded_header_length = header_length;
    for (int i = 0; i < images; ++i) {
        std::vector<std::int16_t> samples(static_cast<std::size_t>(side) * side);
        for (std::size_t k = 0; k < samples.size(); ++k)
            samples[k] = static_cast<std::int16_t>(-32768 + static_cast<int>((k * 997 + i * 5003) % 65536));
        scan.images.push_back(samples);
    }
    return scan;
}

class ScanFileTest : public ConversionTest {};

// ---- conversion --------------------------------------------------------------

TEST_F(ScanFileTest, SingleImageIsFlippedAndToneMapped) {
    ScanFile scan = small_scan(64, 3, 1);
    scan.images[0] = {-32768, 0, 32767, 1, 2, 3, 100, 200, 300};
    const std::string path = put("s.001", scan.bytes());
    auto thumbnail = convert(path);
    ASSERT_TRUE(thumbnail);
    const TiffImage image = read_tiff(path + ".TIF");
    ASSERT_TRUE(image.opened);
    ASSERT_EQ(image.width, 3u);
    ASSERT_EQ(image.height, 3u);
    EXPECT_EQ(image.compression, COMPRESSION_NONE);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(image.at(j, 2 - i)[0], default_grey(scan.images[0][i * 3 + j])) << i << ',' << j;
    EXPECT_EQ(image.at(0, 2)[0], 0);  // -32768, first sample: bottom left
    EXPECT_EQ(image.at(2, 2)[0], 255);
    EXPECT_EQ(info.file_name, "s.001");
    EXPECT_EQ(info.samples_per_line, 3);
    EXPECT_EQ(info.double_image, 0);
    EXPECT_EQ(reporter.printed, path + ": Z-Scale = 2.000000 \t Size: 3x3 \n");
    EXPECT_TRUE(reporter.boxes.empty());
}

TEST_F(ScanFileTest, DoubleImageSideBySideOrSplit) {
    const ScanFile scan = small_scan(100, 4, 2);
    const std::string path = put("d.001", scan.bytes());
    convert(path, ConversionSettings{.compress = 1});
    const TiffImage both = read_tiff(path + ".TIF");
    ASSERT_EQ(both.width, 8u);
    ASSERT_EQ(both.height, 4u);
    EXPECT_EQ(both.compression, COMPRESSION_LZW);
    for (int image = 0; image < 2; ++image)
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_EQ(both.at(j + 4 * image, 3 - i)[1], default_grey(scan.images[image][i * 4 + j]));
    EXPECT_EQ(info.double_image, 1);
    EXPECT_NE(reporter.printed.find("Size: 4x4 Double image\n"), std::string::npos);

    convert(path, ConversionSettings{.split = 1});
    const TiffImage first = read_tiff(path + ".1.TIF");
    const TiffImage second = read_tiff(path + ".2.TIF");
    ASSERT_EQ(first.width, 4u);
    ASSERT_EQ(second.width, 4u);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(first.at(j, 3 - i)[2], both.at(j, 3 - i)[2]);
            EXPECT_EQ(second.at(j, 3 - i)[2], both.at(j + 4, 3 - i)[2]);
        }
}

// Level, align and mask flatten the heights; other channels are shown as
// recorded unless -flatten names them or says all. The auto range applies to
// every image.
TEST_F(ScanFileTest, FlatteningAppliesToHeightChannelsUnlessFlattenSaysOtherwise) {
    const std::string path = put("two.007", fixtures::height_and_phase_scan().bytes());
    auto pictures = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {"dozaru.exe", "-split"});
        words.push_back(path);
        CapturingReporter quiet;
        ScanInfo run_info;
        EngineState run_state;
        run_conversion(OptionList{words}, run_info, quiet, run_state);
        EXPECT_TRUE(quiet.boxes.empty()) << quiet.log;
        return std::pair{read_file(path + ".1.TIF"), read_file(path + ".2.TIF")};
    };
    const auto plain = pictures({});
    struct Case {
        std::vector<std::string> words;
        bool height_changed, phase_changed;
    };
    const Case cases[] = {
        {{"-level", "-align"}, true, false},
        {{"-align=mdiff", "-mask"}, true, false},
        {{"-autorange"}, true, true},
        {{"-flatten=all", "-level"}, true, true},
        {{"-flatten=PHASE", "-align"}, false, true},
        {{"-flatten=height,phase", "-level=poly2"}, true, true},
        {{"-flatten=Amplitude", "-level"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        const auto got = pictures(c.words);
        EXPECT_EQ(got.first != plain.first, c.height_changed);
        EXPECT_EQ(got.second != plain.second, c.phase_changed);
    }
}

// A picture that shows (almost) nothing says so, naming the image and what
// to try; a picture of a few pixels, or one that uses the levels, does not.
TEST_F(ScanFileTest, APictureOfAlmostNothingSaysSo) {
    struct Case {
        const char* what;
        int side;
        std::int16_t spread;  // samples from 0 up to this
        ConversionSettings settings;
        std::string told;     // the levels in the notice; empty: none
    };
    const Case cases[] = {
        {"flat", 64, 0, {}, "uses 1 of 256"},
        {"a sliver of the scale", 64, 2000, {}, "uses 9 of 256"},
        {"stretched", 64, 2000, {.autorange = 0.5}, ""},
        {"a sliver, but tiny", 63, 2000, {}, ""},
        {"the whole scale", 64, 32767, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanFile scan = small_scan(2048, c.side, 1);
        for (std::size_t k = 0; k < scan.images[0].size(); ++k)
            scan.images[0][k] = static_cast<std::int16_t>(c.spread == 0 ? 0 : k * 7919 % (c.spread + 1));
        const std::string path = put("few.001", scan.bytes());
        reporter = CapturingReporter{};
        ASSERT_TRUE(convert(path, c.settings));
        const std::string notice = "WARNING: Picture of " + path + " (Image 1) " + c.told + " levels; try -autorange or -level.\n";
        if (c.told.empty())
            EXPECT_EQ(reporter.printed.find("Picture of"), std::string::npos) << reporter.printed;
        else
            EXPECT_TRUE(reporter.printed.ends_with(notice)) << reporter.printed;
        EXPECT_TRUE(reporter.boxes.empty());
    }
}

TEST_F(ScanFileTest, SplitIsIgnoredForASingleImage) {
    const std::string path = put("s.001", small_scan(64, 2, 1).bytes());
    convert(path, ConversionSettings{.split = 1});
    EXPECT_TRUE(std::filesystem::exists(path + ".TIF"));
    EXPECT_FALSE(std::filesystem::exists(path + ".1.TIF"));
}

TEST_F(ScanFileTest, ThumbnailOfASingleImageTakesEveryFourthPixel) {
    const std::string path = put("t.001", small_scan(256, 512, 1).bytes());
    auto thumbnail = convert(path);
    ASSERT_TRUE(thumbnail);
    const TiffImage image = read_tiff(path + ".TIF");
    for (int row : {0, 1, 64, 127})
        for (int column : {0, 5, 127}) {
            const std::uint8_t* pixel = image.at(column * 4, row * 4);
            const std::uint8_t* thumb = thumbnail->bytes.data() + (row * 128 + column) * 4;
            EXPECT_EQ(std::vector<int>(thumb, thumb + 4), (std::vector<int>{pixel[0], pixel[1], pixel[2], 0}));
        }
}

TEST_F(ScanFileTest, ThumbnailOfADoubleImageIsBandedAlsoWhenSplit) {
    const std::string path = put("t.002", small_scan(256, 256, 2).bytes());
    auto side_by_side = convert(path);
    const TiffImage image = read_tiff(path + ".TIF");
    auto split = convert(path, ConversionSettings{.split = 1}, true);
    ASSERT_TRUE(side_by_side);
    ASSERT_TRUE(split);
    EXPECT_EQ(side_by_side->bytes, split->bytes);
    for (int row = 0; row < 128; ++row)
        for (int column : {0, 63, 64, 127}) {
            const std::uint8_t* thumb = side_by_side->bytes.data() + (row * 128 + column) * 4;
            if (row < 32 || row >= 96) {
                EXPECT_EQ(thumb[0] | thumb[1] | thumb[2] | thumb[3], 0) << row;
            } else {
                const std::uint8_t* pixel = image.at(column * 4, (row - 32) * 4);
                EXPECT_EQ(thumb[0], pixel[0]) << row << ',' << column;
                EXPECT_EQ(thumb[3], 0);
            }
        }
}

TEST_F(ScanFileTest, ThumbnailOfASmallImageIsDefined) {
    ScanFile scan = small_scan(64, 2, 1);
    scan.images[0] = {32767, 32767, 32767, 32767};
    auto thumbnail = convert(put("small.001", scan.bytes()));
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->bytes[0], 255);
    EXPECT_EQ(thumbnail->bytes[(1 * 128 + 1) * 4], 255);
    EXPECT_EQ(thumbnail->bytes[(2 * 128 + 2) * 4], 0) << "outside the picture the thumbnail is black";
    EXPECT_FALSE(convert(put("small2.001", scan.bytes()), {}, false)) << "no thumbnail when none is wanted";
}

TEST_F(ScanFileTest, ALoneLargeLengthIsTheImageAfterAnAssumed8kHeader) {
    ScanFile scan;
    scan.header_lines = {"\\Data length: 524288"};
    scan.padded_header_length = 8192;
    scan.images = {std::vector<std::int16_t>(512 * 512, 1000)};
    const std::string path = put("lone.001", scan.bytes());
    EXPECT_TRUE(convert(path));
    EXPECT_EQ(reporter.printed,
              "WARNING: Couldn't find z-scale in file: " + path + ". Ignoring z-scale.\n" +
                  "WARNING: Couldn't find header size in file: " + path + ". Assuming 8k\n" + path +
                  ": Z-Scale = -1.000000 \t Size: 512x512 \n" + "WARNING: Picture of " + path +
                  " (Image 1) uses 1 of 256 levels; try -autorange or -level.\n");
    EXPECT_EQ(read_tiff(path + ".TIF").at(0, 0)[0], default_grey(1000));
}

TEST_F(ScanFileTest, AShortFileGetsZeroSamplesAndAWarning) {
    ScanFile scan = small_scan(64, 4, 1);
    std::string bytes = scan.bytes();
    bytes.resize(bytes.size() - 8);  // the last four samples are missing
    const std::string path = put("short.001", bytes);
    EXPECT_TRUE(convert(path));
    EXPECT_NE(reporter.printed.find("WARNING: File is shorter than its header says: " + path +
                                    ". Missing samples set to 0.\n"),
              std::string::npos);
    const TiffImage image = read_tiff(path + ".TIF");
    for (int j = 0; j < 4; ++j) EXPECT_EQ(image.at(j, 0)[0], default_grey(0)) << "top row came from missing samples";
    EXPECT_EQ(image.at(0, 3)[0], default_grey(scan.images[0][0]));
}

// ---- files that are refused ----------------------------------------------------

struct RefusedCase {
    const char* what;
    std::string bytes;
    std::string box;  // message box text, %s = path
};

TEST_F(ScanFileTest, RefusedFilesSayWhyAndWriteNothing) {
    const RefusedCase cases[] = {
        {"no image size", "\\Data length: 100\n", "WARNING: Couldn't find image size in file: %s. Skipping.\n"},
        // Not one header key: one line says it is no scan.
        {"empty file", "", "WARNING: Not a scan file (no header keys): %s. Skipping.\n"},
        {"text", "notes from the day\nsample 3 looked odd\n", "WARNING: Not a scan file (no header keys): %s. Skipping.\n"},
        {"not square", "\\Data length: 1000\n\\Data length: 524290\n", "WARNING: Unrecognized file size: %s. Skipping.\n"},
        {"odd length", "\\Data length: 1000\n\\Data length: 3\n", "WARNING: Unrecognized file size: %s. Skipping.\n"},
        {"zero length", "\\Data length: 1000\n\\Data length: 0\n", "WARNING: Unrecognized file size: %s. Skipping.\n"},
        {"negative length", "\\Data length: 1000\n\\Data length: -8\n", "WARNING: Unrecognized file size: %s. Skipping.\n"},
        {"negative header: the scan stops at once", "\\Data length: -10\n\\Data length: 8\n",
         "WARNING: Couldn't find image size in file: %s. Skipping.\n"},
        {"gigabytes claimed", "\\Data length: 40\n\\Data length: 2147483648\n\\Data length: 1\n" + std::string(10000, 'x'),
         "WARNING: Image size exceeds file size: %s. Skipping.\n"},
        {"3 GB in 10 kB", "\\Data length: 50\n\\Data length: 1568000000\n\\Data length: 1568000000\n" + std::string(10000, 'x'),
         "WARNING: Image size exceeds file size: %s. Skipping.\n"},
        {"header past the end", "\\Data length: 99999\n\\Data length: 8\n",
         "WARNING: Image size exceeds file size: %s. Skipping.\n"},
    };
    for (const auto& c : cases) {
        reporter.boxes.clear();
        const std::string path = put("bad.001", c.bytes);
        EXPECT_FALSE(convert(path)) << c.what;
        std::string expected = c.box;
        expected.replace(expected.find("%s"), 2, path);
        ASSERT_EQ(reporter.boxes.size(), 1u) << c.what;
        EXPECT_EQ(reporter.boxes[0], expected) << c.what;
        EXPECT_FALSE(std::filesystem::exists(path + ".TIF")) << c.what;
        EXPECT_EQ(reporter.outcomes.back().second, FileOutcome::skipped);
    }
}

TEST_F(ScanFileTest, OnlyReadableRegularFilesAreOpened) {
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder"));
    const std::string unreadable = put("unreadable.001", small_scan(64, 2, 1).bytes());
    chmod(unreadable.c_str(), 0);
    const std::pair<std::string, std::string> cases[] = {
        {dir.file("fifo"), "not a regular file"},
        {dir.file("folder"), "Is a directory"},
        {dir.file("absent"), "No such file or directory"},
        {"", "No such file or directory"},
        {unreadable, "Permission denied"},  // root reads it anyway
    };
    for (const auto& [path, reason] : cases) {
        if (path == unreadable && geteuid() == 0) continue;
        reporter.boxes.clear();
        reporter.warnings.clear();
        EXPECT_FALSE(convert(path));
        ASSERT_EQ(reporter.boxes.size(), 1u);
        EXPECT_EQ(reporter.boxes[0], "WARNING: Bad file name: " + path + "\n");
        EXPECT_EQ(reporter.warnings[0].reason, reason) << path;
    }
    info.file_name.clear();
    convert("");
    EXPECT_EQ(info.file_name, "");
}

TEST_F(ScanFileTest, AFailingFileKeepsEarlierFactsButNamesItself) {
    convert(put("good.001", small_scan(64, 4, 2).bytes()));
    convert(put("bad.001", "\\Note: bad one\n\\Data length: 1000\n\\Data length: 6\n"));
    EXPECT_EQ(info.file_name, "bad.001");
    EXPECT_EQ(info.samples_per_line, 4);
    EXPECT_EQ(info.double_image, 1);
    EXPECT_EQ(info.note, "bad one");
    EXPECT_EQ(info.scan_size, "1 um");
}

TEST_F(ScanFileTest, AFailedTiffWriteIsReportedAndTheThumbnailStillComes) {
    const std::string path = put("w.001", small_scan(64, 2, 1).bytes());
    std::filesystem::create_directory(path + ".TIF");
    std::filesystem::create_directory(path + ".TIF/keep");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(convert(path));
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(reporter.boxes.size(), 1u);
    EXPECT_EQ(reporter.boxes[0], "WARNING: Couldn't write TIFF file: " + path + ".TIF\n");
    EXPECT_EQ(reporter.outcomes.back().second, FileOutcome::write_failed);
}

}  // namespace
