// The header scan, and headers that lie: sizes that overflow, offsets past
// 2 GiB, scales that are not numbers, headers without end. The plan must
// refuse or correct each one with its text, never overflow, clamp or run out
// of memory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "run/scan_file.h"
#include "scan/scan_plan.h"
#include "test_support.h"

using namespace dozaru;
using namespace dozaru::test;

namespace {

// A header of the newer dialect: sections of (offset, length, bytes per
// pixel, samples per line, lines), then any further lines.
struct Section {
    std::string offset, length, bytes_per_pixel, samples, lines;
    std::string z_scale = "V [Sens. Zscan] (0.006713765 V/LSB) 7.237438 V";
};

std::string newer_header(const std::vector<Section>& sections, const std::vector<std::string>& extra = {}) {
    std::string text = "\\*File list\r\n\\Data length: 900000\r\n\\Scan Size: 2 2 ~m\r\n\\@Sens. Zscan: V 11.39026 nm/V\r\n";
    for (const std::string& line : extra) text += line + "\r\n";
    for (const Section& s : sections) {
        text += "\\*Ciao image list\r\n\\Data offset: " + s.offset + "\r\n\\Data length: " + s.length +
                "\r\n\\Bytes/pixel: " + s.bytes_per_pixel + "\r\n\\Samps/line: " + s.samples +
                "\r\n\\Number of lines: " + s.lines + "\r\n\\@2:Z scale: " + s.z_scale + "\r\n";
    }
    return text + "\\*File list end\r\n";
}

struct PlanCase {
    const char* what;
    std::string header;
    std::int64_t file_size;
    std::optional<Failure> refusal;
    std::vector<NoticeKind> notices;
};

ScanPlan plan_of(const std::string& header, std::int64_t file_size) {
    return plan_scan(scan_header(bytes_of(header)), file_size, "x");
}

std::vector<NoticeKind> kinds(const ScanPlan& plan) {
    std::vector<NoticeKind> out;
    for (const Notice& notice : plan.notices) out.push_back(notice.kind);
    return out;
}

}  // namespace

TEST(HostilePlans, RefusedWithTheirTextNeverOverflowed) {
    const std::int64_t gib = std::int64_t{1} << 30;
    std::vector<Section> many(65, Section{"4096", "8", "2", "2", "2"});
    std::vector<std::string> names;
    for (int i = 0; i < 4100; ++i) names.push_back("\\@Name " + std::to_string(i) + ": V 1 nm/V");
    const PlanCase cases[] = {
        {"two sections whose sizes overflow a sum",
         newer_header({{"4096", "-1", "4", "1073741823", "2147483647"}, {"4096", "-1", "4", "1073741823", "2147483647"}}),
         1 << 20, Failure::image_exceeds_file, {}},
        {"four-byte samples past 64 bits", newer_header({{"4096", "-1", "4", "2147483647", "2147483647"}}), 1 << 20,
         Failure::unrecognized_size, {}},
        {"two-byte samples the file cannot back", newer_header({{"4096", "-1", "2", "1073741823", "2147483647"}}),
         1 << 20, Failure::image_exceeds_file, {}},
        {"an offset past 64 bits", newer_header({{"99999999999999999999", "8", "2", "2", "2"}}), 1 << 20,
         Failure::unrecognized_size, {}},
        {"a length past 64 bits", newer_header({{"4096", "99999999999999999999", "2", "2", "2"}}), 1 << 20,
         Failure::unrecognized_size, {}},
        {"an offset past the file's end", newer_header({{std::to_string(3 * gib), "8", "2", "2", "2"}}), 2 * gib,
         Failure::image_exceeds_file, {}},
        {"sums past the file", newer_header({{"4096", "-1", "2", "4096", "4096"}, {"4096", "-1", "2", "4096", "4096"}}),
         4096 + 4096 * 4096, Failure::image_exceeds_file, {}},
        {"more than 64 sections", newer_header(many), 1 << 20, Failure::unrecognized_size, {}},
        {"zero samples per line", newer_header({{"4096", "8", "2", "0", "2"}}), 1 << 20, Failure::unrecognized_size, {}},
        {"negative lines", newer_header({{"4096", "8", "2", "2", "-5"}}), 1 << 20, Failure::unrecognized_size, {}},
        {"a negative length", newer_header({{"4096", "-8", "2", "2", "2"}}), 1 << 20, Failure::unrecognized_size, {}},
        {"an offset past 2 GiB is kept exactly", newer_header({{std::to_string(2 * gib + 4096), "8", "2", "2", "2"}}),
         2 * gib + 8192, std::nullopt, {}},
        {"more than 4096 sensitivity names", newer_header({{"4096", "8", "2", "2", "2"}}, names), 1 << 20,
         std::nullopt, {NoticeKind::too_many_sensitivities}},
        {"an old image length past 64 bits", "\\Data length: 40960\n\\Data length: 99999999999999999999\n", 1 << 20,
         Failure::unrecognized_size, {}},
        {"an honest old image of 32768 x 32768", "\\Z scale: 5\n\\Data length: 40960\n\\Data length: 2147483648\n",
         40960 + 2 * gib, std::nullopt, {}},
        {"an old image length that is no square", "\\Z scale: 5\n\\Data length: 40960\n\\Data length: 2147483650\n",
         40960 + 2 * gib, Failure::unrecognized_size, {}},
        {"an old image of the largest side, far larger than the file",
         "\\Z scale: 5\n\\Data length: 40960\n\\Data length: 9223372028264841218\n", 1 << 20,
         Failure::image_exceeds_file, {}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ScanPlan plan = plan_of(c.header, c.file_size);
        EXPECT_EQ(plan.refusal, c.refusal);
        EXPECT_EQ(kinds(plan), c.notices);
    }
    EXPECT_EQ(plan_of(cases[11].header, cases[11].file_size).images.at(0).data_offset, 2 * gib + 4096);
    const ScanPlan honest = plan_of(cases[14].header, cases[14].file_size);
    ASSERT_EQ(honest.images.size(), 1u);
    EXPECT_EQ(honest.images[0].samples_per_line, 32768);
    EXPECT_EQ(honest.images[0].sample_bytes(), 2 * gib);
}

// A Z scale, a sensitivity or their product that is not a finite, non-zero
// number is taken as none, with the lesser warning that says so.
TEST(HostilePlans, UnusableZScalesAreNone) {
    struct Case {
        const char* what;
        std::string header;
        double z_scale;  // of the first image; -1: none
    };
    auto with_z = [](const std::string& line, const std::string& sensitivity = "\\@Sens. Zscan: V 11.39026 nm/V") {
        Section s{"4096", "8", "2", "2", "2", line};
        std::string header = newer_header({s});
        header.replace(header.find("\\@Sens. Zscan: V 11.39026 nm/V"), 30, sensitivity);
        return header;
    };
    const Case cases[] = {
        {"infinite hard value", with_z("V [Sens. Zscan] (0.0067 V/LSB) 1e400 V"), -1},
        {"zero hard value", with_z("V [Sens. Zscan] (0.0067 V/LSB) 0 V"), -1},
        {"a sensitivity whose product overflows", with_z("V [Sens. Zscan] (0.0067 V/LSB) 1e10 V",
                                                         "\\@Sens. Zscan: V 1e308 nm/V"),
         -1},
        {"usable", with_z("V [Sens. Zscan] (0.0067 V/LSB) 2 V"), 2 * 11.39026},
        {"old file, not a number", "\\Z scale: nan\n\\Data length: 64\n\\Data length: 8\n", -1},
        {"old file, infinite", "\\Z scale: 1e400\n\\Data length: 64\n\\Data length: 8\n", -1},
        {"old file, usable", "\\Z scale: 5\n\\Data length: 64\n\\Data length: 8\n", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScanPlan plan = plan_scan(scan_header(bytes_of(c.header)), 1 << 20, "x");
        const ScanInfo& info = plan.header_info;
        ASSERT_FALSE(plan.refusal);
        EXPECT_NEAR(plan.images.at(0).z_scale, c.z_scale, 1e-9);
        const bool warned = kinds(plan) == std::vector<NoticeKind>{NoticeKind::no_z_scale};
        EXPECT_EQ(warned, c.z_scale == -1);
        if (c.z_scale == -1) {
            EXPECT_FALSE(info.has_z_scale && !std::isfinite(info.z_scale)) << "the info panel never shows inf";
        }
    }
}

// A file with no header length is scanned no further than a megabyte, so it
// is refused at once whatever its size. The file is sparse: 8 GiB of nothing.
TEST(HostilePlans, AHeaderWithoutEndIsRefusedAtOnce) {
    TempDir dir;
    const std::string path = dir.file("endless.001");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const std::string start = "\\Z scale: 5\n";
    ASSERT_EQ(write(fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
    if (ftruncate(fd, std::int64_t{8} << 30) != 0) {
        close(fd);
        GTEST_SKIP() << "the file system holds no sparse file of 8 GiB";
    }
    close(fd);
    CapturingReporter reporter;
    ScanInfo info;
    const auto began = std::chrono::steady_clock::now();
    FileReport report;
    EXPECT_EQ(open_scan(path, {}, false, nullptr, {}, info, report), nullptr);
    deliver(report, reporter);
    // Far from the half minute a scan of the whole file took; a busy machine
    // still does a megabyte in well under this.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    EXPECT_EQ(reporter.boxes, std::vector<std::string>{"WARNING: Couldn't find image size in file: " + path + ". Skipping.\n"});
}

// An image stored past 2 GiB is read from where it is: its picture is its
// own samples, not those at 2 GiB - 1. The file is sparse.
TEST(HostilePlans, AnImagePast2GiBIsReadWhereItIs) {
    TempDir dir;
    const std::string path = dir.file("far.spm");
    const std::int64_t offset = (std::int64_t{2} << 30) + 4096;
    fixtures::NewerDialectScan scan;
    fixtures::SectionImage near_image, far_image;
    near_image.samples_per_line = far_image.samples_per_line = 2;
    near_image.lines = far_image.lines = 2;
    near_image.samples = {0, 0, 0, 0};
    far_image.samples = {-32768, 32767, -32768, 32767};
    scan.images = {near_image, far_image};
    std::string bytes = scan.bytes();
    // The second image's offset moves past 2 GiB; its samples go there.
    const std::string old_offset = "\\Data offset: " + std::to_string(scan.header_length + 8) + "\r\n";
    const std::string new_offset = "\\Data offset: " + std::to_string(offset) + "\r\n";
    const std::size_t at = bytes.find(old_offset);
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, old_offset.size(), new_offset);
    const std::string far_samples = bytes.substr(bytes.size() - 8);
    bytes.resize(scan.header_length + 8);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    if (pwrite(fd, far_samples.data(), far_samples.size(), offset) != static_cast<ssize_t>(far_samples.size())) {
        close(fd);
        GTEST_SKIP() << "the file system holds no sparse file past 2 GiB";
    }
    close(fd);
    CapturingReporter reporter;
    ScanInfo info;
    EngineState state;
    convert_scan_file(path, ConversionSettings{.split = 1}, false, info, reporter, state);
    EXPECT_TRUE(reporter.boxes.empty()) << reporter.log;
    const TiffImage second = read_tiff(path + ".2.TIF");
    ASSERT_TRUE(second.opened);
    EXPECT_EQ(second.at(0, 0)[0], 0);
    EXPECT_EQ(second.at(1, 0)[0], 255);
}

// ---- header scan -------------------------------------------------------------

namespace {

struct HeaderCase {
    const char* what;
    std::string text;
    double z_scale;
    std::int32_t header_length, image_length;
    bool two_images;
};

}  // namespace

TEST(HeaderScan, KeysAndTheirValues) {
    const std::string long_piece(1022, 'x');
    const HeaderCase cases[] = {
        {"upper-case key", "\\Z Scale: 5\n", 5, -1, -1, false},
        {"lower-case key", "\\z scale: 5\n", 5, -1, -1, false},
        {"blank before the key", " \\z scale: 5\n", -1, -1, -1, false},
        {"height key first", "\\z scale height: 3\n", 3, -1, -1, false},
        {"last value wins", "\\z scale: 1\n\\z scale: 4\n", 4, -1, -1, false},
        {"data lengths by order", "\\data length: 100\n\\Data length: 8\n\\data length: 7\n", -1, 100, 8, true},
        {"CR LF", "\\Z scale: 1.5\r\n\\Data length: 9\r\n", 1.5, 9, -1, false},
        {"1022 bytes then LF is one line", long_piece + "\n\\z scale: 9\n", 9, -1, -1, false},
        {"a piece of a longer line is tested too", long_piece + "\\z scale: 9\n", 9, -1, -1, false},
        {"1021 bytes then the key is one line", std::string(1021, 'x') + "\\z scale: 9\n", -1, -1, -1, false},
        // A Z scale of 0 would make a flat picture: it counts as none.
        {"NUL ends a line", std::string("\\z scale:\0 7\n", 13), -1, -1, -1, false},
        {"no line feed at all", "\\z scale: 6", 6, -1, -1, false},
        {"lone CR is no line end", "\\z scale: 6\r\\z scale: 8\n", 6, -1, -1, false},
        {"stops once past the header length", "\\data length: 5\n\\z scale: 3\n", -1, 5, -1, false},
        {"the stopping line is tested", "\\z scale: 3\n\\data length: 20\n", 3, 20, -1, false},
    };
    for (const auto& c : cases) {
        ScanInfo info;
        const HeaderFacts facts = scan_header(bytes_of(c.text));
        note_header_info(facts, info);
        EXPECT_EQ(facts.z_scale, c.z_scale) << c.what;
        EXPECT_EQ(facts.header_length, c.header_length) << c.what;
        EXPECT_EQ(facts.image_length, c.image_length) << c.what;
        EXPECT_EQ(facts.two_images, c.two_images) << c.what;
    }
}

TEST(HeaderScan, ShownFactsKeepTheirCarriageReturn) {
    std::string text = "\\Scan size: \t 5000 nm\r\n\\Note:  hello\r\n\\Setpoint: 250\r\n\\Scan rate: 1.5\r\n";
    ScanInfo info;
    const HeaderFacts facts = scan_header(bytes_of(text));
    note_header_info(facts, info);
    EXPECT_EQ(info.scan_size, "5000 nm\r");
    EXPECT_EQ(info.note, "hello\r");
    EXPECT_DOUBLE_EQ(info.setpoint, 0.25);
    EXPECT_EQ(info.scan_rate, 1.5);
    EXPECT_EQ(facts.consumed, static_cast<std::int64_t>(text.size()));
}

// The first line decides the dialect: any "\*... list" but a force-curve
// file's opens the newer one.
TEST(HeaderScan, FirstLinesThatOpenAFileList) {
    struct Case {
        std::string first_line;
        bool file_list, force_file;
    } cases[] = {
        {"\\*File list\r", true, false},
        {"\\*EC File list\r", true, false},
        {"\\*ec file LIST", true, false},
        {"\\*NCAFM file list  \r", true, false},
        {"\\*Force file list\r", false, true},
        {"\\*File list end", true, false},  // as the older rule read it
        {"\\*Checklist", false, false},
        {"\\*", false, false},
        {" \\*EC File list", false, false},
        {"\\Version: 0x05150107 list", false, false},
    };
    for (const Case& c : cases) {
        const HeaderFacts facts = scan_header(bytes_of(c.first_line + "\n\\Version: 0x05150107\n"));
        EXPECT_EQ(facts.file_list, c.file_list) << c.first_line;
        EXPECT_EQ(facts.force_file, c.force_file) << c.first_line;
        // The record's dialect: that of the header, a force-curve file's too.
        EXPECT_EQ(plan_scan(facts, 1000, "x").file_list, c.file_list || c.force_file) << c.first_line;
    }
    // An electrochemistry recording is planned as any other of the dialect.
    const Section image{"2048", "32", "2", "4", "4"};
    const ScanPlan plan = plan_of("\\*EC File list\r\n" + newer_header({image}).substr(13), 4096);
    EXPECT_FALSE(plan.refusal);
    ASSERT_EQ(plan.images.size(), 1u);
    EXPECT_EQ(plan.images[0].data_offset, 2048);
    EXPECT_TRUE(plan.notices.empty());
}

TEST(HeaderScan, DateLinesAsIso8601) {
    struct Case {
        const char* written;
        std::optional<std::string> iso;
    } cases[] = {
        {"07:17:13 PM Tue Apr 08 2008", "2008-04-08T19:17:13"},
        {"10:27:26 AM Fri Oct 17 2014\r", "2014-10-17T10:27:26"},
        {"12:05:00 AM Mon Jan 01 2024", "2024-01-01T00:05:00"},
        {"12:05:00 PM Mon Jan 01 2024", "2024-01-01T12:05:00"},
        {"9:03:07 pm thursday february 29 2024", "2024-02-29T21:03:07"},
        {"23:59:59 Dec 31 1999", "1999-12-31T23:59:59"},
        {"13:00:00 PM Tue Apr 08 2008", std::nullopt},
        {"24:00:00 Tue Apr 08 2008", std::nullopt},
        {"07:60:13 PM Tue Apr 08 2008", std::nullopt},
        {"07:17:13 PM Thu Feb 29 2007", std::nullopt},  // no such day
        {"07:17:13 PM Tue Apr 31 2008", std::nullopt},
        {"07:17:13 PM Tue Apr 08 08", std::nullopt},
        {"07:17:13 PM Tue Apr 08 2008 UTC", std::nullopt},
        {"07:17 PM Tue Apr 08 2008", std::nullopt},
        {"2008-04-08 19:17:13", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(iso_date_time(c.written), c.iso) << c.written;
}

TEST(HeaderScan, AcquisitionFactsForTheRecord) {
    const std::string header =
        "\\*File list\r\n\\Version: 0x05310001\r\n\\Date: \r\n\\Date: 11:43:26 AM Wed Jun 22 2016\r\n"
        "\\Date: 01:00:00 AM Thu Jun 23 2016\r\n\\Data length: 4096\r\n\\*Equipment list\r\n"
        "\\Description: Model C3, phase kit  \r\n\\Microscope: Model C  \r\n\\*Ciao scan list\r\n"
        "\\Operating mode: Image\r\n\\Rotate Ang.: 1.09956\r\n"
        "\\@MicroscopeList: S [TMMode] \"Tapping\"\r\n\\@Sens. Zscan: V 11.39026 nm/V\r\n"
        "\\*Ciao image list\r\n\\Data offset: 4096\r\n\\Samps/line: 2\r\n\\Number of lines: 2\r\n"
        "\\Scan line: Main\r\n\\Line direction: Retrace\r\n\\@2:Z scale: V [Sens. Zscan] (0.1 V/LSB) 2 V\r\n"
        "\\*Ciao image list\r\n\\Data offset: 4104\r\n\\Samps/line: 2\r\n\\Number of lines: 2\r\n"
        "\\Scan line shift: 4\r\n\\Line direction: Trace\r\n\\@2:Z scale: V [Sens. Zscan] (0.1 V/LSB) 2 V\r\n\\*File list end\r\n";
    const HeaderFacts facts = scan_header(bytes_of(header));
    const AcquisitionFacts& facts_of = facts.acquisition;
    EXPECT_EQ(facts_of.date, "11:43:26 AM Wed Jun 22 2016");  // the first that says anything
    EXPECT_EQ(facts_of.date_iso, "2016-06-22T11:43:26");
    EXPECT_EQ(facts_of.description, "Model C3, phase kit");
    EXPECT_EQ(facts_of.microscope, "Model C");
    EXPECT_EQ(facts_of.operating_mode, "Image");
    EXPECT_EQ(facts_of.microscope_mode, "Tapping");
    EXPECT_EQ(facts_of.scan_angle, 1.09956);
    const ScanPlan plan = plan_scan(facts, 4112, "x");
    ASSERT_FALSE(plan.refusal);
    ASSERT_EQ(plan.images.size(), 2u);
    EXPECT_EQ(plan.images[0].scan_line, "Main");
    EXPECT_EQ(plan.images[0].line_direction, "Retrace");
    EXPECT_EQ(plan.images[1].scan_line, "");
    EXPECT_EQ(plan.images[1].line_direction, "Trace");
    EXPECT_EQ(plan.acquisition.date_iso, facts_of.date_iso);
    // The sensitivity beside the mode still scales: 2 V at 11.39026 nm/V.
    EXPECT_DOUBLE_EQ(plan.images[0].z_scale, 2 * 11.39026);

    // An angle that is no number is none, not 0; the old layout takes each
    // image's scan line from its section.
    const HeaderFacts odd = scan_header(bytes_of(
        "\\*File list\n\\Data length: 8192\n\\Rotate Ang.: n/a\n\\*Ciao image list\n\\Data length: 131072\n"
        "\\Line direction: Retrace\n\\*Ciao image list\n\\Data length: 131072\n\\Line direction: Trace\n"));
    EXPECT_FALSE(odd.acquisition.scan_angle);
    const ScanPlan pair = plan_scan(odd, 8192 + 2 * 131072, "x");
    ASSERT_EQ(pair.images.size(), 2u);
    EXPECT_EQ(pair.images[0].line_direction, "Retrace");
    EXPECT_EQ(pair.images[1].line_direction, "Trace");
}
