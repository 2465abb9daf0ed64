// The words of a figure: "-figure=" and its parts, and the figure file's name.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/records.h"

namespace dozaru {

// The widths journals set figures at: one column, the whole page.
inline constexpr double column_width_mm = 85.0;
inline constexpr double page_width_mm = 180.0;
// The values a page figure takes: a width from 1 to 100 cm, text from 4 to
// 72 pt, 72 to 2400 dpi, 1 to 26 columns (one letter each).
inline constexpr double smallest_width_points = 72.0 / 2.54, largest_width_points = 7200.0 / 2.54;
inline constexpr double smallest_font_points = 4.0, largest_font_points = 72.0;
inline constexpr double smallest_dpi = 72.0, largest_dpi = 2400.0;
inline constexpr int most_columns = 26;

// The parts of "-figure=", in the order the refusal names them: the reader
// and the refusal's text are both made from this list, so that a part the
// reader takes is one the text names.
enum class FigurePartKind { format, no_bar, no_scale, no_title, no_channel, letters, width, font, dpi, columns };
struct FigurePart {
    std::string_view word;
    FigurePartKind kind;
    FigureFormat format = FigureFormat::png;  // for a format
    std::string_view also{};                  // another spelling, not named ("tiff")
    std::string_view value{};                 // for word=VALUE: the value and its range, as named
};
inline constexpr FigurePart figure_parts[] = {
    {"png", FigurePartKind::format, FigureFormat::png},
    {"pdf", FigurePartKind::format, FigureFormat::pdf},
    {"svg", FigurePartKind::format, FigureFormat::svg},
    {"tif", FigurePartKind::format, FigureFormat::tif, "tiff"},
    {"nobar", FigurePartKind::no_bar},
    {"noscale", FigurePartKind::no_scale},
    {"notitle", FigurePartKind::no_title},
    {"nochannel", FigurePartKind::no_channel},
    {"letters", FigurePartKind::letters},
    {"width", FigurePartKind::width, {}, {}, "LENGTH (10 to 1000 mm, column or page)"},
    {"font", FigurePartKind::font, {}, {}, "SIZE (4 to 72 pt)"},
    {"dpi", FigurePartKind::dpi, {}, {}, "N (72 to 2400)"},
    {"columns", FigurePartKind::columns, {}, {}, "N (1 to 26)"},
};

namespace figure_words {

// Text made while compiling, so that the option table can hold it.
template <std::size_t N>
struct Composed {
    char text[N]{};
    std::size_t size = 0;
    constexpr void add(std::string_view part) {
        for (const char c : part) {
            if (size < N) text[size] = c;
            ++size;
        }
    }
    constexpr std::string_view view() const { return {text, size}; }
};

// "a, b or c": the names of the parts chosen, each word=VALUE with its value.
template <typename Text, typename Chosen>
constexpr void add_list(Text& out, Chosen chosen) {
    std::size_t count = 0, done = 0;
    for (const FigurePart& part : figure_parts) count += chosen(part) ? 1 : 0;
    for (const FigurePart& part : figure_parts) {
        if (!chosen(part)) continue;
        if (done > 0) out.add(done + 1 == count ? " or " : ", ");
        out.add(part.word);
        if (!part.value.empty()) {
            out.add("=");
            out.add(part.value);
        }
        ++done;
    }
}
constexpr bool is_format(const FigurePart& part) { return part.kind == FigurePartKind::format; }
constexpr bool is_other(const FigurePart& part) { return part.kind != FigurePartKind::format; }

template <typename Text>
constexpr void add_expected(Text& out) {
    add_list(out, is_format);
    out.add(", with ");
    add_list(out, is_other);
    out.add(" after a comma");
}
template <typename Text>
constexpr void add_formats(Text& out) {
    for (const FigurePart& part : figure_parts)
        if (is_format(part)) {
            if (out.size > 0) out.add("|");
            out.add(part.word);
        }
}

template <typename Add>
constexpr std::size_t length_of(Add add) {
    Composed<1> counted;
    add(counted);
    return counted.size;
}
inline constexpr auto expected = [] {
    Composed<length_of([](auto& out) { add_expected(out); })> out;
    add_expected(out);
    return out;
}();
inline constexpr auto formats = [] {
    Composed<length_of([](auto& out) { add_formats(out); })> out;
    add_formats(out);
    return out;
}();

}  // namespace figure_words

// What "-figure=" takes, in words ("png, pdf, svg or tif, with nobar, ...
// after a comma"), and its formats as a list of choices ("png|pdf|svg|tif").
inline constexpr std::string_view figure_parts_expected = figure_words::expected.view();
inline constexpr std::string_view figure_format_choices = figure_words::formats.view();

// The text after "-figure=": the parts of figure_parts separated by commas,
// in any order and case: a format, the parts to leave out, and for a page
// figure width=LENGTH (85mm, 8.5cm, 3.3in, 241pt, column, page), font=SIZE
// (7pt), dpi=N, columns=N and letters; the empty text is the plain
// "-figure". None when a part is unknown or a value out of its range.
std::optional<FigureOptions> read_figure_options(std::string_view text);


}  // namespace dozaru
