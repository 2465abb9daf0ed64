// Figures laid out for a page: the width and the text size asked, measured
// back from the PDF with poppler; the grid, the letters and the labels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "base/numbers.h"
#include "outputs/figure.h"
#include "png_reading.h"
#include "test_support.h"

using namespace dozaru;
using namespace dozaru::test;

namespace {

constexpr double points_per_mm = 72.0 / 25.4;

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0; }

std::string output_of(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// A ramp image whose bar runs from -12.5 to 12.5 nm.
struct Ramp {
    std::uint32_t width = 128, height = 96;
    FigurePanel panel(const std::string& title, double nm_per_pixel = 15.625) const {
        FigurePanel panel;
        panel.title = title;
        panel.width = width;
        panel.height = height;
        panel.rows = [w = width](std::uint32_t y, std::uint8_t* out) {
            for (std::uint32_t x = 0; x < w; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = static_cast<std::uint8_t>(x + y);
            return true;
        };
        panel.pixel = PixelSize{nm_per_pixel, nm_per_pixel};
        panel.low = -12.5;
        panel.high = 12.5;
        panel.unit = "nm";
        panel.color_at = [](double value) {
            const auto level = static_cast<std::uint8_t>(std::clamp((value + 12.5) / 25.0 * 255.0, 0.0, 255.0));
            return ColorEntry{level, level, level};
        };
        return panel;
    }
};

// Words as pdftotext -bbox finds them: text and box in points.
struct Word {
    std::string text;
    double x_min, y_min, x_max, y_max;
};

std::vector<Word> pdf_words(const std::string& pdf) {
    const std::string html = output_of("pdftotext -bbox '" + pdf + "' - 2>/dev/null");
    const std::regex word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    std::vector<Word> words;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it)
        words.push_back({(*it)[5].str(), std::stod((*it)[1].str()), std::stod((*it)[2].str()), std::stod((*it)[3].str()),
                         std::stod((*it)[4].str())});
    return words;
}

double page_width(const std::string& pdf) {
    const std::string info = output_of("pdfinfo '" + pdf + "' 2>/dev/null");
    const std::size_t at = info.find("Page size:");
    return at == std::string::npos ? -1.0 : std::strtod(info.c_str() + at + 10, nullptr);
}

FigureOptions page(FigureFormat format, const std::string& parts) {
    std::optional<FigureOptions> options = read_figure_options(parts);
    EXPECT_TRUE(options) << parts;
    FigureOptions chosen = options.value_or(FigureOptions{});
    chosen.format = format;
    return chosen;
}

}  // namespace

TEST(PageFigureWords, WidthsFontsDpiColumnsAndLetters) {
    struct Row {
        const char* text;
        std::optional<double> width, font, dpi;
        int columns = 0;
        bool letters = false, channel_names = true;
    };
    const Row rows[] = {
        {"pdf,width=85mm,font=7pt", 85 * points_per_mm, 7.0, {}},
        {"width=column", 85 * points_per_mm, {}, {}},
        {"WIDTH=Page", 180 * points_per_mm, {}, {}},
        {"width=8.5cm", 85 * points_per_mm, {}, {}},
        {"width=3.5in", 252.0, {}, {}},
        {"width=241pt,font=9", 241.0, 9.0, {}},
        {"dpi=600", {}, {}, 600.0},
        {"columns=3,letters,nochannel", {}, {}, {}, 3, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const std::optional<FigureOptions> options = read_figure_options(row.text);
        ASSERT_TRUE(options);
        ASSERT_EQ(options->width_points.has_value(), row.width.has_value());
        if (row.width) {
            EXPECT_NEAR(*options->width_points, *row.width, 1e-9);
        }
        EXPECT_EQ(options->font_points, row.font);
        EXPECT_EQ(options->dpi, row.dpi);
        EXPECT_EQ(options->columns, row.columns);
        EXPECT_EQ(options->letters, row.letters);
        EXPECT_EQ(options->channel_names, row.channel_names);
        EXPECT_TRUE(options->for_page());
    }
    for (const char* bad : {"width=85", "width=0mm", "width=mm", "width=2000cm", "font=0", "font=7px", "dpi=10",
                            "dpi=", "columns=0", "columns=1.5", "columns=27", "letter", "width85mm"})
        EXPECT_FALSE(read_figure_options(bad)) << bad;
    // nochannel alone keeps the figure of the images' own pixels.
    EXPECT_FALSE(read_figure_options("nochannel")->for_page());
}

// The refusal names every part the reader takes, each value with its range,
// and each range's ends are taken while one beyond them is refused.
TEST(PageFigureWords, TheRefusalNamesEveryPartTheReaderTakes) {
    EXPECT_EQ(figure_format_choices, "png|pdf|svg|tif");
    for (const FigurePart& part : figure_parts) {
        const std::string word(part.word);
        const std::string named = part.value.empty() ? word : word + "=" + std::string(part.value);
        SCOPED_TRACE(named);
        EXPECT_NE(figure_parts_expected.find(named), std::string_view::npos);
        if (part.value.empty()) {
            EXPECT_TRUE(read_figure_options(word));
            continue;
        }
        // "SIZE (4 to 72 pt)": the ends and the unit the value is written in.
        double low = 0.0, high = 0.0;
        char unit[8] = "";
        const std::string range(part.value.substr(part.value.find('(')));
        ASSERT_GE(std::sscanf(range.c_str(), "(%lf to %lf %7[a-z]", &low, &high, unit), 2);
        const auto with = [&](double number) { return word + "=" + format_c("%g", number) + unit; };
        EXPECT_TRUE(read_figure_options(with(low))) << with(low);
        EXPECT_TRUE(read_figure_options(with(high))) << with(high);
        EXPECT_FALSE(read_figure_options(with(low - 1.0))) << with(low - 1.0);
        EXPECT_FALSE(read_figure_options(with(high + 1.0))) << with(high + 1.0);
    }
}

// The page is as wide as asked and every label's text is as high as asked,
// as poppler reads them back from the PDF.
TEST(PageFigure, PdfPageWidthAndTextSizeAsAsked) {
    if (!have("pdfinfo") || !have("pdftotext")) GTEST_SKIP() << "needs pdfinfo and pdftotext (poppler-utils)";
    struct Row {
        const char* parts;
        double width, font;
    };
    const Row rows[] = {
        {"width=85mm,font=7pt", 85 * points_per_mm, 7.0},
        {"width=page,font=9pt", 180 * points_per_mm, 9.0},
        {"width=3in,font=6", 216.0, 6.0},
        {"width=8.5cm,font=8pt,dpi=600", 85 * points_per_mm, 8.0},
    };
    TempDir dir;
    const Ramp ramp;
    const std::vector<FigurePanel> panels = {ramp.panel("Height"), ramp.panel("Phase")};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.parts);
        const std::string pdf = dir.file("f.pdf");
        ASSERT_TRUE(write_figure(pdf, "scan.001", panels, page(FigureFormat::pdf, row.parts)));
        EXPECT_NEAR(page_width(pdf), row.width, 0.01);
        const std::vector<Word> words = pdf_words(pdf);
        std::vector<std::string> texts;
        for (const Word& word : words) texts.push_back(word.text);
        for (const char* label : {"scan.001", "Height", "Phase", "nm", "0", "5", "10", "500"})
            EXPECT_NE(std::find(texts.begin(), texts.end(), label), texts.end()) << label;
        // poppler's word box runs from the font's ascent to its descent:
        // 1.164 of its size for DejaVu Sans (0.928 + 0.236).
        for (const Word& word : words) EXPECT_NEAR(word.y_max - word.y_min, 1.164 * row.font, 0.02 * row.font) << word.text;
    }
}

TEST(PageFigure, PanelsInAGridOfColumnsWithLetters) {
    struct Row {
        const char* parts;
        std::size_t panels;
        std::size_t columns;  // the panels of the first row
    };
    const Row rows[] = {
        {"width=85mm", 4, 2},                  // 85 / 40: 2 columns
        {"width=page", 4, 4},                  // 180 / 40: 4
        {"width=page", 3, 3},                  // never more columns than panels
        {"width=page,columns=2", 4, 2},
        {"width=85mm,columns=1", 3, 1},
        {"width=30mm", 2, 1},                  // narrower than one panel: still one
    };
    const Ramp ramp;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.parts);
        std::vector<FigurePanel> panels;
        for (std::size_t k = 0; k < row.panels; ++k) panels.push_back(ramp.panel("Channel " + std::to_string(k)));
        const FigurePlace place = place_figure("scan.001", panels, page(FigureFormat::png, row.parts));
        ASSERT_EQ(place.problem, "");
        ASSERT_EQ(place.panels.size(), row.panels);
        std::size_t first_row = 0;
        for (const PanelPlace& panel : place.panels) first_row += panel.image.y == place.panels[0].image.y;
        EXPECT_EQ(first_row, row.columns);
        for (std::size_t k = 0; k < row.panels; ++k) {
            const FigureBox& image = place.panels[k].image;
            // Each in its own cell, inside the page, at the image's aspect.
            EXPECT_GT(image.x, 0);
            EXPECT_GE(place.panels[k].bar->x, image.x + image.width) << "the bar beside the image, not over it";
            EXPECT_LE(place.panels[k].bar->x + place.panels[k].bar->width, place.width);
            EXPECT_NEAR(static_cast<double>(image.height) / static_cast<double>(image.width), 96.0 / 128.0, 0.02);
            if (k % row.columns != 0) {
                EXPECT_GT(image.x, place.panels[k - 1].bar->x + place.panels[k - 1].bar->width);
            }
        }
    }
}

TEST(PageFigure, LettersAtEachPanelsTopLeftAndPartsLeftOut) {
    if (!have("pdftotext")) GTEST_SKIP() << "needs pdftotext (poppler-utils)";
    TempDir dir;
    const Ramp ramp;
    const std::vector<FigurePanel> panels = {ramp.panel("Height"), ramp.panel("Phase"), ramp.panel("Amplitude")};
    const std::string pdf = dir.file("f.pdf");
    const FigureOptions options = page(FigureFormat::pdf, "width=page,font=7pt,letters,nochannel");
    ASSERT_TRUE(write_figure(pdf, "scan.001", panels, options));
    const FigurePlace place = place_figure("scan.001", panels, options);
    const std::vector<Word> words = pdf_words(pdf);
    const double points = 72.0 / 300.0;
    for (std::size_t k = 0; k < panels.size(); ++k) {
        const std::string letter(1, static_cast<char>('a' + k));
        const auto found = std::find_if(words.begin(), words.end(), [&](const Word& w) { return w.text == letter; });
        ASSERT_NE(found, words.end()) << letter;
        const FigureBox& image = place.panels[k].image;
        EXPECT_NEAR(found->x_min, static_cast<double>(image.x) * points, 1.5) << letter;
        EXPECT_LT(found->y_max, static_cast<double>(image.y) * points + 0.5) << letter;
        EXPECT_GT(found->y_max, static_cast<double>(image.y) * points - 7.0) << letter;
    }
    for (const Word& word : words) EXPECT_TRUE(word.text != "Height" && word.text != "Phase") << word.text;
    EXPECT_NE(std::find_if(words.begin(), words.end(), [](const Word& w) { return w.text == "scan.001"; }), words.end());
}

// notitle leaves out the file's name only, nochannel the channels' names
// only, both together both: in the figure of the images' own pixels and in a
// page figure alike.
TEST(PageFigure, NotitleAndNochannelEachLeaveOutTheirOwnLabels) {
    if (!have("pdftotext")) GTEST_SKIP() << "needs pdftotext (poppler-utils)";
    TempDir dir;
    const Ramp ramp;
    const std::vector<FigurePanel> panels = {ramp.panel("Height"), ramp.panel("Phase")};
    struct Row {
        const char* parts;
        bool file_name, channel_names;
    };
    const Row rows[] = {
        {"pdf", true, true},
        {"pdf,notitle", false, true},
        {"pdf,nochannel", true, false},
        {"pdf,notitle,nochannel", false, false},
    };
    for (const char* layout : {"", ",width=85mm"}) {
        for (const Row& row : rows) {
            const std::string parts = row.parts + std::string(layout);
            SCOPED_TRACE(parts);
            const std::string pdf = dir.file("labels.pdf");
            ASSERT_TRUE(write_figure(pdf, "scan.001", panels, page(FigureFormat::pdf, parts)));
            const std::vector<Word> words = pdf_words(pdf);
            const auto shows = [&](const char* text) {
                return std::any_of(words.begin(), words.end(), [&](const Word& w) { return w.text == text; });
            };
            EXPECT_EQ(shows("scan.001"), row.file_name);
            EXPECT_EQ(shows("Height"), row.channel_names);
            EXPECT_EQ(shows("Phase"), row.channel_names);
            EXPECT_TRUE(shows("nm")) << "the bars' units stay";
        }
    }
}

TEST(PageFigure, PngAtItsDpiWithTheImagesScaledWithoutMixing) {
    TempDir dir;
    const Ramp ramp;
    const std::vector<FigurePanel> panels = {ramp.panel("Height")};
    const FigureOptions options = page(FigureFormat::png, "width=85mm,font=7pt,dpi=600,nobar");
    const std::string path = dir.file("f.png");
    ASSERT_TRUE(write_figure(path, "scan.001", panels, options));
    const Decoded png = decode_png(read_file(path));
    EXPECT_EQ(png.width, 2008u);  // 85 mm at 600 dpi
    ASSERT_TRUE(png.density);
    EXPECT_EQ(png.density->ppu_x, 23622u);  // 600 dots per inch in dots per metre
    const FigurePlace place = place_figure("scan.001", panels, options);
    const FigureBox& image = place.panels[0].image;
    ASSERT_GT(image.width, 128);
    // Every pixel is one of the image's, the nearest to its centre.
    for (std::int64_t y = 0; y < image.height; y += 7)
        for (std::int64_t x = 0; x < image.width; x += 5) {
            const auto source_x = (2 * x + 1) * 128 / (2 * image.width);
            const auto source_y = (2 * y + 1) * 96 / (2 * image.height);
            if (y >= image.height - image.height / 4) continue;  // the scale bar's corner
            ASSERT_EQ(png.at(image.x + x, image.y + y)[0], static_cast<std::uint8_t>(source_x + source_y)) << x << "," << y;
        }
}
