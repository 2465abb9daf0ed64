#include <gtest/gtest.h>

#include <limits>
#include <sys/stat.h>

#include "picture/color_table.h"
#include "picture/palette.h"
#include "test_support.h"

using namespace dozaru;
using dozaru::test::CapturingReporter;
using dozaru::test::TempDir;

namespace {

struct Rgb {
    int red, green, blue;
    bool operator==(const Rgb&) const = default;
};

Rgb rgb(const ColorTable& table, int level) {
    const ColorEntry& e = table.entries[static_cast<std::size_t>(level)];
    return {e.red, e.green, e.blue};
}

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << '(' << c.red << ", " << c.green << ", " << c.blue << ')';
}

TEST(ColorRamp, TellingRowsOfChannelOrderOne) {
    const std::pair<int, Rgb> rows[] = {
        {0, {0, 0, 0}},       {96, {96, 0, 0}},       {97, {97, 0, 0}},       {98, {98, 1, 0}},
        {128, {128, 16, 0}},  {129, {129, 18, 0}},    {130, {130, 21, 0}},    {131, {131, 24, 0}},
        {132, {132, 27, 0}},  {172, {172, 137, 0}},   {173, {173, 139, 2}},   {192, {192, 192, 40}},
        {193, {193, 192, 42}}, {255, {255, 192, 166}},
    };
    ColorTable table;
    make_color_ramp(1, table);
    for (const auto& [level, colour] : rows) EXPECT_EQ(rgb(table, level), colour) << "level " << level;
}

TEST(ColorRamp, EveryNamedOrderAtLevels150And255) {
    struct Row {
        int order;
        Rgb at150, at255;
    };
    const Row rows[] = {
        {1, {150, 76, 0}, {255, 192, 166}}, {2, {150, 0, 76}, {255, 166, 192}}, {3, {76, 150, 0}, {192, 255, 166}},
        {4, {76, 0, 150}, {192, 166, 255}}, {5, {0, 150, 76}, {166, 255, 192}}, {6, {0, 76, 150}, {166, 192, 255}},
        {0, {150, 76, 0}, {255, 192, 166}}, {9, {150, 76, 0}, {255, 192, 166}},  // outside 1..6: as order 1
    };
    for (const Row& row : rows) {
        ColorTable table;
        make_color_ramp(row.order, table);
        EXPECT_EQ(rgb(table, 150), row.at150) << "order " << row.order;
        EXPECT_EQ(rgb(table, 255), row.at255) << "order " << row.order;
    }
    ColorTable table;
    make_color_ramp(2, table);
    EXPECT_EQ(rgb(table, 200), (Rgb{200, 56, 192}));
}

TEST(ColorMap, PublishedEndsAndMiddlesAndTheGoldStops) {
    struct Row {
        const char* name;
        int level;
        Rgb colour;
    };
    // The published tables' 8-bit values (viridis 0 and 255 are #440154 and #FDE725).
    const Row rows[] = {
        {"viridis", 0, {68, 1, 84}},    {"viridis", 128, {33, 145, 140}}, {"viridis", 255, {253, 231, 37}},
        {"Inferno", 0, {0, 0, 4}},      {"inferno", 128, {188, 55, 84}},  {"inferno", 255, {252, 255, 164}},
        {"CIVIDIS", 0, {0, 34, 78}},    {"cividis", 128, {125, 124, 120}}, {"cividis", 255, {254, 232, 56}},
        {"gold", 0, {0, 0, 0}},         {"gold", 96, {128, 62, 20}},      {"gold", 192, {232, 184, 48}},
        {"gold", 255, {255, 255, 255}}, {"gold", 48, {64, 31, 10}},
    };
    for (const Row& row : rows) {
        const std::optional<ColorMap> map = find_color_map(row.name);
        ASSERT_TRUE(map) << row.name;
        ColorTable table;
        make_color_map(*map, table);
        EXPECT_EQ(rgb(table, row.level), row.colour) << row.name << " level " << row.level;
    }
    EXPECT_FALSE(find_color_map("viridi"));
    EXPECT_FALSE(find_color_map("red")) << "the ramps are not maps";
}

// Each choice as the words name it gives the colours the run paints with:
// the ramp of its own channel order, a map, or grey.
TEST(PaletteFor, EachChoiceByItsWordName) {
    struct Row {
        const char* choice;
        Rgb at150, at255;
    };
    const Row rows[] = {
        {"orange", {150, 76, 0}, {255, 192, 166}}, {"Red", {150, 0, 76}, {255, 166, 192}},
        {"GREEN", {76, 150, 0}, {192, 255, 166}},  {"purple", {76, 0, 150}, {192, 166, 255}},
        {"violet", {76, 0, 150}, {192, 166, 255}}, {"teal", {0, 150, 76}, {166, 255, 192}},
        {"blue", {0, 76, 150}, {166, 192, 255}},   {"bw", {150, 150, 150}, {255, 255, 255}},
        {"viridis", {33, 165, 133}, {253, 231, 37}},
    };
    for (const Row& row : rows) {
        const std::optional<ColorTable> table = palette_for(row.choice);
        ASSERT_TRUE(table) << row.choice;
        EXPECT_EQ(rgb(*table, 150), row.at150) << row.choice;
        EXPECT_EQ(rgb(*table, 255), row.at255) << row.choice;
    }
    // A table number's colours are in the colour-table file; an unknown name has none.
    for (const char* none : {"3", "", "viridi", "Black & White", "Color Table"})
        EXPECT_FALSE(palette_for(none)) << none;
}

TEST(ColorMap, BrightnessRisesAlongEveryMap) {
    for (ColorMap map : {ColorMap::viridis, ColorMap::inferno, ColorMap::cividis, ColorMap::gold}) {
        ColorTable table;
        make_color_map(map, table);
        auto brightness = [&](int level) {
            const Rgb c = rgb(table, level);
            return 0.2126 * c.red + 0.7152 * c.green + 0.0722 * c.blue;
        };
        // Over steps of 8 levels, since 8-bit rounding may hold one level back.
        for (int level = 8; level < 256; level += 8)
            EXPECT_GT(brightness(level), brightness(level - 8)) << static_cast<int>(map) << " level " << level;
    }
}

// The table read, with what the read told handed to the reporter.
ColorTableRead load_color_table(int number, int order, const std::string& file, Reporter& reporter, ColorTable& table) {
    FileReport report;
    const ColorTableRead read = dozaru::load_color_table(number, order, file, report, table);
    deliver(report, reporter);
    return read;
}

class ColorTableFile : public ::testing::Test {
protected:
    // Loads table `number` from a file holding `text`, starting from a table
    // whose every entry is (7, 7, 7) so that untouched channels show.
    ColorTable load(const std::string& text, int number, int order = 1) {
        fixtures::write_bytes(dir.file("color.par"), text);
        ColorTable table;
        for (auto& e : table.entries) e = {7, 7, 7};
        load_color_table(number, order, dir.file("color.par"), reporter, table);
        return table;
    }
    TempDir dir;
    CapturingReporter reporter;
};

TEST_F(ColorTableFile, OneLineFillsEveryLevel) {
    const ColorTable table = load("Color Table 1\n10 20 30\n", 1);
    for (int level : {0, 1, 128, 255}) EXPECT_EQ(rgb(table, level), (Rgb{10, 20, 30}));
    EXPECT_EQ(reporter.printed, "Using Color Table 1:\n");
}

TEST_F(ColorTableFile, ThreeLinesThenTheLastColourRepeats) {
    const ColorTable table = load("x\r\nColor Table 4 (desc)\r\n\r\ncomment\r\n1 2 3\r\n4 5 6\r\n7 8 9\r\n\r\n100 100 100\r\n", 4);
    EXPECT_EQ(rgb(table, 0), (Rgb{1, 2, 3}));
    EXPECT_EQ(rgb(table, 2), (Rgb{7, 8, 9}));
    EXPECT_EQ(rgb(table, 3), (Rgb{7, 8, 9}));
    EXPECT_EQ(rgb(table, 255), (Rgb{7, 8, 9}));
}

TEST_F(ColorTableFile, At256LinesTheTableEnds) {
    std::string text = "Color Table 3\n";
    for (int level = 0; level < 257; ++level) text += std::to_string(level) + " 0 0\n";
    const ColorTable table = load(text, 3);
    EXPECT_EQ(rgb(table, 255), (Rgb{255, 0, 0}));
    EXPECT_EQ(rgb(table, 0), (Rgb{0, 0, 0}));
}

TEST_F(ColorTableFile, NumbersKeepTheirLowEightBitsInTheirChannels) {
    EXPECT_EQ(rgb(load("Color Table 1\n255 -1 300\n", 1, 1), 0), (Rgb{255, 255, 44}));
    EXPECT_EQ(rgb(load("Color Table 1\n255 -1 300\n", 1, 6), 0), (Rgb{44, 255, 255}));
    EXPECT_EQ(rgb(load("Color Table 1\n12 34\n", 1), 0), (Rgb{12, 34, 7})) << "unread number leaves its channel";
    EXPECT_EQ(rgb(load("Color Table 1\n-x\n", 1), 0), (Rgb{7, 7, 7}));
    EXPECT_EQ(rgb(load("Color Table 1\n99999999999 1 2 junk\n", 1), 0), (Rgb{255, 1, 2}))
        << "a number past 32 bits keeps its low 8 bits";
}

TEST_F(ColorTableFile, TitleMatchIsAPlainSubstring) {
    EXPECT_EQ(rgb(load("Color Table 12\n1 1 1\nColor Table 1\n2 2 2\n", 1), 0), (Rgb{1, 1, 1}));
    // The title line is itself the first data line when it starts with a digit.
    EXPECT_EQ(rgb(load("1 Color Table 1\n5 5 5\n", 1), 0), (Rgb{1, 7, 7}));
    EXPECT_EQ(rgb(load("1 Color Table 1\n5 5 5\n", 1), 1), (Rgb{5, 5, 5}));
    EXPECT_EQ(rgb(load("color table 1\n5 5 5\n", 1), 0), (Rgb{7, 7, 7})) << "case matters";
}

TEST_F(ColorTableFile, TableEndsAtAnyNonDataLine) {
    for (const char* end : {" 9 9 9\n", "\n", "+9 9 9\n", "x\n"}) {
        const ColorTable table = load(std::string("Color Table 1\n1 1 1\n") + end + "2 2 2\n", 1);
        EXPECT_EQ(rgb(table, 1), (Rgb{1, 1, 1})) << '"' << end << '"';
    }
}

TEST_F(ColorTableFile, MissingTablesLeaveThePaletteAndWarn) {
    const char* texts[] = {
        "Color Table 2\n1 1 1\n",
        "nothing here\n",
        "Color Table 1",  // the title on an unterminated last line
        "",
    };
    for (const char* text : texts) {
        reporter.printed.clear();
        const ColorTable table = load(text, 1);
        EXPECT_EQ(rgb(table, 0), (Rgb{7, 7, 7})) << '"' << text << '"';
        EXPECT_EQ(reporter.printed, "WARNING: Could not find color table 1 in file " + dir.file("color.par") + "\n");
    }
    reporter.printed.clear();
    ColorTable table;
    const ColorTableRead absent = load_color_table(5, 1, dir.file("absent.par"), reporter, table);
    EXPECT_EQ(reporter.printed, "WARNING: Could not find color table 5 in file " + dir.file("absent.par") + "\n");
    EXPECT_FALSE(absent.found);
    EXPECT_EQ(absent.reason, "No such file or directory");

    // Only a regular file is read: a FIFO or a device never stalls the run.
    ASSERT_EQ(mkfifo(dir.file("fifo.par").c_str(), 0600), 0);
    for (const std::string& name : {dir.file("fifo.par"), std::string("/dev/zero")}) {
        const ColorTableRead special = load_color_table(5, 1, name, reporter, table);
        EXPECT_FALSE(special.found);
        EXPECT_EQ(special.reason, "not a regular file");
    }
    fixtures::write_bytes(dir.file("other.par"), "Color Table 4\n1 2 3\n");
    const ColorTableRead no_table = load_color_table(5, 1, dir.file("other.par"), reporter, table);
    EXPECT_EQ(no_table.reason, "no \"Color Table 5\" line in it");
}

TEST_F(ColorTableFile, TitleWithoutDataLeavesThePaletteAndStops) {
    const ColorTable table = load("Color Table 1\nno numbers\n\n", 1);
    EXPECT_EQ(rgb(table, 0), (Rgb{7, 7, 7}));
    EXPECT_EQ(reporter.printed, "Using Color Table 1:\n");
}

TEST_F(ColorTableFile, LongLinesAreReadInPiecesOf1023) {
    // 1023 letters, then a data line's text: the rest of the line is the next "line".
    const ColorTable table = load("Color Table 1\n" + std::string(1023, 'a') + "5 6 7\n", 1);
    EXPECT_EQ(rgb(table, 0), (Rgb{5, 6, 7}));
}

TEST_F(ColorTableFile, LastLineWithoutLineEndIsUsed) {
    EXPECT_EQ(rgb(load("Color Table 1\n1 1 1\n2 2 2", 1), 1), (Rgb{2, 2, 2}));
}

// The window lists every table of a file from one read: the list must hold
// what loading each number in turn from the file gives, tables without
// colour lines and all, and nothing for numbers the file does not name.
TEST_F(ColorTableFile, EveryTableOfAFileFromOneRead) {
    const std::string text =
        "Color Table 2\n1 2 3\n4 5 6\nColor Table 5\r\n9 8\r\nColor Table 12\n12 12 12\n"
        "Color Table 3 (no colours)\nnone\nColor Table 20";
    fixtures::write_bytes(dir.file("color.par"), text);
    ColorTable start;
    make_color_ramp(1, start);
    ColorTable loaded = start;
    std::vector<std::pair<int, ColorTable>> one_by_one;
    for (int number = 1; number <= 20; ++number)
        if (load_color_table(number, 4, dir.file("color.par"), reporter, loaded).found)
            one_by_one.emplace_back(number, loaded);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const std::vector<std::pair<int, ColorTable>> listed = color_tables_in(bytes, 4, 1, 20, start);
    // "Color Table 1" is found in "Color Table 12"; 20 has no line end.
    std::vector<int> numbers;
    for (const auto& [number, table] : listed) numbers.push_back(number);
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 5, 12}));
    ASSERT_EQ(listed.size(), one_by_one.size());
    for (std::size_t k = 0; k < listed.size(); ++k) {
        EXPECT_EQ(listed[k].first, one_by_one[k].first);
        for (int level : {0, 1, 2, 255})
            EXPECT_EQ(rgb(listed[k].second, level), rgb(one_by_one[k].second, level)) << listed[k].first;
    }
    EXPECT_EQ(rgb(listed[1].second, 0), (Rgb{2, 3, 1})) << "placed by channel order 4";
    EXPECT_EQ(rgb(listed[2].second, 1), rgb(listed[1].second, 1)) << "a table without colours holds the one before";
    EXPECT_EQ(rgb(listed[3].second, 0), (Rgb{8, 3, 9})) << "a short line keeps the rest of its entry";
    // The largest number ends the list instead of wrapping around.
    const int most = std::numeric_limits<int>::max();
    EXPECT_TRUE(color_tables_in(bytes, 1, most - 1, most, start).empty());
}

}  // namespace
TEST(Palette, EachZRatioKeepsItsOwnColours) {
    const ConversionSettings settings;
    const ColorTable table{};
    Palette palette;
    palette.begin_file();
    const ColorCacheEntry* half = palette.colors(0.5, settings, table);
    const ColorCacheEntry* whole = palette.colors(1.0, settings, table);
    EXPECT_EQ(palette.colors(0.5, settings, table), half) << "a ratio is worked out once";
    // Sample index 0 (-32768) is black at any ratio; a quarter of the way up
    // it is brighter at the smaller ratio, which narrows the contrast.
    EXPECT_EQ(half[0].red, 63);
    EXPECT_EQ(whole[0].red, 0);
    EXPECT_GT(half[16384].red, whole[16384].red);
    for (int file = 0; file < 6; ++file) {
        palette.begin_file();
        for (int ratio = 0; ratio < 6; ++ratio) palette.colors(2.0 + ratio, settings, table);
    }
    palette.begin_file();
    const ColorCacheEntry* again = palette.colors(0.5, settings, table);
    EXPECT_EQ(again[0].red, 63) << "a ratio dropped and worked out again";
    EXPECT_TRUE(again[65535].computed != 0);
}

