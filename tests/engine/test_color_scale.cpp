// The colour scale's ends asked for: "-zrange=LOW:HIGH" for every channel or
// per channel, and "-autorange=shared" over the files of a run; the picture,
// the record and the 16-bit PNG must all state the same ends.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/numbers.h"
#include "png_reading.h"
#include "run/options.h"
#include "run/run.h"
#include "test_support.h"
#include "tiff_reading.h"

using namespace dozaru;
using namespace dozaru::test;
using json = nlohmann::json;

namespace {

struct Converted {
    std::string printed;
    json record;
};

Converted convert_words(std::vector<std::string> words) {
    words.insert(words.begin(), "dozaru.exe");
    CapturingReporter reporter;
    ScanInfo info;
    EngineState state;
    run_conversion(OptionList{words}, info, reporter, state);
    return {reporter.log, {}};
}

json record_of(const std::string& path) { return json::parse(read_file(path + ".json")); }

std::uint8_t grey(const TiffImage& picture, std::uint32_t x, std::uint32_t y) { return picture.at(x, y)[0]; }

}  // namespace

TEST(ZLimits, ReadAsLowHighPerChannel) {
    struct Case {
        const char* text;
        std::vector<ZLimits> limits;  // none: refused
    };
    const Case cases[] = {
        {"0:20", {{"", 0.0, 20.0}}},
        {"-5:-1.5", {{"", -5.0, -1.5}}},
        {"Height:0:20,Phase:-5:5", {{"Height", 0.0, 20.0}, {"Phase", -5.0, 5.0}}},
        {"0:1,Phase:-5:5", {{"", 0.0, 1.0}, {"Phase", -5.0, 5.0}}},
        {"Amplitude Error:1e-3:2e-3", {{"Amplitude Error", 1e-3, 2e-3}}},
        {"20:0", {}},
        {"5:5", {}},
        {"0:", {}},
        {":20", {}},
        {"0:20,", {}},
        {"Height:0:20,height:1:2", {}},
        {"0:1,2:3", {}},
        {"a:b", {}},
        {"0:inf", {}},
        {"0:1e999", {}},
        {":0:20", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<std::vector<ZLimits>> read = read_z_limits(c.text);
        if (c.limits.empty()) {
            EXPECT_FALSE(read.has_value());
            EXPECT_NE(check_option_value(std::string("-zrange=") + c.text), std::nullopt);
        } else {
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(*read, c.limits);
            EXPECT_EQ(check_option_value(std::string("-zrange=") + c.text), std::nullopt);
        }
    }
    EXPECT_EQ(check_option_value("-zrange=20:0"),
              "invalid value '20:0' for '-zrange': expected LOW:HIGH with LOW below HIGH, or NAME:LOW:HIGH for a "
              "channel, several separated by commas, each channel once");
    // The plain number keeps its rule and its message.
    EXPECT_EQ(check_option_value("-zrange=0"),
              "invalid value '0' for '-zrange': expected a number above 0, or -1 for none");
    EXPECT_EQ(check_option_value("-scars=0"), "invalid value '0' for '-scars': expected a number above 0");
    EXPECT_EQ(check_option_value("-scars=2.5"), std::nullopt);
    EXPECT_EQ(check_option_value("-autorange=shared"), std::nullopt);
    EXPECT_NE(check_option_value("-autorange=sharedx"), std::nullopt);
}

// The tiny scan: Z scale 2 nm, samples 0, 9000 (bottom row), 18000, 32767
// (top row), that is 0, 0.2747, 0.5493 and 0.99997 nm.
TEST(ZLimits, TheEndsAskedAreThePicturesTheRecordsAndThePngs) {
    struct Case {
        const char* word;
        bool applies;
    };
    const Case cases[] = {
        {"-zrange=0:0.5", true},
        {"-zrange=Phase:-1:1,0:0.5", true},
        {"-zrange=Phase:0:0.5", false},  // the tiny scan's image has no channel name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        TempDir dir;
        const std::string path = dir.file("tiny.001");
        ASSERT_TRUE(fixtures::write_bytes(path, tiny_scan().bytes()));
        const Converted run = convert_words({c.word, "-json", "-gray16", "-autorange", path});
        const json scale = record_of(path)["images"][0]["color_scale"];
        const TiffImage picture = read_tiff(path + ".TIF");
        if (!c.applies) {
            EXPECT_FALSE(scale.contains("from"));
            EXPECT_EQ(record_of(path)["images"][0]["corrections"][0]["step"], "autorange");
            continue;
        }
        EXPECT_EQ(scale["low"], 0.0);
        EXPECT_EQ(scale["high"], 0.5);
        EXPECT_EQ(scale["from"], "zrange");
        // The range asked takes the auto range's place.
        EXPECT_EQ(record_of(path)["images"][0]["corrections"], json::array());
        EXPECT_EQ(grey(picture, 0, 1), 0);
        EXPECT_EQ(grey(picture, 1, 1), 140);  // 9000 of 16384 units: floor(35999 / 65535 * 255)
        EXPECT_EQ(grey(picture, 0, 0), 255);  // beyond the high end: its colour
        EXPECT_EQ(grey(picture, 1, 0), 255);
        const Decoded png = decode_png(read_file(path + ".gray16.png"), PngAs::stored);
        EXPECT_EQ(png.texts.at("Gwy::ZMin"), "0");
        EXPECT_EQ(png.texts.at("Gwy::ZMax"), "5e-10");
        EXPECT_EQ(png.level(0, 1), 0);
        EXPECT_EQ(png.level(1, 1), 35999);
        EXPECT_EQ(png.level(0, 0), 65535);
    }
}

TEST(ZLimits, ANumberEndsThemAndABadValueIsIgnoredWithAWarning) {
    TempDir dir;
    const std::string path = dir.file("tiny.001");
    ASSERT_TRUE(fixtures::write_bytes(path, tiny_scan().bytes()));
    convert_words({path});
    const std::string plain = read_file(path + ".TIF");
    convert_words({"-zrange=0:0.5", "-zrange=-1", path});
    EXPECT_EQ(read_file(path + ".TIF"), plain);
    const Converted bad = convert_words({"-zrange=0.5:0", path});
    EXPECT_NE(bad.printed.find("WARNING: Z range must be a number, or LOW:HIGH with LOW below HIGH (NAME:LOW:HIGH "
                               "for a channel): '0.5:0'. Ignored.\n"),
              std::string::npos)
        << bad.printed;
    EXPECT_EQ(read_file(path + ".TIF"), plain);
}

// Two files whose own auto ranges differ: with -autorange=shared both take
// the union, whatever shard converts them, and -update sees a new union.
TEST(SharedRange, EveryFileOfTheRunGetsTheUnionOfTheAutoRanges) {
    TempDir dir;
    const std::string low = dir.file("a.001"), high = dir.file("b.001");
    ASSERT_TRUE(fixtures::write_bytes(low, tiny_scan(-30000).bytes()));
    ASSERT_TRUE(fixtures::write_bytes(high, tiny_scan(0).bytes()));
    // With -autorange=0 each file's own range runs from its lowest to its
    // highest sample: -30000 to 2767 and 0 to 32767, at 2 nm a 65536th.
    const double lowest = -30000 * 2.0 / 65536, highest = 32767 * 2.0 / 65536;
    const Converted shared = convert_words({"-autorange=0", "-autorange=shared", "-json", low, high});
    for (const std::string& path : {low, high}) {
        const json record = record_of(path);
        const json& scale = record["images"][0]["color_scale"];
        EXPECT_EQ(scale["low"], lowest) << path;
        EXPECT_EQ(scale["high"], highest) << path;
        EXPECT_EQ(scale["from"], "shared autorange") << path;
        EXPECT_EQ(record["settings"], json::array({"-autorange=0", "-autorange=shared", "-json"}));
    }
    EXPECT_NE(shared.printed.find("Shared ranges: Image 1 (nm) -0.915527:0.999969\n"), std::string::npos)
        << shared.printed;
    const std::string low_picture = read_file(low + ".TIF");

    // A shard converts its files with the range of the whole run.
    std::filesystem::remove(low + ".TIF");
    convert_words({"-shard=0/2", "-autorange=0", "-autorange=shared", "-json", low, high});
    EXPECT_EQ(read_file(low + ".TIF"), low_picture);

    // Up to date with the same files; not once a file widens the range.
    const Converted again = convert_words({"-update", "-autorange=0", "-autorange=shared", "-json", low, high});
    EXPECT_NE(again.printed.find(low + ": up to date"), std::string::npos) << again.printed;
    fixtures::ScanFile wide = tiny_scan(-32768);
    wide.images[0][3] = 32767;
    ASSERT_TRUE(fixtures::write_bytes(dir.file("c.001"), wide.bytes()));
    const Converted widened =
        convert_words({"-update", "-autorange=0", "-autorange=shared", "-json", low, high, dir.file("c.001")});
    EXPECT_EQ(widened.printed.find(low + ": up to date"), std::string::npos) << widened.printed;
    EXPECT_NE(read_file(low + ".TIF"), low_picture);
}
