/*
 * Checks the figure code from its choices to the written files. It covers tick and scale-bar
 * choice, the parsing of figure option words, the layout from place_figure, and the output of
 * write_figure as PNG, PDF, SVG and TIF, each read back and compared pixel for pixel with the
 * source. Picture makes a synthetic image whose colours come from a clamped ramp, and
 * picture_differences checks a laid-out image box against it row by row. It also checks
 * DocumentSink's renumbering of SVG ids, that the panels render_scan hands out match its pictures
 * and heights, and whole runs through run_conversion with their warnings and output names.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <spng.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <unistd.h>
#include <limits>
#include <regex>

#include "picture/color_table.h"
#include "outputs/document_sink.h"
#include "outputs/figure.h"
#include "picture/render.h"
#include "run/run.h"
#include "run/scan_file.h"
#include "scan_builder.h"
#include "png_reading.h"
#include "test_support.h"

using namespace dozaru;
using namespace dozaru::test;

namespace {

// ---------------------------------------------------------------- choices

TEST(FigureTicks, ValuesAndUnitsFromSubNanometreToTensOfMicrometres) {
    // Each row holds a range (in either order), the data's unit, the unit the ticks should be
    // shown in, the expected labels, and the first tick's value still in the data's unit. For
    // example, -15000 to 15000 nm is shown in the larger unit, yet its first value stays -15000.
    struct Row {
        double low, high;
        const char* unit;
        const char* shown;
        std::vector<std::string> labels;
        double first;  // the first tick's physical value
    };
    // Negative labels must begin with this multi-byte prefix rather than an ASCII hyphen, so the
    // rows build them by concatenation.
    const std::string minus = "\xE2\x88\x92";
    // The rows pin where the shown unit changes. 9999 nm stays in nm, with steps of 2000, while
    // 10000 nm switches to the larger unit with steps of 2. A volt range of about 0.1 is shown in
    // mV, and an empty unit is shown as "raw units".
    const Row rows[] = {
        {0.0, 0.3, "nm", "nm", {"0.00", "0.05", "0.10", "0.15", "0.20", "0.25", "0.30"}, 0.0},
        {-0.16, 0.16, "nm", "nm", {minus + "0.15", minus + "0.10", minus + "0.05", "0.00", "0.05", "0.10", "0.15"}, -0.15},
        {0.0, 3.0, "nm", "nm", {"0.0", "0.5", "1.0", "1.5", "2.0", "2.5", "3.0"}, 0.0},
        {-12.5, 12.5, "nm", "nm", {minus + "10", minus + "5", "0", "5", "10"}, -10.0},
        {12.5, -12.5, "nm", "nm", {minus + "10", minus + "5", "0", "5", "10"}, -10.0},  // any order
        {-38.3, 4.6, "nm", "nm", {minus + "35", minus + "30", minus + "25", minus + "20", minus + "15", minus + "10",
                                  minus + "5", "0"}, -35.0},
        {0.0, 9999.0, "nm", "nm", {"0", "2000", "4000", "6000", "8000"}, 0.0},
        {0.0, 10000.0, "nm", "\xC2\xB5m", {"0", "2", "4", "6", "8", "10"}, 0.0},
        {-15000.0, 15000.0, "nm", "\xC2\xB5m", {minus + "15", minus + "10", minus + "5", "0", "5", "10", "15"}, -15000.0},
        {0.0, 30000.0, "nm", "\xC2\xB5m", {"0", "5", "10", "15", "20", "25", "30"}, 0.0},
        {-30000.0, -2000.0, "nm", "\xC2\xB5m", {minus + "30", minus + "25", minus + "20", minus + "15", minus + "10",
                                                minus + "5"}, -30000.0},
        {-0.0425, 0.0535, "V", "mV", {minus + "40", minus + "20", "0", "20", "40"}, -0.04},
        {-2.5, 2.5, "V", "V", {minus + "2", minus + "1", "0", "1", "2"}, -2.0},
        {-4.46, 2.91, "\xC2\xB0", "\xC2\xB0", {minus + "4", minus + "3", minus + "2", minus + "1", "0", "1", "2"}, -4.0},
        {-32768.0, 32767.0, "", "raw units", {minus + "30000", minus + "20000", minus + "10000", "0", "10000", "20000",
                                              "30000"}, -30000.0},
        // 1, 2 and 5 cannot give 4 to 8 here (9 at 2, 3 at 5): the nice values win, with 9.
        {1.5, 18.5, "nm", "nm", {"2", "4", "6", "8", "10", "12", "14", "16", "18"}, 2.0},
    };
    // Labels and values must pair one to one, and every tick must lie inside the range. The range
    // is widened by 1e-9 so that a tick landing exactly on an end passes despite rounding.
    for (const Row& row : rows) {
        const Ticks ticks = choose_ticks(row.low, row.high, row.unit);
        EXPECT_EQ(ticks.unit, row.shown) << row.low << ' ' << row.high;
        EXPECT_EQ(ticks.labels, row.labels) << row.low << ' ' << row.high;
        ASSERT_EQ(ticks.values.size(), ticks.labels.size());
        // The tolerance is relative (1e-9 of the value) plus a floor of 1e-12, so a first tick of
        // exactly 0 is still compared sensibly.
        EXPECT_NEAR(ticks.values.front(), row.first, 1e-9 * std::fabs(row.first) + 1e-12) << row.low;
        for (double value : ticks.values) {
            EXPECT_GE(value, std::min(row.low, row.high) - 1e-9) << row.low;
            EXPECT_LE(value, std::max(row.low, row.high) + 1e-9) << row.high;
        }
    }
}

// Equal ends give one tick at that value, and a NaN or infinite end gives none. The huge and tiny
// cases only bound the count, which shows that the step search ends even when the step overflows
// or sits at the limit of double precision.
TEST(FigureTicks, DegenerateRangesNeverLoopOrInvent) {
    EXPECT_EQ(choose_ticks(5.0, 5.0, "nm").labels, std::vector<std::string>{"5"});
    const double infinity = std::numeric_limits<double>::infinity();
    for (double bad : {std::nan(""), infinity, -infinity}) {
        EXPECT_TRUE(choose_ticks(bad, 1.0, "nm").values.empty());
        EXPECT_TRUE(choose_ticks(0.0, bad, "V").values.empty());
    }
    const Ticks huge = choose_ticks(-1e308, 1e308, "");
    EXPECT_LE(huge.values.size(), 1u);
    const Ticks tiny = choose_ticks(1.0, 1.0 + 1e-15, "nm");
    // 1e-15 is about the spacing of doubles near 1, so the ticks can hardly be told apart, yet
    // their count must stay bounded.
    EXPECT_LE(tiny.values.size(), 8u);
    // Little room beside a flat image: fewer ticks.
    EXPECT_EQ(choose_ticks(0.0, 10.0, "nm", 2).labels, (std::vector<std::string>{"0", "10"}));
}

TEST(FigureScaleBar, LargestOneTwoFiveNotOverThirtyPercent) {
    const std::pair<double, ScaleBar> rows[] = {
        {2000.0, {500.0, "500 nm"}},   {1769.08, {500.0, "500 nm"}},    {1000.0, {200.0, "200 nm"}},
        {5000.0, {1000.0, "1 \xC2\xB5m"}}, {3333.34, {1000.0, "1 \xC2\xB5m"}}, {10000.0, {2000.0, "2 \xC2\xB5m"}},
        {100000.0, {20000.0, "20 \xC2\xB5m"}}, {1e7, {2e6, "2 mm"}},     {3.0, {0.5, "500 pm"}},
    };
    for (const auto& [width, expected] : rows) {
        const std::optional<ScaleBar> bar = choose_scale_bar(width);
        ASSERT_TRUE(bar) << width;
        EXPECT_DOUBLE_EQ(bar->length, expected.length) << width;
        EXPECT_EQ(bar->label, expected.label) << width;
    }
    // A width that is zero, negative, NaN or infinite gives no bar at all.
    for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) EXPECT_FALSE(choose_scale_bar(bad)) << bad;
}

// The expected values list FigureOptions fields in this order: format, bar, scale bar, titles,
// then the extra formats. Words are case-insensitive and a repeated format counts once. An empty
// piece, a space instead of a comma, or an unknown word rejects the whole text.
TEST(FigureWords, FormatsAndPartsInAnyOrderAndCase) {
    struct Row {
        const char* text;
        std::optional<FigureOptions> options;
    };
    const Row rows[] = {
        {"", FigureOptions{}},
        {"png", FigureOptions{}},
        {"PDF", FigureOptions{FigureFormat::pdf}},
        {"svg,nobar", FigureOptions{FigureFormat::svg, false}},
        {"notitle,Tif,noscale", FigureOptions{FigureFormat::tif, true, false, false}},
        {"tiff", FigureOptions{FigureFormat::tif}},
        {"nobar,noscale,notitle", FigureOptions{FigureFormat::png, false, false, false}},
        // Every format named is written, each once, in the order named.
        {"pdf,svg", FigureOptions{FigureFormat::pdf, true, true, true, {FigureFormat::svg}}},
        {"svg,png,SVG,nobar,tif", FigureOptions{FigureFormat::svg, false, true, true, {FigureFormat::png, FigureFormat::tif}}},
        {"png,png", FigureOptions{}},
        {"jpg", std::nullopt},
        {"pdf,", std::nullopt},
        {",pdf", std::nullopt},
        {"pdf nobar", std::nullopt},
        {"nobars", std::nullopt},
    };
    // The text is quoted in the failure message so that the empty row stays visible.
    for (const Row& row : rows) EXPECT_EQ(read_figure_options(row.text), row.options) << '"' << row.text << '"';
}

// Both spellings of the option are taken. Each bad value gives its own warning, in the order
// given, and the expected output holds exactly those two lines for the whole word list.
TEST(FigureWords, TheRunTakesThemAndWarnsAboutAnUnknownPart) {
    TempDir dir;
    CapturingReporter reporter;
    ScanInfo info;
    EngineState state;
    run_conversion(OptionList{{"dozaru.exe", "-figure", "-FIGURE=pdf,nobar", "-figure=jpg", "-figure=pdf,", "-nothing"}},
                   info, reporter, state);
    // The warning quotes the full list of accepted parts, including ones that FigureWords does not
    // parse above; any change to that list must be made here too.
    const std::string parts =
        "png, pdf, svg or tif, with nobar, noscale, notitle, nochannel, letters, width=LENGTH (10 to 1000 mm, column "
        "or page), font=SIZE (4 to 72 pt), dpi=N (72 to 2400) or columns=N (1 to 26) after a comma";
    EXPECT_EQ(reporter.printed, "WARNING: Figure must be " + parts + ": 'jpg'. Ignored.\n" +
                                    "WARNING: Figure must be " + parts + ": 'pdf,'. Ignored.\n");
    // Bad figure words only print warnings; they raise no message boxes.
    EXPECT_TRUE(reporter.boxes.empty());
}

// Every format named is written, beside each other, and the record lists them.
TEST(FigureWords, EveryFormatNamedIsWritten) {
    // "PDF" repeats "pdf" in another case, so only two files are expected. PNG is not named, so no
    // PNG figure may appear. Outputs are named after the scan plus ".figure." and the format.
    TempDir dir;
    const std::string path = dir.file("a.001");
    ASSERT_TRUE(fixtures::write_bytes(path, tiny_scan().bytes()));
    CapturingReporter reporter;
    ScanInfo info;
    EngineState state;
    run_conversion(OptionList{{"dozaru.exe", "-figure=pdf,svg,PDF", path}}, info, reporter, state);
    EXPECT_TRUE(reporter.boxes.empty()) << reporter.log;
    EXPECT_TRUE(read_file(path + ".figure.pdf").starts_with("%PDF"));
    EXPECT_NE(read_file(path + ".figure.svg").find("<svg"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path + ".figure.png"));
}

// ---------------------------------------------------------------- drawn and read back

// A picture whose colours come from heights through a ramp that saturates
// below low and above high, as the tone map does.
struct Picture {
    // Pixel counts of the synthetic image; rgb holds width*height*3 bytes with no row padding.
    std::uint32_t width, height;
    // The ends of the colour ramp. The generated heights run from about -37 to 45, so both ends
    // saturate.
    double low = -10.0, high = 30.0;
    ColorTable table;
    std::vector<std::uint8_t> rgb;

    // Fills every pixel with the viridis colour of a synthetic height, using the same colour()
    // that the panel later exposes as color_at.
    Picture(std::uint32_t w, std::uint32_t h) : width(w), height(h) {
        make_color_map(ColorMap::viridis, table);
        rgb.resize(std::size_t{w} * h * 3);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                // Heights beyond both ends, and rows that differ from their neighbours.
                const double value = 25.0 * std::sin(x * 0.21) + 12.0 * std::cos(y * 0.9) + (y % 3) * 4.0;
                const ColorEntry c = colour(value);
                std::uint8_t* out = rgb.data() + (std::size_t{y} * w + x) * 3;
                out[0] = c.red, out[1] = c.green, out[2] = c.blue;
            }
    }
    ColorEntry colour(double value) const {
        // The share is the height's fraction of the way from low to high, clamped to [0, 1] so
        // that values past either end take the end colour.
        const double share = std::clamp((value - low) / (high - low), 0.0, 1.0);
        // The share is scaled by 256 and capped at 255, so a share of exactly 1 maps to the last
        // entry instead of past it. For example, 30 gives share 1, then 256, capped to 255, while
        // 10 gives 0.5, which is entry 128.
        return table.entries[static_cast<std::size_t>(std::min(255.0, std::floor(share * 256.0)))];
    }
    // Rows are packed with three bytes per pixel, so row y starts y*width*3 bytes in.
    const std::uint8_t* row(std::uint32_t y) const { return rgb.data() + std::size_t{y} * width * 3; }

    // The rows and color_at lambdas capture this, so the Picture must outlive every panel made
    // from it. rows never fails, and a nullopt pixel means the panel has no physical size.
    FigurePanel panel(std::optional<PixelSize> pixel, const std::string& title = "Height") const {
        FigurePanel panel;
        panel.title = title;
        panel.width = width;
        panel.height = height;
        panel.rows = [this](std::uint32_t y, std::uint8_t* out) {
            std::copy_n(row(y), width * 3, out);
            return true;
        };
        panel.pixel = pixel;
        panel.low = low;
        panel.high = high;
        panel.unit = "nm";
        panel.color_at = [this](double value) { return colour(value); };
        return panel;
    }
};

// Formats a pixel as "r,g,b" so that a failed comparison prints readable colours.
std::string colour_text(const std::uint8_t* pixel) {
    return std::to_string(pixel[0]) + "," + std::to_string(pixel[1]) + "," + std::to_string(pixel[2]);
}
std::string colour_text(const ColorEntry& c) {
    const std::uint8_t bytes[] = {c.red, c.green, c.blue};
    return colour_text(bytes);
}

// Counts the pixels of the figure's image region that differ from the
// picture's row shown there: the nearest one to each figure row's centre.
std::size_t picture_differences(const Decoded& figure, const FigureBox& box, const Picture& picture,
                                int zoom = 1) {
    // Columns are compared one to one (x is not scaled), so the box width must equal the picture
    // width; only rows may be stretched.
    std::size_t differ = 0;
    for (std::int64_t y = 0; y < box.height; ++y) {
        // Integer division picks the picture row nearest the centre of figure row y. With 40
        // picture rows in an 80-row box, y=0 and y=1 both give row 0 and y=2 gives row 1. In a
        // 20-row box, y=0 gives row 1, so every other row is shown.
        const auto row = static_cast<std::uint32_t>((2 * y + 1) * picture.height / (2 * box.height));
        for (std::int64_t x = 0; x < box.width; ++x) {
            // A zoomed rendering is read at the centre of the figure pixel's block.
            const std::uint8_t* got = figure.at((box.x + x) * zoom + zoom / 2, (box.y + y) * zoom + zoom / 2);
            if (std::memcmp(got, picture.row(row) + x * 3, 3) != 0) ++differ;
        }
    }
    return differ;
}

// Gives each test a fresh temporary directory. write_png lays out and writes a PNG, records the
// failure reason if the write fails, and decodes the result. Every call overwrites the same
// f.figure.png.
class FigureFile : public ::testing::Test {
protected:
    Decoded write_png(const std::vector<FigurePanel>& panels, FigureOptions options = {}) {
        const std::string path = dir.file("f.figure.png");
        const WriteResult written = write_figure(path, "scan.001", panels, options);
        EXPECT_TRUE(written) << written.reason;
        return decode_png(read_file(path));
    }
    TempDir dir;
};

// Two panels, one without a physical size and one with square pixels, both drawn at native size.
// The scale bar is off, so only the image and colour bar are checked.
TEST_F(FigureFile, PngPictureRegionBarAndDensity) {
    const Picture picture(120, 90);
    const std::vector<FigurePanel> panels = {picture.panel(std::nullopt), picture.panel(PixelSize{10.0, 10.0})};
    FigureOptions options;
    options.scale_bar = false;
    const FigurePlace place = place_figure("scan.001", panels, options);
    const Decoded figure = write_png(panels, options);
    // The decoded PNG must match the layout's computed size exactly.
    ASSERT_EQ(figure.width, place.width);
    ASSERT_EQ(figure.height, place.height);
    ASSERT_TRUE(figure.density);
    // The density is stored per metre (unit specifier 1): 300 / 0.0254 = 11811.02, which rounds to
    // 11811.
    EXPECT_EQ(figure.density->ppu_x, 11811u) << "300 dots per inch";
    EXPECT_EQ(figure.density->ppu_y, 11811u);
    EXPECT_EQ(figure.density->unit_specifier, 1);

    ASSERT_EQ(place.panels.size(), 2u);
    // The second panel's image starts strictly to the right of the first panel's colour bar.
    EXPECT_GT(place.panels[1].image.x, place.panels[0].bar->x + place.panels[0].bar->width) << "a gap between panels";
    for (const PanelPlace& panel : place.panels) {
        EXPECT_EQ(panel.image.width, 120);
        EXPECT_EQ(panel.image.height, 90);
        EXPECT_EQ(picture_differences(figure, panel.image, picture), 0u);
        // Each bar row has the colour of its value; the end rows the end values'.
        ASSERT_TRUE(panel.bar);
        const FigureBox& bar = *panel.bar;
        EXPECT_EQ(bar.height, panel.image.height);
        EXPECT_EQ(bar.y, panel.image.y);
        for (std::int64_t row = 0; row < bar.height; ++row) {
            // Bar rows run linearly from high at the top to low at the bottom. With 90 rows, row 0
            // is 30, row 89 is -10, and row 44 is 30 - 40*44/89 ≈ 10.2.
            const double value = picture.high - (picture.high - picture.low) * row / (bar.height - 1);
            for (std::int64_t x = bar.x; x < bar.x + bar.width; ++x)
                ASSERT_EQ(colour_text(figure.at(x, bar.y + row)), colour_text(picture.colour(value)))
                    << "row " << row << " column " << x - bar.x;
        }
        // The end rows must show the table's own end entries, which the clamp in colour() reaches.
        EXPECT_EQ(colour_text(figure.at(bar.x, bar.y)), colour_text(picture.table.entries[255]));
        EXPECT_EQ(colour_text(figure.at(bar.x, bar.y + bar.height - 1)), colour_text(picture.table.entries[0]));
    }
}

// The image height is 40 scaled by the pixel's height-to-width ratio: 5×10 gives 80 (each row
// twice), 10×5 gives 20 (every other row), and 2×3 gives 60 (rows repeated unevenly). The width
// stays 64. picture_differences fails on any blended row.
TEST_F(FigureFile, RectangularPixelsShowThePhysicalAspectWithoutMixingRows) {
    const Picture picture(64, 40);
    FigureOptions options;
    options.scale_bar = false;
    // Taller pixels repeat rows, flatter ones leave rows out, 1.5 times mixes both.
    for (const PixelSize pixel : {PixelSize{5.0, 10.0}, PixelSize{10.0, 5.0}, PixelSize{2.0, 3.0}}) {
        const std::vector<FigurePanel> panels = {picture.panel(pixel)};
        const FigurePlace place = place_figure("scan.001", panels, options);
        const FigureBox& image = place.panels.at(0).image;
        EXPECT_EQ(image.width, 64);
        EXPECT_EQ(image.height, std::llround(40 * pixel.height / pixel.width));
        EXPECT_EQ(picture_differences(write_png(panels, options), image, picture), 0u) << pixel.height;
    }
}

// Nine 4000-wide panels together exceed 32767 pixels. The drawn PNG must still match the layout
// width, and every panel must be intact wherever the tile seams fall.
TEST_F(FigureFile, WiderThanOneDrawingSurface) {
    // cairo draws at most 32767 pixels a side: the figure is drawn in tiles.
    const Picture picture(4000, 6);
    FigureOptions options;
    options.bar = options.scale_bar = options.titles = options.channel_names = false;  // a low figure, quick to check
    // All nine panels capture the same Picture, which stays alive for the whole test.
    const std::vector<FigurePanel> panels(9, picture.panel(PixelSize{1.0, 1.0}));
    const FigurePlace place = place_figure("scan.001", panels, options);
    ASSERT_GT(place.width, 32767);
    const Decoded figure = write_png(panels, options);
    ASSERT_EQ(figure.width, place.width);
    for (const PanelPlace& panel : place.panels) EXPECT_EQ(picture_differences(figure, panel.image, picture), 0u);
}

// The bar length in pixels is its length over the pixel width. 200×10 nm makes 2000 nm, so the bar
// is 500 nm, or 50 pixels. 256×19.53125 makes 5000 nm, so the bar is 1000 nm, or 51.2 pixels.
// 300×6 makes 1800 nm with a 540 limit, so the bar is 500 nm, or about 83.3 pixels, even though
// the pixels are 9 nm tall.
TEST_F(FigureFile, ScaleBarLengthIsItsLengthOverThePixelSize) {
    struct Row {
        std::uint32_t width;
        PixelSize pixel;
        double length_nm;
    };
    // 2 µm over 200 pixels: 500 nm is 50 pixels; 5 µm over 256: 1 µm is 51.2.
    for (const Row& row : {Row{200, {10.0, 10.0}, 500.0}, Row{256, {19.53125, 19.53125}, 1000.0},
                           Row{300, {6.0, 9.0}, 500.0}}) {
        const Picture picture(row.width, 150);
        const std::vector<FigurePanel> panels = {picture.panel(row.pixel)};
        const FigurePlace place = place_figure("scan.001", panels, {});
        const Decoded figure = write_png(panels);
        ASSERT_TRUE(place.panels[0].scale_bar);
        const FigureBox& scale = *place.panels[0].scale_bar;
        // The white run along the bar's middle row, found from the image's left edge.
        const std::int64_t y = scale.y + scale.height / 2;
        // The scan starts at the image's left edge, skips to the first pure white pixel on the
        // bar's middle row, then counts that white run.
        std::int64_t x = place.panels[0].image.x;
        while (colour_text(figure.at(x, y)) != "255,255,255") ++x;
        const std::int64_t start = x;
        while (colour_text(figure.at(x, y)) == "255,255,255") ++x;
        // A tolerance of one pixel allows for antialiased ends and fractional lengths such as
        // 51.2.
        EXPECT_NEAR(static_cast<double>(x - start), row.length_nm / row.pixel.width, 1.0) << row.width;
        // A dark outline on both sides, visible on any colour.
        EXPECT_LT(figure.at(start - 1, y)[0], 64);
        EXPECT_LT(figure.at(x, y)[0], 64);
        EXPECT_LT(figure.at(start, scale.y - 1)[1], 64);
    }
    // No scan size, or noscale: no scale bar.
    const Picture picture(200, 150);
    // A panel without a pixel size gets no scale bar even with default options, and noscale
    // removes it when the size is known.
    EXPECT_FALSE(place_figure("a", {picture.panel(std::nullopt)}, {}).panels[0].scale_bar);
    FigureOptions noscale;
    noscale.scale_bar = false;
    EXPECT_FALSE(place_figure("a", {picture.panel(PixelSize{10.0, 10.0})}, noscale).panels[0].scale_bar);
}

// With every optional part off, the figure shrinks in both directions and the image moves up. What
// is drawn must still be the picture itself, unchanged.
TEST_F(FigureFile, PartsLeftOutAndTextSizedToTheImage) {
    const Picture picture(100, 100);
    FigureOptions bare;
    bare.bar = bare.scale_bar = bare.titles = bare.channel_names = false;
    const FigurePlace full = place_figure("scan.001", {picture.panel(PixelSize{1.0, 1.0})}, {});
    const FigurePlace plain = place_figure("scan.001", {picture.panel(PixelSize{1.0, 1.0})}, bare);
    EXPECT_FALSE(plain.panels[0].bar);
    EXPECT_FALSE(plain.panels[0].scale_bar);
    EXPECT_LT(plain.width, full.width);
    EXPECT_LT(plain.height, full.height);
    EXPECT_LT(plain.panels[0].image.y, full.panels[0].image.y) << "no title rows above";
    const Decoded drawn = write_png({picture.panel(PixelSize{1.0, 1.0})}, bare);
    EXPECT_EQ(picture_differences(drawn, plain.panels[0].image, picture), 0u);

    // A 4096 x 4096 scan's text is as large against the image as a 512 one's,
    // and a 256 one's never below 14 pixels.
    auto text_size = [](std::uint32_t side) {
        FigurePanel panel;
        panel.width = panel.height = side;
        panel.rows = [](std::uint32_t, std::uint8_t*) { return true; };
        return place_figure("a", {panel}, {}).text_size;
    };
    // Text is at least 14 pixels for a 256-pixel image. For 512 and 4096 the text-to-side ratio
    // agrees within 0.002, so the text scales with the image.
    EXPECT_GE(text_size(256), 14.0);
    EXPECT_NEAR(text_size(4096) / 4096.0, text_size(512) / 512.0, 0.002);
}

// The TIFF's pixels must equal the PNG's decoded RGB bytes exactly. Its extension is upper case
// here, as in the run's output names.
TEST_F(FigureFile, TiffHoldsThePngsPixels) {
    const Picture picture(90, 70);
    const std::vector<FigurePanel> panels = {picture.panel(PixelSize{4.0, 6.0})};
    const Decoded png = write_png(panels);
    FigureOptions tif;
    tif.format = FigureFormat::tif;
    ASSERT_TRUE(write_figure(dir.file("f.figure.TIF"), "scan.001", panels, tif));
    const TiffImage tiff = read_tiff(dir.file("f.figure.TIF"));
    ASSERT_TRUE(tiff.opened);
    EXPECT_EQ(tiff.width, png.width);
    EXPECT_EQ(tiff.height, png.height);
    EXPECT_TRUE(tiff.pixels == png.rgb);
}

// A panel whose rows fail part way (a file that cannot be read on, say)
// must not leave a half-drawn figure: in every format the earlier figure
// stays as it was and no temporary is left.
TEST_F(FigureFile, RowsThatFailKeepTheEarlierFigure) {
    // From row 20 on, rows returns false after the first 20 rows have been filled, so the write
    // fails part way through.
    const Picture picture(40, 30);
    FigurePanel failing = picture.panel(PixelSize{4.0, 4.0});
    failing.rows = [&picture](std::uint32_t y, std::uint8_t* out) {
        if (y >= 20) return false;
        std::copy_n(picture.row(y), picture.width * 3, out);
        return true;
    };
    for (const FigureFormat format : {FigureFormat::png, FigureFormat::pdf, FigureFormat::svg, FigureFormat::tif}) {
        FigureOptions options;
        options.format = format;
        // A good figure is written first and its bytes kept. The failing write must then report
        // rows_failed with the fixed text and leave those bytes as they were.
        const std::string path = dir.file(output_name("scan.001", OutputKind::figure, 0, format));
        ASSERT_TRUE(write_figure(path, "scan.001", {picture.panel(PixelSize{4.0, 4.0})}, options));
        const std::string earlier = read_file(path);
        const WriteResult failed = write_figure(path, "scan.001", {failing}, options);
        EXPECT_EQ(failed.kind, WriteKind::rows_failed) << path;
        EXPECT_EQ(write_result_text(failed), "the image's rows could not be made") << path;
        EXPECT_EQ(read_file(path), earlier) << path;
        // Only the earlier figure may remain in the directory; it is removed at the end of each
        // pass so the next format's count starts from zero.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary is left";
        std::filesystem::remove(path);
    }
}

// These cover a missing folder (the reason is the system's error text), no panels, a zero height,
// and a pixel 1e12 times taller than wide. None of them may create any file.
TEST_F(FigureFile, FailuresAreReportedAndLeaveNoFile) {
    const Picture picture(20, 20);
    const WriteResult missing = write_figure(dir.file("no/such/f.png"), "a", {picture.panel(std::nullopt)}, {});
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.reason, "No such file or directory");
    EXPECT_EQ(write_figure(dir.file("f.png"), "a", {}, {}).reason, "no image to draw");
    FigurePanel empty = picture.panel(std::nullopt);
    empty.height = 0;
    EXPECT_EQ(write_figure(dir.file("f.png"), "a", {empty}, {}).reason, "an image without pixels");
    FigurePanel absurd = picture.panel(PixelSize{1e-3, 1e9});
    EXPECT_EQ(write_figure(dir.file("f.png"), "a", {absurd}, {}).reason, "the figure would be too large");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // Titles from headers: markup, other character sets and control bytes are text.
    FigurePanel odd = picture.panel(PixelSize{1.0, 1.0}, "<b>H\xB5ight</b>\n\x01&amp;");
    odd.unit = "\xBA";
    EXPECT_TRUE(write_figure(dir.file("f.png"), "<i>\xFF", {odd}, {}));
}

// ---------------------------------------------------------------- PDF and SVG back to pixels

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0; }

// Returns an empty string on success, so that ASSERT_EQ against "" prints the failed command.
// Error output is merged into standard output.
std::string run_tool(const std::string& command) {
    const int status = std::system((command + " 2>&1").c_str());
    return status == 0 ? "" : "failed: " + command;
}

// Both panels are 96×64. The second has pixels twice as tall, so its image is 128 rows, with every
// picture row shown twice.
class VectorFigure : public FigureFile {
protected:
    // Square pixels, and pixels twice as tall, whose rows are repeated whole.
    const Picture picture{96, 64};
    const std::vector<FigurePanel> panels = {picture.panel(PixelSize{8.0, 8.0}), picture.panel(PixelSize{8.0, 16.0})};
    // The scale bar is left out so the comparison covers only the images and the colour bars.
    FigureOptions options(FigureFormat format) const {
        FigureOptions chosen;
        chosen.format = format;
        chosen.scale_bar = false;  // drawn over the image, antialiased differently by each renderer
        return chosen;
    }
};

// The PNG's layout is the reference geometry for the PDF. The regex finds each image object with
// its width, height, RGB colour space and Interpolate false. Two 96×64 matches show that the tall
// panel is embedded once at its own resolution, not stretched.
TEST_F(VectorFigure, PdfEmbedsEachImageOnceAndRendersToThePngsPictures) {
    if (!have("pdftoppm")) GTEST_SKIP() << "needs pdftoppm (Debian package poppler-utils)";
    const FigurePlace place = place_figure("scan.001", panels, options(FigureFormat::png));
    const Decoded png = write_png(panels, options(FigureFormat::png));
    ASSERT_TRUE(write_figure(dir.file("f.pdf"), "scan.001", panels, options(FigureFormat::pdf)));
    const std::string pdf = read_file(dir.file("f.pdf"));
    const std::regex image(R"(/Subtype /Image\s+/Width (\d+)\s+/Height (\d+)\s+/ColorSpace /DeviceRGB\s+/Interpolate false)");
    std::vector<std::string> sizes;
    for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), image); it != std::sregex_iterator(); ++it)
        sizes.push_back((*it)[1].str() + "x" + (*it)[2].str());
    EXPECT_EQ(sizes, (std::vector<std::string>{"96x64", "96x64"})) << "each image once, at full resolution";
    // The font name must appear in the PDF, showing that titles and labels are set as text and not
    // drawn as pixels.
    EXPECT_NE(pdf.find("DejaVuSans"), std::string::npos) << "the text is text";

    // Poppler smooths images it enlarges less than 4 times: rendered at 4
    // times 300 dpi it keeps every pixel, read at each block's centre.
    ASSERT_EQ(run_tool("pdftoppm -r 1200 -png -singlefile " + dir.file("f.pdf") + " " + dir.file("pdf")), "");
    const Decoded rendered = decode_png(read_file(dir.file("pdf.png")));
    ASSERT_GE(rendered.width, png.width * 4);
    for (const PanelPlace& panel : place.panels) EXPECT_EQ(picture_differences(rendered, panel.image, picture, 4), 0u);
}

// The regex captures the width, height and base64 PNG payload of each image marked optimizeSpeed,
// so the embedded pixels can be checked before any rendering.
TEST_F(VectorFigure, SvgEmbedsEachImageOnceAndRendersToThePngsPictures) {
    if (!have("rsvg-convert")) GTEST_SKIP() << "needs rsvg-convert (Debian package librsvg2-bin)";
    const FigurePlace place = place_figure("scan.001", panels, options(FigureFormat::png));
    const Decoded png = write_png(panels, options(FigureFormat::png));
    ASSERT_TRUE(write_figure(dir.file("f.svg"), "scan.001", panels, options(FigureFormat::svg)));
    const std::string svg = read_file(dir.file("f.svg"));
    const std::regex image(R"re(<image image-rendering="optimizeSpeed" id="[^"]+" width="(\d+)" height="(\d+)"[^>]*xlink:href="data:image/png;base64,([^"]+)")re");
    std::size_t images = 0;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), image); it != std::sregex_iterator(); ++it, ++images) {
        EXPECT_EQ((*it)[1].str() + "x" + (*it)[2].str(), "96x64");
        // The embedded image is the picture, pixel for pixel.
        gsize length = 0;
        // g_base64_decode allocates the buffer, so it is copied into a string before g_free
        // releases it.
        guchar* bytes = g_base64_decode((*it)[3].str().c_str(), &length);
        const Decoded embedded = decode_png(std::string(reinterpret_cast<const char*>(bytes), length));
        g_free(bytes);
        EXPECT_TRUE(embedded.rgb == picture.rgb);
    }
    EXPECT_EQ(images, 2u) << "each image once";

    // librsvg smooths every enlarged image whatever the document asks, so
    // only the square pixels are compared after rendering.
    ASSERT_EQ(run_tool("rsvg-convert -d 300 -p 300 -o " + dir.file("svg.png") + " " + dir.file("f.svg")), "");
    const Decoded rendered = decode_png(read_file(dir.file("svg.png")));
    ASSERT_GE(rendered.width, png.width);  // a fraction of a pixel is rounded up
    EXPECT_EQ(picture_differences(rendered, place.panels[0].image, picture), 0u);
}

// cairo numbers an SVG's surfaces and images from counters of the whole
// process: the document numbers them itself, so a figure's bytes are the
// same whatever the run drew before it, and every reference finds its id.
TEST_F(VectorFigure, AnSvgIsTheSameWhateverWasDrawnBefore) {
    // Writing a PDF and another SVG between the two identical writes advances any process-wide
    // counters, so equal bytes show the numbering depends only on the figure itself.
    ASSERT_TRUE(write_figure(dir.file("first.svg"), "scan.001", panels, options(FigureFormat::svg)));
    ASSERT_TRUE(write_figure(dir.file("between.pdf"), "other.001", panels, options(FigureFormat::pdf)));
    ASSERT_TRUE(write_figure(dir.file("between.svg"), "other.001", {panels[0]}, options(FigureFormat::svg)));
    ASSERT_TRUE(write_figure(dir.file("again.svg"), "scan.001", panels, options(FigureFormat::svg)));
    const std::string svg = read_file(dir.file("again.svg"));
    EXPECT_EQ(svg, read_file(dir.file("first.svg")));
    EXPECT_NE(svg.find("id=\"image1\""), std::string::npos);
    std::set<std::string> ids, references;
    // Names must start with a letter or hyphen before their digits, so fill colours such as
    // "#000000" are not taken for references.
    const std::regex id(R"re(id="([a-z-]+[0-9-]+)")re"), reference(R"re(#([a-z-]+[0-9-]+))re");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), id); it != std::sregex_iterator(); ++it)
        ids.insert((*it)[1].str());
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), reference); it != std::sregex_iterator(); ++it)
        references.insert((*it)[1].str());
    EXPECT_FALSE(references.empty());
    for (const std::string& name : references) EXPECT_TRUE(ids.count(name)) << name;
}

// A document streamed in pieces cut anywhere reads as the whole one; the
// text put before its end goes in untouched.
TEST(DocumentSink, PiecesCutAnywhereGiveTheWholeDocument) {
    // The expected output shows the rewrite rules. Images gain image-rendering="optimizeSpeed" and
    // are numbered from 1, and surfaces and clips are each numbered from 1 in the order they
    // appear. References follow their ids, glyph names are kept, and the text given to finish goes
    // just before the closing tag without being renumbered.
    const std::string document =
        "<svg><image id=\"image42\" xlink:href=\"data:,AAAA\"/><g id=\"surface7\"><use xlink:href=\"#image42\"/>"
        "<path fill=\"#000000\" clip-path=\"url(#clip13)\"/><use xlink:href=\"#glyph0-1\"/></g>"
        "<g id=\"surface9\"/><use xlink:href=\"#surface7\"/></svg>\n";
    const std::string expected =
        "<svg><image image-rendering=\"optimizeSpeed\" id=\"image1\" xlink:href=\"data:,AAAA\"/><g "
        "id=\"surface1\"><use xlink:href=\"#image1\"/><path fill=\"#000000\" clip-path=\"url(#clip1)\"/><use "
        "xlink:href=\"#glyph0-1\"/></g><g id=\"surface2\"/><use xlink:href=\"#surface1\"/><text>#image5</text></svg>\n";
    TempDir dir;
    // Pieces of 1, 3 and 17 bytes cut inside ids and references; the whole-document case checks
    // the same result without any cuts.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{17}, document.size()}) {
        SCOPED_TRACE(piece);
        const std::string path = dir.file("d" + std::to_string(piece) + ".svg");
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // The test opens the descriptor and closes it itself after finish.
        DocumentSink sink(fd, true);
        for (std::size_t at = 0; at < document.size(); at += piece)
            ASSERT_TRUE(sink.write(document.data() + at, std::min(piece, document.size() - at)));
        EXPECT_TRUE(sink.finish("<text>#image5</text>"));
        close(fd);
        EXPECT_EQ(read_file(path), expected);
    }
}

// ---------------------------------------------------------------- the conversion's figures

struct Rendered {
    std::vector<std::vector<std::uint8_t>> pictures;      // each picture's rows, one after the other
    std::vector<std::vector<float>> heights;              // each image's, top row first
    std::vector<FigurePanel> panels;                      // of every picture
    std::vector<std::vector<std::uint8_t>> panel_pixels;  // each panel's rows as it gave them
    std::unique_ptr<Palette> palette = std::make_unique<Palette>();  // the panels' colours
};

// Renders the file split, with its heights and figure panels, keeping everything.
Rendered render_file(const std::string& path, ConversionSettings settings, const ColorTable& table) {
    // Split, height output and a default figure are forced, so the sinks receive every picture,
    // every height image and the figure panels from a single render.
    settings.split = 1;
    settings.heights = true;
    settings.figure = FigureOptions{};
    FileReport report;
    ScanInfo info;
    // If the scan cannot be opened, an empty Rendered is returned and the callers' size assertions
    // then fail.
    std::unique_ptr<ScanJob> job = open_scan(path, settings, false, nullptr, ConversionLimits{}, info, report);
    Rendered out;
    if (!job) return out;
    // The source covers only the bytes the job holds, which open_scan has already read.
    const MemorySource source({job->buffers->file.bytes(), static_cast<std::size_t>(job->bytes_held)});
    RenderSinks sinks;
    // Each picture's rows are pulled in order into one packed RGB buffer, the same layout as
    // panel_pixels, so the two can be compared with ==.
    sinks.pictures = [&](std::size_t, std::size_t, std::uint32_t width, std::uint32_t height, const RowSource& rows,
                         std::size_t) {
        out.pictures.emplace_back(std::size_t{width} * height * 3);
        for (std::uint32_t y = 0; y < height; ++y) rows(y, out.pictures.back().data() + std::size_t{y} * width * 3);
    };
    sinks.heights = [&](std::size_t, std::uint32_t width, std::uint32_t height, const RowSource& rows) {
        out.heights.emplace_back(std::size_t{width} * height);
        // Height rows are floats written through a byte pointer straight into the float vector.
        for (std::uint32_t y = 0; y < height; ++y)
            rows(y, reinterpret_cast<std::uint8_t*>(out.heights.back().data() + std::size_t{y} * width));
    };
    sinks.figures = [&](std::size_t, std::size_t, const std::vector<FigurePanel>& panels) {
        for (const FigurePanel& panel : panels) {
            // The panel is copied before its rows are read, and its color_at stays set because the
            // test later calls it to recolour heights.
            out.panels.push_back(panel);
            out.panel_pixels.emplace_back(std::size_t{panel.width} * panel.height * 3);
            for (std::uint32_t y = 0; y < panel.height; ++y)
                panel.rows(y, out.panel_pixels.back().data() + std::size_t{y} * panel.width * 3);
            out.panels.back().rows = nullptr;  // valid during the call only
        }
    };
    render_scan(job->plan, settings, source, *out.palette, table, *job->buffers, nullptr, sinks);
    return out;
}

// Under every way of mapping values to colours, the bar gives each height
// the colour its pixel has, and the bar's ends are where the colours stop.
TEST(FigureConversion, TheBarsColourOfAHeightIsItsPixelsColour) {
    // Each case changes how heights become colours. In every case the panel's color_at must
    // reproduce each pixel from its height.
    TempDir dir;
    const std::string path = dir.file("two.007");
    ASSERT_TRUE(fixtures::write_bytes(path, fixtures::height_and_phase_scan().bytes()));
    ColorTable viridis;
    make_color_map(ColorMap::viridis, viridis);
    struct Case {
        const char* what;
        ConversionSettings settings;
    };
    const Case cases[] = {
        {"plain", {}},
        {"a Z range that saturates", {.z_range = 40.0}},
        {"colours, contrast, darkness, offset", {.contrast = 1.7, .darkness = 0.6, .color_offset = 0.2, .color = 1}},
        {"levelled and aligned", {.level = LevelMethod::plane, .align = AlignMethod::mdiff}},
        {"a polynomial, masked, auto range",
         {.level = LevelMethod::poly2, .align = AlignMethod::median, .mask = 1.0, .autorange = 2.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Rendered rendered = render_file(path, c.settings, viridis);
        ASSERT_EQ(rendered.panels.size(), 2u);
        ASSERT_EQ(rendered.pictures.size(), 2u);
        EXPECT_EQ(rendered.panels[0].title, "Height");
        EXPECT_EQ(rendered.panels[1].title, "Phase");
        EXPECT_EQ(rendered.panels[0].unit, "nm");
        for (std::size_t k = 0; k < 2; ++k) {
            const FigurePanel& panel = rendered.panels[k];
            ASSERT_TRUE(panel.pixel);
            EXPECT_DOUBLE_EQ(panel.pixel->height / panel.pixel->width, 0.75);  // 1 µm / 16 lines over 2 µm / 24
            // The figure must show the same pixels the picture output gets, not a second rendering
            // of its own.
            EXPECT_TRUE(rendered.panel_pixels[k] == rendered.pictures[k]) << "the panel shows the picture";
            // Heights are written as floats: a neighbour of the value a rounding away counts too.
            const double nudge = std::abs(panel.high - panel.low) * 1e-6;
            std::size_t differ = 0;
            for (std::size_t p = 0; p < rendered.heights[k].size(); ++p) {
                const std::uint8_t* pixel = rendered.pictures[k].data() + p * 3;
                bool same = false;
                for (const double value : {double{rendered.heights[k][p]}, rendered.heights[k][p] - nudge,
                                           rendered.heights[k][p] + nudge}) {
                    const ColorEntry colour = panel.color_at(value);
                    same = same || (colour.red == pixel[0] && colour.green == pixel[1] && colour.blue == pixel[2]);
                }
                if (!same) ++differ;
            }
            EXPECT_EQ(differ, 0u) << "image " << k + 1;
            // Past its ends the bar's colours no longer change.
            const double span = panel.high - panel.low;
            // Colours past either end equal the end colours, and the two ends differ, so the bar's
            // span is exactly where the ramp runs.
            EXPECT_EQ(colour_text(panel.color_at(panel.low - span)), colour_text(panel.color_at(panel.low)));
            EXPECT_EQ(colour_text(panel.color_at(panel.high + span)), colour_text(panel.color_at(panel.high)));
            EXPECT_NE(colour_text(panel.color_at(panel.low)), colour_text(panel.color_at(panel.high)));
        }
    }
    // A Z range of 40 nm centred on 0: the bar spans it, to a colour step (40 nm / 256).
    const Rendered ranged = render_file(path, {.z_range = 40.0}, viridis);
    EXPECT_NEAR(ranged.panels[0].low, -20.0, 0.16);
    EXPECT_NEAR(ranged.panels[0].high, 20.0, 0.16);
}

// run prepends the program name and resets the reporter, so printed holds only that run. info and
// state persist across runs within one test.
class FigureRun : public ::testing::Test {
protected:
    void run(std::vector<std::string> words) {
        words.insert(words.begin(), "dozaru.exe");
        reporter = CapturingReporter{};
        run_conversion(OptionList{words}, info, reporter, state);
    }
    TempDir dir;
    CapturingReporter reporter;
    ScanInfo info;
    EngineState state;
};

// The figure must leave the ordinary TIF exactly as a run without figure words writes it. Each
// figure format is checked by its leading bytes, and the TIF figure's name ends in upper case.
TEST_F(FigureRun, EachFormatBesideUnchangedPicturesAndNeverReadBack) {
    const std::string two = dir.file("two.007");
    ASSERT_TRUE(fixtures::write_bytes(two, fixtures::height_and_phase_scan().bytes()));
    run({"-level", two});
    const std::string plain = read_file(two + ".TIF");

    const std::pair<const char*, std::vector<std::pair<std::string, std::string>>> formats[] = {
        {"-figure", {{".figure.png", "\x89PNG"}}},
        {"-figure=pdf,notitle", {{".figure.pdf", "%PDF"}}},
        {"-figure=svg,nobar", {{".figure.svg", "<?xml"}}},
        {"-figure=tif,noscale", {{".figure.TIF", "II*"}}},
    };
    for (const auto& [word, files] : formats) {
        SCOPED_TRACE(word);
        run({"-level", word, two});
        EXPECT_EQ(read_file(two + ".TIF"), plain) << "the picture does not change";
        for (const auto& [suffix, start] : files) {
            const std::string written = read_file(two + suffix);
            EXPECT_EQ(written.substr(0, start.size()), start) << suffix;
        }
        EXPECT_EQ(reporter.printed.find("WARNING"), std::string::npos) << reporter.printed;
    }
    const Decoded png = decode_png(read_file(two + ".figure.png"));
    // The decoded PNG must be wider than 2 × 24 pixels.
    EXPECT_GT(png.width, 2u * 24u);

    // Split: one figure per picture, numbered as the pictures are.
    run({"-split", "-figure", two});
    EXPECT_TRUE(fs::exists(two + ".1.figure.png"));
    EXPECT_TRUE(fs::exists(two + ".2.figure.png"));

    // A folder run passes over everything runs write, and -update counts the
    // figures: once made by these words (the picture was levelled), they are.
    for (const char* outcome : {": Z-Scale", ": up to date"}) {
        run({"-update", "-figure", dir.path()});
        EXPECT_EQ(reporter.printed.find("WARNING"), std::string::npos) << reporter.printed;
        EXPECT_NE(reporter.printed.find(two + outcome), std::string::npos) << reporter.printed;
    }
    // Once the figure is deleted, -update must write it again even though the picture is current.
    fs::remove(two + ".figure.png");
    run({"-update", "-figure", two});
    EXPECT_TRUE(fs::exists(two + ".figure.png")) << reporter.printed;
}

TEST_F(FigureRun, NoScanSizeMeansNoScaleBarAndSaysSo) {
    const std::string path = dir.file("plain.001");
    fixtures::ScanFile scan;
    scan.header_lines = fixtures::standard_header(8192, 32, 1, 150.0);
    // Dropping the scan-size header line leaves no physical size. The figure is still written, but
    // without a scale bar and with a warning.
    std::erase_if(scan.header_lines, [](const std::string& line) { return line.starts_with("\\Scan size:"); });
    scan.padded_header_length = 8192;
    scan.images = {fixtures::smooth_surface(32, 3)};
    ASSERT_TRUE(fixtures::write_bytes(path, scan.bytes()));
    run({"-figure", path});
    EXPECT_TRUE(fs::exists(path + ".figure.png"));
    EXPECT_NE(reporter.printed.find("WARNING: No usable scan size in file: " + path + ". No scale bar drawn.\n"),
              std::string::npos)
        << reporter.printed;
    // With noscale no bar is wanted, so the missing size no longer warrants a warning.
    run({"-figure=png,noscale", path});
    EXPECT_EQ(reporter.printed.find("WARNING"), std::string::npos) << reporter.printed;
}

}  // namespace
