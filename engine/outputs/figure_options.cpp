/*
 * Reads the text after "-figure=" into FigureOptions. The text is split at commas, and each part
 * is matched against figure_parts: by its word, by its other spelling, or as "word=value". A match
 * sets the matching option. Width, font, dpi and columns values go through the readers here. Each
 * reader gives none when its value will not parse or is out of range, and then the whole read
 * gives none. Formats are kept in the order they are named, and a repeated one is kept once.
 */
#include "outputs/figure_options.h"

#include <algorithm>

#include "base/numbers.h"

namespace dozaru {
namespace {

constexpr double points_per_inch = 72.0;
constexpr double millimetres_per_inch = 25.4;

// "85mm", "8.5cm", "3.3in", "241pt"; "column" and "page" as journals set them.
std::optional<double> read_length_points(std::string_view text) {
    // One column is 85 mm × 72 / 25.4 ≈ 240.9 points; a page is 180 mm ≈ 510.2 points.
    if (equals_ignoring_case(text, "column")) return column_width_mm * points_per_inch / millimetres_per_inch;
    if (equals_ignoring_case(text, "page")) return page_width_mm * points_per_inch / millimetres_per_inch;
    struct Unit {
        std::string_view name;
        double points;
    };
    // The size of one unit in points: 1 mm ≈ 2.835 pt and 1 cm ≈ 28.35 pt.
    constexpr Unit units[] = {{"mm", points_per_inch / millimetres_per_inch},
                              {"cm", 10.0 * points_per_inch / millimetres_per_inch},
                              {"in", points_per_inch},
                              {"pt", 1.0}};
    for (const Unit& unit : units) {
        // A unit counts only as a suffix with some text before it. "mm" alone matches no unit and
        // falls through to none.
        if (text.size() <= unit.name.size() || !equals_ignoring_case(text.substr(text.size() - unit.name.size()), unit.name))
            continue;
        double number = 0.0;
        // Once a suffix matches, a number that will not parse gives none straight away, and no
        // other unit is tried.
        if (!read_whole_decimal(text.substr(0, text.size() - unit.name.size()), number)) return std::nullopt;
        const double points = number * unit.points;
        // The ends themselves in any unit: 1000 mm is a rounding above 100 cm.
        constexpr double rounding = 1e-12;
        // 1000 mm and 7200 / 2.54 can differ in the last bits, so both ends get a tiny tolerance.
        // The clamp below then sets a value at an end exactly. The negated test also refuses NaN.
        if (!(points >= smallest_width_points * (1.0 - rounding) && points <= largest_width_points * (1.0 + rounding)))
            return std::nullopt;
        return std::clamp(points, smallest_width_points, largest_width_points);
    }
    return std::nullopt;
}

// "7pt" or "7": points.
std::optional<double> read_font_points(std::string_view text) {
    // A trailing "pt" is dropped in any case, so "7PT" reads as 7. "pt" alone is left whole and so
    // fails to parse.
    if (text.size() > 2 && equals_ignoring_case(text.substr(text.size() - 2), "pt")) text.remove_suffix(2);
    double number = 0.0;
    if (!read_whole_decimal(text, number) || !(number >= smallest_font_points && number <= largest_font_points))
        return std::nullopt;
    return number;
}

std::optional<double> read_dpi(std::string_view text) {
    double number = 0.0;
    if (!read_whole_decimal(text, number) || !(number >= smallest_dpi && number <= largest_dpi)) return std::nullopt;
    return number;
}

std::optional<int> read_columns(std::string_view text) {
    double number = 0.0;
    // The text must pass is_whole_integer as well as parse, and the count must be 1 to 26.
    if (!is_whole_integer(text) || !read_whole_decimal(text, number) || number < 1 || number > most_columns)
        return std::nullopt;
    return static_cast<int>(number);
}

// The value after "key=" when part is one, else none.
std::optional<std::string_view> value_of(std::string_view part, std::string_view key) {
    // The key is compared ignoring case and needs '=' right after it. "width=" gives an empty
    // value.
    if (part.size() <= key.size() || part[key.size()] != '=' || !equals_ignoring_case(part.substr(0, key.size()), key))
        return std::nullopt;
    return part.substr(key.size() + 1);
}

}  // namespace

std::optional<FigureOptions> read_figure_options(std::string_view text) {
    FigureOptions options;
    // The empty text is the plain "-figure", with all defaults.
    if (text.empty()) return options;
    bool named = false;
    // Each format named is written, in the order named; one named twice once.
    auto choose = [&](FigureFormat format) {
        // The first format replaces the default format. Later formats are added to more_formats
        // unless already present. "svg,png,svg" gives format svg and more_formats {png}.
        if (!named) {
            options.format = format;
            named = true;
        } else if (format != options.format &&
                   std::find(options.more_formats.begin(), options.more_formats.end(), format) ==
                       options.more_formats.end()) {
            options.more_formats.push_back(format);
        }
    };
    // Every part counts, an empty one too: "pdf," is refused, not read as "pdf".
    for (bool more = true; more;) {
        const std::size_t comma = text.find(',');
        // The last part is the one with no comma after it. In "pdf," that last part is empty.
        more = comma != std::string_view::npos;
        const std::string_view part = text.substr(0, comma);
        if (more) text.remove_prefix(comma + 1);
        const FigurePart* found = nullptr;
        std::string_view value;
        for (const FigurePart& known : figure_parts) {
            // A part with a value matches only as "word=", while the others must equal the word or
            // its other spelling.
            if (!known.value.empty()) {
                if (const auto after = value_of(part, known.word)) value = *after;
                else continue;
            } else if (!equals_ignoring_case(part, known.word) &&
                       (known.also.empty() || !equals_ignoring_case(part, known.also))) {
                continue;
            }
            found = &known;
            break;
        }
        // Any unknown part, an empty one included, refuses the whole text.
        if (found == nullptr) return std::nullopt;
        switch (found->kind) {
        case FigurePartKind::format: choose(found->format); break;
        case FigurePartKind::no_bar: options.bar = false; break;
        case FigurePartKind::no_scale: options.scale_bar = false; break;
        case FigurePartKind::no_title: options.titles = false; break;
        case FigurePartKind::no_channel: options.channel_names = false; break;
        case FigurePartKind::letters: options.letters = true; break;
        case FigurePartKind::width:
            // The assignment stores the reader's result, and the test fails when that result is
            // none.
            if (!(options.width_points = read_length_points(value))) return std::nullopt;
            break;
        case FigurePartKind::font:
            if (!(options.font_points = read_font_points(value))) return std::nullopt;
            break;
        case FigurePartKind::dpi:
            if (!(options.dpi = read_dpi(value))) return std::nullopt;
            break;
        case FigurePartKind::columns: {
            const std::optional<int> count = read_columns(value);
            if (!count) return std::nullopt;
            options.columns = *count;
            break;
        }
        }
    }
    return options;
}

}  // namespace dozaru
