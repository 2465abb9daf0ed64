// Files of the newer header dialect: Z scale from the sensitivities, every
// image of a file, 4-byte and rectangular samples, files without images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "base/numbers.h"
#include "run/run.h"
#include "run/scan_file.h"
#include "scan/scan_plan.h"
#include "test_support.h"
#include "picture/render.h"
#include "picture/tone_map.h"

using namespace dozaru;
using namespace dozaru::test;
using fixtures::NewerDialectScan;
using fixtures::SectionImage;

namespace {

// Grey levels of the default tone curve, worked out by hand:
// floor((sample + 32768) / 65535 * 255).
constexpr std::uint8_t grey_of_min = 0;       // -32768
// Worked through the formula: (0 + 32768) / 65535 × 255 ≈ 127.50 gives 127, and (16384 + 32768) /
// 65535 × 255 ≈ 191.25 gives 191; the minimum gives 0 and the maximum 255.
constexpr std::uint8_t grey_of_zero = 127;    // 0
constexpr std::uint8_t grey_of_16384 = 191;   // 16384
constexpr std::uint8_t grey_of_max = 255;     // 32767
// (-16384 + 32768) / 65535 × 255 ≈ 63.75 gives 63.
constexpr std::uint8_t grey_of_minus_16384 = 63;

// Samples are held as 32-bit integers whatever the stored width; bytes selects 2- or 4-byte
// storage in the fixture file.
SectionImage image(int width, int lines, std::vector<std::int32_t> samples, int bytes = 2) {
    SectionImage section;
    section.samples_per_line = width;
    section.lines = lines;
    section.bytes_per_sample = bytes;
    section.samples = std::move(samples);
    return section;
}

// The using-declaration keeps the base class's put overloads visible, since declaring another put
// here would otherwise hide them.
class NewerDialect : public ConversionTest {
protected:
    using ConversionTest::put;
    // Serialises the fixture scan to bytes and writes it under the given name.
    std::string put(const std::string& name, const NewerDialectScan& scan) { return put(name, scan.bytes()); }
};

// Checks that the first two channels of the pixel match, so the picture is grey, then returns the
// first channel's level.
std::uint8_t grey_at(const TiffImage& picture, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* pixel = picture.at(x, y);
    EXPECT_EQ(pixel[0], pixel[1]);
    return pixel[0];
}

}  // namespace

TEST(SectionZScale, SensitivityTimesScaleInItsUnit) {
    // Sensitivities keyed by lowercased bracket name, with their unit after the number; the
    // amplitude entry has no unit, and no entry exists for the phase.
    const std::map<std::string, std::string> soft = {
        {"sens. zscan", " V 11.39026 nm/V\r"},
        {"sens. amplitude", " V 1.000000 \r"},
        {"sens. zsensor", " V 2.5 ~m/V"},
    };
    struct Case {
        const char* line;
        double value;
        const char* unit;
        bool length;
    } cases[] = {
        {" V [Sens. Zscan] (0.006713765 V/LSB) 7.237438 V\r", 7.237438 * 11.39026, "nm", true},
        {" V [Sens. Amplitude] (0.0000381470 V/LSB) 0.8232117 V", 0.8232117, "V", false},
        {" V [Sens. Phase] (0.002746582 \xB0/LSB) 66.26404 \xB0", 66.26404, "\xC2\xB0", false},  // no such line
        {" V [Sens. ZSensor] (0.1 V/LSB) 2 V", 5000.0, "nm", true},                              // micrometres
        {" V (0.1 V/LSB) 3.5 V", 3.5, "V", false},
        {" V [Sens. Zscan] (0.1 V/LSB)", -1.0, "", false},  // only the number in parentheses
    };
    for (const Case& c : cases) {
        const ZScale scale = section_z_scale(c.line, soft);
        // Relative tolerance; the final case's -1 needs std::abs to keep the bound positive.
        EXPECT_NEAR(scale.value, c.value, std::abs(c.value) * 1e-12) << c.line;
        EXPECT_EQ(scale.unit, c.unit) << c.line;
        EXPECT_EQ(scale.length, c.length) << c.line;
    }
}

TEST_F(NewerDialect, FourByteSamplesLabelledTwoAreReadByTheirHighHalf) {
    NewerDialectScan scan;
    // Stored rows: {min, max}, {0x4000 high half, small low half only}.
    scan.images = {image(2, 2, {std::int32_t(0x80000000u), 0x7FFF0000, 0x40000000, 0x0000FFFF}, 4)};
    const std::string path = put("four.spm", scan);
    ASSERT_NE(convert(path), nullptr) << reporter.log;
    const TiffImage picture = read_tiff(path + ".TIF");
    ASSERT_TRUE(picture.opened);
    ASSERT_EQ(picture.width, 2u);
    ASSERT_EQ(picture.height, 2u);
    // The first stored row is the bottom row.
    EXPECT_EQ(grey_at(picture, 0, 1), grey_of_min);
    EXPECT_EQ(grey_at(picture, 1, 1), grey_of_max);
    EXPECT_EQ(grey_at(picture, 0, 0), grey_of_16384);
    EXPECT_EQ(grey_at(picture, 1, 0), grey_of_zero);
}

TEST_F(NewerDialect, ImagesOfEveryShapeSideBySideOrSplit) {
    NewerDialectScan scan;
    // The images lie side by side: 2 + 3 + 1 = 6 columns wide and as tall as the tallest, 3 lines.
    scan.images = {
        image(2, 3, {-32768, -32768, 0, 0, 32767, 32767}),  // 2 wide, 3 lines
        image(3, 1, {16384, 16384, 16384}),                 // 3 wide, 1 line
        image(1, 2, {-16384, 0}),                           // 1 wide, 2 lines
    };
    scan.images[0].note = "first note";
    const std::string path = put("three.spm", scan);
    const auto thumbnail = convert(path);
    ASSERT_NE(thumbnail, nullptr) << reporter.log;
    // The Z-Scale printed equals 7.237438 × 11.39026, the same product as the first case of the
    // z-scale test, and the size given is the first image's.
    EXPECT_NE(reporter.printed.find("three.spm: Z-Scale = 82.436301 \t Size: 2x3 3 images\n"), std::string::npos)
        << reporter.printed;

    const TiffImage picture = read_tiff(path + ".TIF");
    ASSERT_EQ(picture.width, 6u);
    ASSERT_EQ(picture.height, 3u);
    // Aligned at the top, first stored row at the bottom of each image,
    // black below the shorter ones.
    const std::uint8_t expected[3][6] = {
        {grey_of_max, grey_of_max, grey_of_16384, grey_of_16384, grey_of_16384, grey_of_zero},
        {grey_of_zero, grey_of_zero, 0, 0, 0, grey_of_minus_16384},
        {grey_of_min, grey_of_min, 0, 0, 0, 0},
    };
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 6; ++x) EXPECT_EQ(grey_at(picture, x, y), expected[y][x]) << x << "," << y;

    // The small layout is shown 1:1, centred in the thumbnail.
    auto thumb = [&](int row, int column) { return thumbnail->bytes[(row * 128 + column) * 4]; };
    // The 6 × 3 layout starts at column (128 - 6) / 2 = 61 and row (128 - 3) / 2 = 62, so (62, 61)
    // is its top-left max, (62, 66) is column 5's 0, and (63, 66) is its -16384 below.
    EXPECT_EQ(thumb(62, 61), grey_of_max);
    EXPECT_EQ(thumb(62, 66), grey_of_zero);
    EXPECT_EQ(thumb(63, 66), grey_of_minus_16384);
    EXPECT_EQ(thumb(0, 0), 0);

    // The scan info reports the first image's size, the image count, and double_image set for a
    // file of several images; the note comes back with a carriage return appended.
    EXPECT_EQ(info.samples_per_line, 2);
    EXPECT_EQ(info.number_of_lines, 3);
    EXPECT_EQ(info.image_count, 3);
    EXPECT_EQ(info.double_image, 1);
    EXPECT_EQ(info.note, "first note\r");
    EXPECT_NEAR(info.setpoint, 0.6134647, 1e-12);

    // With split, each image is written to its own file, numbered from 1, at its own size.
    ConversionSettings split;
    split.split = 1;
    ASSERT_NE(convert(path, split), nullptr);
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{2, 3}, {3, 1}, {1, 2}};
    for (int k = 0; k < 3; ++k) {
        const TiffImage part = read_tiff(path + "." + std::to_string(k + 1) + ".TIF");
        ASSERT_TRUE(part.opened) << k;
        EXPECT_EQ(part.width, sizes[k].first);
        EXPECT_EQ(part.height, sizes[k].second);
    }
    // The third image's stored first sample, -16384, is its bottom row at y = 1.
    EXPECT_EQ(grey_at(read_tiff(path + ".3.TIF"), 0, 1), grey_of_minus_16384);
}

TEST_F(NewerDialect, TheZRangeAppliesToLengthImagesOnly) {
    NewerDialectScan scan;
    std::vector<std::int32_t> ramp;
    // A ramp from -3000 to 3000 in steps of 400 (i = 15 gives 3000).
    for (int i = 0; i < 16; ++i) ramp.push_back(i * 400 - 3000);
    scan.images = {image(4, 4, ramp), image(4, 4, ramp)};
    // The second image becomes an amplitude in volts, so it is not a length image.
    scan.images[1].data_type = "Amplitude";
    scan.images[1].z_scale_line = "V [Sens. Amplitude] (0.0000381470 V/LSB) 0.8232117 V";
    const std::string path = put("pair.spm", scan);
    ConversionSettings settings;
    settings.split = 1;
    ASSERT_NE(convert(path, settings), nullptr);
    const std::string height = read_file(path + ".1.TIF"), amplitude = read_file(path + ".2.TIF");
    // Converting again with a Z range must change only the height file's bytes; the amplitude file
    // stays byte for byte the same.
    settings.z_range = 20.0;
    ASSERT_NE(convert(path, settings), nullptr);
    EXPECT_NE(read_file(path + ".1.TIF"), height);
    EXPECT_EQ(read_file(path + ".2.TIF"), amplitude);
}

TEST_F(NewerDialect, FilesWithoutAnImageAreRefused) {
    struct Case {
        const char* what;
        NewerDialectScan scan;
        std::string box;
    };
    // Each fixture breaks one thing: a force-list first line, data offsets moved 1 MiB (1 << 20)
    // past the end, zero samples per line, and 3 bytes a sample labelled.
    NewerDialectScan force;
    force.first_line = "\\*Force file list";
    force.images = {image(2, 2, {1, 2, 3, 4})};
    NewerDialectScan beyond;
    beyond.images = {image(2, 2, {1, 2, 3, 4})};
    beyond.offset_shift = 1 << 20;
    NewerDialectScan flat;
    flat.images = {image(2, 2, {1, 2, 3, 4})};
    flat.images[0].samples_per_line = 0;
    NewerDialectScan odd;
    odd.images = {image(2, 2, {1, 2, 3, 4})};
    odd.images[0].labelled_bytes = 3;
    const Case cases[] = {
        {"force curves", force, "WARNING: No image in file (force curves): %s. Skipping.\n"},
        {"data past the end", beyond, "WARNING: Image size exceeds file size: %s. Skipping.\n"},
        {"no samples per line", flat, "WARNING: Unrecognized file size: %s. Skipping.\n"},
        {"three bytes a sample", odd, "WARNING: Unrecognized file size: %s. Skipping.\n"},
    };
    for (const Case& c : cases) {
        // The reporter is reset each case, since exactly one box and one outcome are expected per
        // file.
        reporter = CapturingReporter();
        const std::string path = put("refused.spm", c.scan);
        EXPECT_EQ(convert(path), nullptr) << c.what;
        ASSERT_EQ(reporter.boxes.size(), 1u) << c.what;
        // The expected box is the warning text with the file's path substituted for %s.
        EXPECT_EQ(reporter.boxes[0], format_c(c.box.c_str(), path.c_str())) << c.what;
        // A refused file leaves no picture behind and is counted as skipped.
        EXPECT_FALSE(fs::exists(path + ".TIF")) << c.what;
        ASSERT_EQ(reporter.outcomes.size(), 1u);
        EXPECT_EQ(reporter.outcomes[0].second, FileOutcome::skipped);
    }
}

// ---- the recordings in the shared folder ----------------------------------

namespace {

// Expected facts for one shared recording: the height scale in nm (scan value times sensitivity),
// the second image's scale and unit, the header's setpoint and note, the square image's side, and
// acquisition details.
struct Recording {
    const char* name;
    double height_z_scale;  // nm
    double second_z_scale;
    const char* second_unit;
    double setpoint;
    const char* note;
    int side;
    // For the record: when, on what and how it was scanned.
    const char* date_iso;
    const char* description;
    double scan_angle;  // radians
};

const Recording recordings[] = {
    {"v4.32-height-amplitude-256.007", 7.237438 * 11.39026, 0.8232117, "V", 1.450574, "", 256, "2012-08-29T21:23:09",
     "Model", 0.0},
    {"v5.12-height-amplitude-512.001", 438.6572 * 12.95302, 0.2166748, "V", 0.6134647, "", 512, "2014-10-17T10:27:26",
     "Model D4", 0.0},
    {"v5.31-height-amplitude-512.003", 41.60368 * 7.0, 0.1715088, "V", 1.182935,
     "Sample: 20151104NM CuPc 25 glass room temperature\r", 512, "2016-06-22T11:43:26", "Model C3, phase kit", 0.0},
    {"v5.31-height-phase-256.007", 2.416955 * 8.661471, 66.26404, "\xC2\xB0", 1.183777, "FePc AT80307A 270A RT\r", 256,
     "2008-04-08T19:17:13", "Model C3, phase kit", 1.09956},
};

// Lets the test framework print a parameter by its file name in messages.
void PrintTo(const Recording& recording, std::ostream* out) { *out << recording.name; }

class RealRecordings : public ::testing::TestWithParam<Recording> {
protected:
    // Copies the recording into a temporary folder so the pictures written beside it stay out of
    // the shared folder.
    void SetUp() override {
        DOZARU_REQUIRE_REAL_SCANS();
        fs::copy_file(fs::path(real_scans_dir()) / GetParam().name, dir.path() / GetParam().name);
        path = dir.file(GetParam().name);
    }
    TempDir dir;
    std::string path;
};

}  // namespace

TEST_P(RealRecordings, ZScalesAndHeaderFacts) {
    const Recording& r = GetParam();
    const std::string bytes = read_file(path);
    ScanInfo info;
    // Parses the header, fills the scan info from it, then plans the images against the file's
    // actual size.
    const HeaderFacts facts = scan_header(bytes_of(bytes));
    note_header_info(facts, info);
    const ScanPlan plan = plan_scan(facts, static_cast<std::int64_t>(fs::file_size(path)), path);
    ASSERT_FALSE(plan.refusal);
    // Each recording holds two images: a height in nm and a second one that is not a length.
    ASSERT_EQ(plan.images.size(), 2u);
    EXPECT_NEAR(plan.images[0].z_scale, r.height_z_scale, r.height_z_scale * 1e-5);
    EXPECT_EQ(plan.images[0].z_unit, "nm");
    EXPECT_NEAR(plan.images[1].z_scale, r.second_z_scale, r.second_z_scale * 1e-5);
    EXPECT_EQ(plan.images[1].z_unit, r.second_unit);
    EXPECT_FALSE(plan.images[1].length_unit);
    // A clean plan has no notices.
    EXPECT_TRUE(plan.notices.empty());

    EXPECT_NEAR(info.z_scale, r.height_z_scale, r.height_z_scale * 1e-5);
    EXPECT_EQ(info.z_unit, "nm");
    EXPECT_TRUE(info.has_z_scale);
    EXPECT_NEAR(info.setpoint, r.setpoint, 1e-9);
    EXPECT_TRUE(info.has_setpoint);
    EXPECT_EQ(info.note, r.note);

    EXPECT_EQ(plan.acquisition.date_iso, r.date_iso);
    EXPECT_EQ(plan.acquisition.description, r.description);
    EXPECT_EQ(plan.acquisition.operating_mode, "Image");
    EXPECT_EQ(plan.acquisition.microscope_mode, "Tapping");
    EXPECT_EQ(plan.acquisition.scan_angle, r.scan_angle);
    // Every image of these recordings is a Main, Retrace line.
    for (const ImagePlan& image : plan.images) {
        EXPECT_EQ(image.scan_line, "Main");
        EXPECT_EQ(image.line_direction, "Retrace");
    }
}

TEST_P(RealRecordings, TheZRangeChangesTheHeightImageOnly) {
    const Recording& r = GetParam();
    // Runs the command line with a program name in front and the file last, each run with its own
    // reporter, info and state; it expects a result and no boxes, and returns what was printed.
    auto run = [&](std::vector<std::string> words) {
        words.insert(words.begin(), "dozaru-convert");
        words.push_back(path);
        CapturingReporter reporter;
        ScanInfo info;
        EngineState state;
        EXPECT_NE(run_conversion(OptionList{words}, info, reporter, state), nullptr);
        EXPECT_TRUE(reporter.boxes.empty()) << reporter.log;
        return reporter.printed;
    };
    const std::string plain = run({"-split"});
    EXPECT_EQ(plain.find("Couldn't find z-scale"), std::string::npos);
    // The summary's %f formatting of the height scale and its side must match what the program
    // printed.
    EXPECT_NE(plain.find(format_c("%s: Z-Scale = %f \t Size: %dx%d Double image\n", path.c_str(), r.height_z_scale,
                                  r.side, r.side)),
              std::string::npos)
        << plain;
    const std::string height = read_file(path + ".1.TIF"), second = read_file(path + ".2.TIF");
    // Only the height picture depends on the Z range; the second image's file must not change.
    run({"-split", "-zrange=50"});
    EXPECT_NE(read_file(path + ".1.TIF"), height);
    EXPECT_EQ(read_file(path + ".2.TIF"), second);
}

// Names the instances file0, file1 and so on, by their index in recordings.
INSTANTIATE_TEST_SUITE_P(Recordings, RealRecordings, ::testing::ValuesIn(recordings),
                         [](const auto& info) { return std::string("file") + std::to_string(info.index); });

// A file too large to be read whole is read a row at a time; for any layout
// its pictures and thumbnail must be those made from the file in memory.
TEST_F(NewerDialect, RowsReadFromTheFileMakeThePicturesOfMemory) {
    NewerDialectScan uneven;
    std::vector<std::int32_t> a, b, c;
    // Sample values stepping by 977 and wrapping through the full 16-bit range.
    for (int i = 0; i < 40 * 30; ++i) a.push_back((i * 977) % 65536 - 32768);
    // The unsigned product wraps modulo 2^32, filling the 4-byte image with values across its
    // whole range.
    for (int i = 0; i < 25 * 12; ++i) b.push_back(static_cast<std::int32_t>((i * 2654435761u) & 0xFFFFFFFFu));
    for (int i = 0; i < 9 * 41; ++i) c.push_back(i * 50 - 9000);
    uneven.images = {image(40, 30, a), image(25, 12, b, 4), image(9, 41, c)};
    uneven.images[1].z_scale_line = "V [Sens. Amplitude] (0.0000381470 V/LSB) 0.8232117 V";
    std::string cut = uneven.bytes();
    // Drops the last 500 bytes, so the third image is cut short and the row reader must cope with
    // a truncated file.
    cut.resize(cut.size() - 500);  // the last image's last rows are missing
    fixtures::write_bytes(dir.file("uneven.spm"), cut);
    fixtures::ScanFile old;
    // An old-layout file of two 256-square images is compared as well.
    old.header_lines = fixtures::standard_header(2048, 256, 2, 20.0);
    old.padded_header_length = 2048;
    old.images = {fixtures::smooth_surface(256, 1), fixtures::smooth_surface(256, 2)};
    fixtures::write_bytes(dir.file("pair.001"), old.bytes());

    for (const char* name : {"uneven.spm", "pair.001"}) {
        // Both layouts are checked, side by side and split, with compression and a Z range set, so
        // each output path is exercised.
        for (int split : {0, 1}) {
            ConversionSettings settings;
            settings.split = split;
            settings.compress = 1;
            settings.z_range = 7.0;
            const std::string path = dir.file(name);
            auto whole = convert(path, settings);
            const std::string log = reporter.printed;
            std::map<std::string, std::string> files;
            // Collects every picture the in-memory run wrote, then deletes them so the file run's
            // outputs are fresh rather than leftovers.
            for (const auto& entry : fs::directory_iterator(dir.path()))
                if (entry.path().string().ends_with(".TIF")) files[entry.path().string()] = read_file(entry.path());
            for (const auto& [file, bytes] : files) fs::remove(file);

            // Read from the file a row at a time instead of whole.
            EngineState from_file;
            // A whole-file limit of 0 forces reading row by row.
            from_file.limits.whole_file_limit = 0;
            reporter = CapturingReporter();
            auto rows = convert_scan_file(path, settings, true, info, reporter, from_file);
            ASSERT_NE(whole, nullptr);
            ASSERT_NE(rows, nullptr);
            // Thumbnail, printed text and every picture file must match byte for byte.
            EXPECT_EQ(whole->bytes, rows->bytes) << name << " split " << split;
            EXPECT_EQ(reporter.printed, log);
            for (const auto& [file, bytes] : files) {
                EXPECT_TRUE(read_file(file) == bytes) << file;
                // Deleted again so the next iteration's directory scan finds only its own outputs.
                fs::remove(file);
            }
            // Cleared so the next iteration's log starts empty.
            reporter = CapturingReporter();
        }
    }
}

// -channel keeps the images it names (a channel in any case, or a position
// from 1) in file order, laid out and numbered as if the file held only
// them; a file with none of them is passed over with a lesser warning.
TEST_F(NewerDialect, ChosenChannelsAsIfTheFileHeldOnlyThem) {
    NewerDialectScan scan;
    scan.images = {
        image(2, 3, {-32768, -32768, 0, 0, 32767, 32767}),
        image(3, 1, {16384, 16384, 16384}),
        image(1, 2, {-16384, 0}),
    };
    scan.images[0].data_type = "Height";
    scan.images[1].data_type = "Amplitude";
    scan.images[2].data_type = "Phase";
    const std::string path = put("three.spm", scan);

    // Names match in any case, but the kept images follow file order, not the order named: height
    // then phase, 2 + 1 = 3 wide, reported as a double image.
    ASSERT_NE(convert(path, {.channels = {"phase", "HEIGHT"}}), nullptr) << reporter.log;
    EXPECT_NE(reporter.printed.find("Size: 2x3 Double image\n"), std::string::npos) << reporter.printed;
    const TiffImage picture = read_tiff(path + ".TIF");
    ASSERT_EQ(picture.width, 3u);
    ASSERT_EQ(picture.height, 3u);
    // The first two columns are the height image, with its stored row 0 at the bottom; the third
    // is the phase, with black under its two lines.
    const std::uint8_t expected[3][3] = {{grey_of_max, grey_of_max, grey_of_zero},
                                         {grey_of_zero, grey_of_zero, grey_of_minus_16384},
                                         {grey_of_min, grey_of_min, 0}};
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 3; ++x) EXPECT_EQ(grey_at(picture, x, y), expected[y][x]) << x << "," << y;

    // By position, split: numbered 1 and 2 as the two images they are.
    ASSERT_NE(convert(path, {.split = 1, .channels = {"3", "2"}}), nullptr);
    EXPECT_EQ(read_tiff(path + ".1.TIF").width, 3u);
    EXPECT_EQ(read_tiff(path + ".2.TIF").width, 1u);
    EXPECT_FALSE(std::filesystem::exists(path + ".3.TIF"));

    // One image left: a picture of its own.
    ASSERT_NE(convert(path, {.split = 1, .channels = {"amplitude"}}), nullptr);
    EXPECT_EQ(read_tiff(path + ".TIF").width, 3u);
    EXPECT_EQ(read_tiff(path + ".TIF").height, 1u);

    // A name that chooses nothing is told, the others still convert.
    reporter = CapturingReporter{};
    ASSERT_NE(convert(path, {.channels = {"height", "foo", "9"}}), nullptr);
    // Each name that matches nothing is warned about, in the order given, directly before the
    // Z-Scale summary, and the file is still counted as converted.
    EXPECT_EQ(reporter.printed.substr(reporter.printed.find("WARNING")),
              "WARNING: No channel 'foo' in file: " + path + "\nWARNING: No channel '9' in file: " + path + "\n" +
                  reporter.printed.substr(reporter.printed.find(path + ": Z-Scale")))
        << reporter.printed;
    EXPECT_EQ(reporter.outcomes.back().second, FileOutcome::converted);

    reporter = CapturingReporter{};
    // When nothing matches, the file is passed over with no box.
    EXPECT_EQ(convert(path, {.channels = {"Deflection", "4"}}), nullptr);
    EXPECT_NE(reporter.printed.find("WARNING: No image of the chosen channels in file: " + path + ". Skipping.\n"),
              std::string::npos)
        << reporter.printed;
    EXPECT_TRUE(reporter.boxes.empty());
    ASSERT_EQ(reporter.outcomes.size(), 1u);
    EXPECT_EQ(reporter.outcomes[0].second, FileOutcome::passed_over);

    // A file of the old layout names no channels: positions choose.
    fixtures::ScanFile old;
    old.header_lines = fixtures::standard_header(8192, 4, 2, 150.0);
    old.padded_header_length = 8192;
    old.images = {fixtures::smooth_surface(4, 1), fixtures::smooth_surface(4, 2)};
    const std::string pair = put("pair.001", old.bytes());
    // An old-layout file has no channel names, so only a position can choose; "2" picks the second
    // image, whose first stored sample is at the bottom row (y = 3).
    ASSERT_NE(convert(pair, {.channels = {"2"}}), nullptr);
    const TiffImage second = read_tiff(pair + ".TIF");
    EXPECT_EQ(second.width, 4u);
    EXPECT_EQ(second.at(0, 3)[0], default_grey(old.images[1][0]));
    // A name cannot match in an old-layout file, so nothing is converted.
    EXPECT_EQ(convert(pair, {.channels = {"Height"}}), nullptr);
}
