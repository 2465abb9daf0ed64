/*
 * Holds the table of command-line words and checks the text each one carries. Each row gives a
 * key, whether that key must equal the whole word or only begin it, the kind of setting it sets, a
 * ValueRule for the text after the key and, for most rows, its help text. find_option walks the
 * rows in order, ignoring case, and takes the first that matches. check_option_value splits the
 * word at the key's length and hands the rest to value_fits, which dispatches on the rule's kind
 * to range checks or to readers such as read_z_limits, read_shard, read_figure_options and
 * read_modulus_options. option_setting folds the kinds that set one thing into a single kind, and
 * is_run_wide picks out the words that hold for the whole run.
 */
#include "run/options.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "flatten/prepass.h"
#include "picture/color_table.h"
#include "outputs/figure.h"
#include "force/curve_analysis.h"
#include "base/numbers.h"

namespace dozaru {
namespace {

// Names accepted by -color= besides the colour maps and table numbers; purple and violet share the
// number 4, and named_colors hands out this list as it stands.
constexpr NamedColor colors[] = {
    {"orange", 1}, {"red", 2}, {"green", 3}, {"purple", 4}, {"violet", 4}, {"teal", 5}, {"blue", 6},
};

// The open end of a range with no limit on that side; value_fits refuses non-finite numbers before
// in_range, so an unbounded end accepts every number that reaches it.
constexpr double unbounded = std::numeric_limits<double>::infinity();

// Which ends of [low, high] are values with a meaning.
enum class Ends { both, above_low, below_high };

// Builds the rule for a numeric value: its kind, its limits with which end is excluded, and in
// also a value accepted though it lies outside them (z_range's -1). Ends::both keeps both limits
// as allowed values, so -brightness= takes 0 and 100 themselves.
constexpr ValueRule numbers(ValueKind kind, double low, double high, Ends ends, std::string_view expected,
                            std::optional<double> also = std::nullopt) {
    ValueRule rule;
    rule.kind = kind;
    rule.low = low;
    rule.high = high;
    rule.low_excluded = ends == Ends::above_low;
    rule.high_excluded = ends == Ends::below_high;
    rule.also = also;
    rule.expected = expected;
    return rule;
}

// Builds the rule for a value judged by words: choices is a '|'-separated list for
// ValueKind::choice and empty for kinds whose own reader decides (colours, names, files, tips,
// shards); expected is the wording used in the error message.
constexpr ValueRule words(ValueKind kind, std::string_view choices, std::string_view expected) {
    ValueRule rule;
    rule.kind = kind;
    rule.choices = choices;
    rule.expected = expected;
    return rule;
}

// Left at its defaults, the rule of every row that takes no text after its key, such as -bw,
// -split and -json.
constexpr ValueRule alone{};
// A contrast of 0 makes every pixel one grey; a darkness of 0 or below makes
// every pixel white.
constexpr ValueRule contrast = [] {
    // Every number is read, but without makes 0 fail in_range, so -contrast=0 is refused while
    // -contrast=-1 is taken.
    ValueRule rule = numbers(ValueKind::number, -unbounded, unbounded, Ends::both, "a number other than 0");
    rule.without = 0.0;
    return rule;
}();
constexpr ValueRule darkness = numbers(ValueKind::number, 0, unbounded, Ends::above_low, "a number above 0");
constexpr ValueRule any_number = numbers(ValueKind::number, -unbounded, unbounded, Ends::both, "a number");
// The Z range divides the file's Z scale; -1 turns Z scaling off. LOW:HIGH
// names the colour scale's ends instead.
constexpr ValueRule z_range =
    numbers(ValueKind::z_range, 0, unbounded, Ends::above_low, "a number above 0, or -1 for none", -1.0);
// The message check_option_value gives instead of z_range's own when the value holds a colon,
// since such a value is read as limits, not as one number.
constexpr std::string_view z_limits_expected =
    "LOW:HIGH with LOW below HIGH, or NAME:LOW:HIGH for a channel, several separated by commas, each channel once";

// Tried in this order; the first row that matches applies. "-color" must come
// before "-coloroffset=" and "-color=", which it does not match as a whole word.
constexpr Option options[] = {
    {"-bw", Match::whole, OptionKind::bw, alone,
     "  -bw                    grey output (the default)\n",
     60},
    {"-compress", Match::prefix, OptionKind::compress, alone,
     "  -compress              LZW-compress the TIFF files\n",
     120},
    {"-contrast=", Match::prefix, OptionKind::contrast, contrast,
     "  -contrast=C            contrast factor about middle grey (default 1)\n",
     40},
    {"-color", Match::whole, OptionKind::color, alone,
     "  -color                 colour output with the orange ramp\n",
     70},
    {"-coloroffset=", Match::prefix, OptionKind::color_offset, any_number,
     "  -coloroffset=N         shifts the colours; 32768 is one full scale\n",
     50},
    {"-color=", Match::prefix, OptionKind::color_choice,
     words(ValueKind::color, {},
           "orange, red, green, purple, violet, teal, blue, viridis, inferno, cividis, gold, or a table number from 1 up"),
     "  -color=NAME            a colour ramp (orange, red, green, purple, violet,\n"
     "                         teal, blue) or map (viridis, inferno, cividis, gold)\n"
     "  -color=N               colour table N of the file \"color.par\": the current\n"
     "                         folder's, else ~/.config/dozaru's, else the samples;\n"
     "                         a table that cannot be read fails the files after it\n",
     80},
    {"-ct=", Match::prefix, OptionKind::channel_order,
     numbers(ValueKind::whole_number, 1, 6, Ends::both, "a whole number from 1 to 6"),
     "  -ct=ORDER              channel order 1 to 6 for colour tables read after it\n",
     100},
    {"-darkness=", Match::prefix, OptionKind::darkness, darkness,
     "  -darkness=D            exponent of the tone curve (1 is linear)\n",
     30},
    {"-brightness=", Match::prefix, OptionKind::brightness,
     numbers(ValueKind::number, 0, 100, Ends::both, "a number from 0 to 100"),
     "  -brightness=B          brightness 0 to 100 (50 is neutral)\n",
     20},
    {"-split", Match::whole, OptionKind::split, alone,
     "  -split                 write each image of a file to a file of its own\n",
     110},
    {"-z-range=", Match::prefix, OptionKind::z_range_dashed, z_range},
    {"-zrange=", Match::prefix, OptionKind::z_range, z_range,
     "  -zrange=NM, -z-range=NM  Z range in nanometres: the file's Z scale divided by\n"
     "                         it stretches the contrast (-1: no Z scaling)\n"
     "  -zrange=LOW:HIGH       the colour scale from LOW to HIGH in each channel's\n"
     "                         unit (-zrange=0:20); per channel with its name\n"
     "                         (-zrange=Height:0:20,Phase:-5:5); it takes the place\n"
     "                         of -autorange for the channels it names\n",
     10},
    {"-level", Match::whole, OptionKind::level, alone,
     "  -level                 subtract each image's least-squares plane (tilt, offset)\n",
     130},
    {"-level=", Match::prefix, OptionKind::level_method,
     words(ValueKind::choice, level_method_names, "plane, poly2 or poly3"),
     "  -level=SURFACE         plane (the same as -level), poly2 or poly3: the\n"
     "                         least-squares surface of that degree, which also\n"
     "                         takes out a bow (the scanner's curvature)\n",
     140},
    {"-align", Match::whole, OptionKind::align, alone,
     "  -align                 subtract from each scan line its median\n",
     150},
    {"-align=", Match::prefix, OptionKind::align_method,
     words(ValueKind::choice, align_method_names, "median, mdiff, poly1, poly2 or poly3"),
     "  -align=METHOD          median (the same as -align); mdiff: the jumps between\n"
     "                         lines from the medians of their differences, the\n"
     "                         trend across the lines from their medians, which\n"
     "                         follows the substrate past wide features; poly1,\n"
     "                         poly2, poly3: each line's own least-squares polynomial\n",
     160},
    {"-autorange", Match::whole, OptionKind::autorange, alone,
     "  -autorange[=P]         stretch the range between the P and 100-P percentiles\n"
     "                         (default 0.5) to the full scale; the Z range is not used\n",
     180},
    {"-autorange=shared", Match::whole, OptionKind::autorange_shared, alone,
     "  -autorange=shared      one range a channel for every file of the run: the\n"
     "                         union of their auto ranges (with the P in force, else\n"
     "                         0.5), found in a first pass before any is written,\n"
     "                         so that a series compares\n",
     181},
    {"-scars", Match::whole, OptionKind::scars, alone,
     "  -scars[=K]             mend scars before -level: row pieces of at least 4\n"
     "                         pixels that stand out from both neighbouring rows, the\n"
     "                         same way, by more than K (default 3) times the image's\n"
     "                         median row-to-row difference take the mean of those rows\n",
     125},
    {"-scars=", Match::prefix, OptionKind::scars_value,
     numbers(ValueKind::number, 0, unbounded, Ends::above_low, "a number above 0")},
    {"-autorange=", Match::prefix, OptionKind::autorange_value,
     numbers(ValueKind::number, 0, 50, Ends::below_high, "a number from 0 to below 50")},
    {"-scale", Match::whole, OptionKind::scale, alone,
     "  -scale                 write the pixel size into each TIFF (from the scan\n"
     "                         size; read by ImageJ and other TIFF readers)\n",
     260},
    {"-heights", Match::whole, OptionKind::heights, alone,
     "  -heights               beside each picture, NAME.heights.TIF (image N of a\n"
     "                         file of several: NAME.N.heights.TIF), the heights\n"
     "                         in nm (V, degrees) as 32-bit floats, after -level,\n"
     "                         -align and -mask\n",
     270},
    {"-gray16", Match::whole, OptionKind::gray16, alone,
     "  -gray16                beside each picture, NAME.gray16.png (image N of a\n"
     "                         file of several: NAME.N.gray16.png), the values after\n"
     "                         the corrections as 16-bit grey between the ends of\n"
     "                         the colour scale, with Gwyddion's scale keys\n",
     280},
    {"-json", Match::whole, OptionKind::json, alone,
     "  -json                  beside each picture, NAME.json: what the input is (its\n"
     "                         header facts, each image's channel, unit, Z scale,\n"
     "                         pixel size, corrections and colour scale ends), the\n"
     "                         settings, the files written and the warnings\n",
     290},
    {"-mask", Match::whole, OptionKind::mask_default, alone,
     "  -mask, -mask=K         leave the values beyond K standard deviations (default\n"
     "                         1) out of the -level and -align fits, and put the\n"
     "                         mean of the rest at 0 (-heights then gives features'\n"
     "                         heights above the background)\n",
     170},
    {"-mask=", Match::prefix, OptionKind::mask,
     numbers(ValueKind::number, 0, unbounded, Ends::above_low, "a number above 0")},
    {"-channel=", Match::prefix, OptionKind::channel,
     words(ValueKind::names, {}, "channel names or numbers from 1, separated by commas"),
     "  -channel=NAME[,NAME...]  only the images of these channels (Height, Phase ...,\n"
     "                         any case) or positions (1, 2 ...), laid out and\n"
     "                         numbered as if the file held only them; a file with\n"
     "                         none of them is passed over with a lesser warning\n",
     230},
    {"-flatten=", Match::prefix, OptionKind::flatten,
     words(ValueKind::names, {}, "all, or channel names separated by commas"),
     "  -flatten=all, -flatten=NAME[,NAME...]\n"
     "                         the images -level, -align and -mask apply to: every\n"
     "                         one, or the channels named (any case); by default\n"
     "                         the height channels (values in a length unit, and\n"
     "                         every image of an old-style file)\n",
     175},
    {"-out=", Match::prefix, OptionKind::out, words(ValueKind::file, {}, "a folder name"),
     "  -out=DIR               the outputs of the names after it go into DIR (made\n"
     "                         when missing) instead of beside them, each under the\n"
     "                         input's name; a name two inputs would write there\n"
     "                         is written by the first, the second fails\n",
     240},
    {"-recursive", Match::whole, OptionKind::recursive, alone,
     "  -recursive             folders named after it are read with their\n"
     "                         subfolders, in name order (links to folders are not\n"
     "                         followed); with -out the subfolders are kept in DIR\n",
     250},
    {"-figure", Match::whole, OptionKind::figure, alone,
     "  -figure[=FORMAT,...]   beside each picture, a figure for papers and slides:\n"
     "                         NAME.figure.png (FORMAT pdf, svg: NAME.figure.pdf,\n"
     "                         .svg; tif: NAME.figure.TIF; split: NAME.N.figure.png),\n"
     "                         each image at its physical aspect with its title, a\n"
     "                         colour bar in nm (V, degrees) and a scale bar; the\n"
     "                         parts nobar, noscale, notitle leave one out\n"
     "                         (-figure=pdf,nobar); PNG at 300 dpi; nochannel leaves\n"
     "                         out the channels' names\n"
     "                         For a page: width=LENGTH (85mm, 8.5cm, 3.3in, 241pt;\n"
     "                         column: 85 mm, page: 180 mm) and font=SIZE (7pt, the\n"
     "                         size of every label) in the file's own units (PDF,\n"
     "                         SVG points; PNG, TIFF at dpi=N, default 300); the\n"
     "                         images in a grid of at most columns=N (default: as\n"
     "                         many as keep each 40 mm wide); letters: a, b, c ...\n"
     "                         at each panel's top left\n",
     310},
    {"-figure=", Match::prefix, OptionKind::figure_choice,
     words(ValueKind::figure, figure_format_choices, figure_parts_expected)},
    {"-modulus", Match::whole, OptionKind::modulus, alone,
     "  -modulus[=sphere:R|cone:DEG]\n"
     "                         force curves: fit each extend segment with the Hertz\n"
     "                         model of the tip the header records (or a sphere of\n"
     "                         radius R nm, a cone of half angle DEG degrees) and\n"
     "                         give Young's modulus in kPa: in the record and, for\n"
     "                         a force volume, NAME.modulus.TIF\n",
     320},
    {"-modulus=", Match::prefix, OptionKind::modulus_tip,
     words(ValueKind::tip, {}, "sphere:R with R a radius in nm above 0, or cone:DEG with DEG from above 0 to below 90")},
    {"-poisson=", Match::prefix, OptionKind::poisson,
     numbers(ValueKind::number, -1, 0.5, Ends::above_low, "a number above -1 and up to 0.5"),
     "  -poisson=NU            the sample's Poisson ratio for -modulus (default 0.5)\n", 325},
    // For the whole run, wherever they stand: read before the run starts.
    {"-jobs=", Match::prefix, OptionKind::jobs,
     numbers(ValueKind::whole_number, 0, unbounded, Ends::both, "a whole number from 0 up (0: one per core)"),
     "  -jobs=N                N files at a time, for the whole run wherever it stands\n"
     "                         (1: one after the other; 0, the default: one per core)\n",
     190},
    {"-shard=", Match::prefix, OptionKind::shard,
     words(ValueKind::shard, {}, "I/N, whole numbers with I from 0 to N-1"),
     "  -shard=I/N             for the whole run: convert only the inputs at positions\n"
     "                         I, I+N, I+2N ... (from 0, in word and folder order);\n"
     "                         the N runs I = 0 ... N-1 convert what one run would\n",
     210},
    {"-update", Match::whole, OptionKind::update, alone,
     "  -update                for the whole run: pass over each file whose outputs\n"
     "                         were all made from it, as it is now, by this version\n"
     "                         with the same words\n",
     200},
    {"-summary=", Match::prefix, OptionKind::summary, words(ValueKind::file, {}, "a file name"),
     "  -summary=FILE          for the whole run: one JSON line per input as it is\n"
     "                         finished (name, outcome, reason, outputs, seconds),\n"
     "                         then a line with the totals; appended to FILE\n",
     300},
    {"-no-sync", Match::whole, OptionKind::no_sync, alone,
     "  -no-sync               for the whole run: put outputs in place without waiting\n"
     "                         for the disk (faster; for scratch runs)\n",
     305},
};

// also is tested before without and before the limits, so z_range accepts -1 though its low end 0
// is excluded. Traced for z_range: -1 passes on also, 0 fails as the excluded low end, 0.5 passes.
bool in_range(double value, const ValueRule& rule) {
    if (rule.also && value == *rule.also) return true;
    if (rule.without && value == *rule.without) return false;
    // low_excluded turns >= into >: -darkness=0 fails here while -darkness=0.01 passes;
    // high_excluded does the same at the top, so -autorange=50 fails.
    const bool above_low = rule.low_excluded ? value > rule.low : value >= rule.low;
    const bool below_high = rule.high_excluded ? value < rule.high : value <= rule.high;
    return above_low && below_high;
}

// As read_integer reads it, and nothing more: a sign and digits. Values far
// beyond any range saturate, which keeps them out of every range.
bool read_whole_number(std::string_view text, double& value) {
    std::size_t pos = 0;
    // The sign is noted first and skipped; a bare sign, or an empty text, leaves no digits and
    // gives false.
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) ++pos;
    if (pos == text.size()) return false;
    double magnitude = 0;
    for (; pos < text.size(); ++pos) {
        if (text[pos] < '0' || text[pos] > '9') return false;
        // Each digit is folded in and the magnitude held at 1e18, so a text of many digits gives
        // 1e18 instead of growing without end; '123' passes through 1, 12, 123.
        magnitude = std::min(magnitude * 10 + (text[pos] - '0'), 1e18);
    }
    // The sign is applied last, so '-0' gives a negative zero, which compares equal to 0 in the
    // range checks.
    value = negative ? -magnitude : magnitude;
    return true;
}

// Compares case-insensitively with each '|'-separated part; an empty choices text splits into no
// parts, so nothing matches it.
bool is_choice(std::string_view value, std::string_view choices) {
    const std::vector<std::string_view> parts = split_choices(choices);
    return std::any_of(parts.begin(), parts.end(), [value](std::string_view part) { return equals_ignoring_case(value, part); });
}

bool is_color(std::string_view value) {
    double number = 0;
    // A text of sign and digits is a colour table number and nothing else: '0' or '-2' is refused
    // without the names being tried, and the largest table number is the largest 32-bit signed
    // integer.
    if (read_whole_number(value, number)) return number >= 1 && number <= std::numeric_limits<std::int32_t>::max();
    // Otherwise a colour map that find_color_map knows, or one of the named ramps above, in any
    // case.
    return find_color_map(value) || std::any_of(std::begin(colors), std::end(colors), [&](const NamedColor& color) {
               return equals_ignoring_case(value, color.name);
           });
}

// Dispatches on the rule's kind; a number that reads as infinite or NaN is refused even where both
// limits are unbounded.
bool value_fits(std::string_view value, const ValueRule& rule) {
    double number = 0;
    switch (rule.kind) {
    // A word that takes no value fits only when nothing follows its key.
    case ValueKind::none: return value.empty();
    case ValueKind::number: return read_whole_decimal(value, number) && std::isfinite(number) && in_range(number, rule);
    case ValueKind::z_range:
        // A colon makes the value LOW:HIGH limits, judged in full by read_z_limits; without one it
        // is the single Z range, where also lets -1 through.
        if (value.find(':') != std::string_view::npos) return read_z_limits(value).has_value();
        return read_whole_decimal(value, number) && std::isfinite(number) && in_range(number, rule);
    // Whole numbers use the stricter reader with no decimal point or exponent, so -jobs=2.0 and
    // -ct=2.0 are refused.
    case ValueKind::whole_number: return read_whole_number(value, number) && in_range(number, rule);
    case ValueKind::choice: return is_choice(value, rule.choices);
    case ValueKind::color: return is_color(value);
    case ValueKind::shard: return read_shard(value).has_value();
    case ValueKind::figure: return read_figure_options(value).has_value();
    // A file or folder name only has to be non-empty here.
    case ValueKind::file: return !value.empty();
    case ValueKind::tip: return read_modulus_options(value).has_value();
    case ValueKind::names: {
        // Empty names are refused up front, so every piece the loop below sees has at least one
        // character: ',a', 'a,' and 'a,,b' all fail.
        if (value.empty() || value.starts_with(',') || value.ends_with(',') || value.find(",,") != std::string_view::npos)
            return false;
        // A name of digits is a position, which counts from 1.
        for (std::string_view rest = value; !rest.empty();) {
            const std::size_t comma = std::min(rest.find(','), rest.size());
            const std::string_view name = rest.substr(0, comma);
            const bool digits = std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
            // A name of zeros only, such as '0' or '00', would be position 0, which does not
            // exist; '10' and '007' pass, since a digit other than 0 is found.
            if (digits && name.find_first_not_of('0') == std::string_view::npos) return false;
            // Steps past the comma, or to the end on the last name, which ends the loop.
            rest.remove_prefix(std::min(comma + 1, rest.size()));
        }
        return true;
    }
    }
    return false;
}

}  // namespace

// Exposes the named ramps in table order, purple and violet both included.
std::span<const NamedColor> named_colors() { return colors; }

// Splits at each '|': 'a|b|c' gives three parts and an empty text none; a trailing '|' adds no
// empty part, though a leading one does.
std::vector<std::string_view> split_choices(std::string_view choices) {
    std::vector<std::string_view> list;
    while (!choices.empty()) {
        const std::size_t bar = choices.find('|');
        list.push_back(choices.substr(0, bar));
        if (bar == std::string_view::npos) break;
        choices.remove_prefix(bar + 1);
    }
    return list;
}

// The rows in the order find_option tries them.
std::span<const Option> option_table() { return options; }

std::vector<std::string_view> option_choices(const Option& option) {
    // Only choice rules list their choices; colours, names and the other kinds read by their own
    // parsers give an empty list.
    if (option.value.kind != ValueKind::choice) return {};
    return split_choices(option.value.choices);
}

// The index of value among the choices, first match in any case; none for a value not listed or
// for an option without choices.
std::optional<std::size_t> choice_index(const Option& option, std::string_view value) {
    const std::vector<std::string_view> choices = option_choices(option);
    for (std::size_t k = 0; k < choices.size(); ++k)
        if (equals_ignoring_case(value, choices[k])) return k;
    return std::nullopt;
}

// The same finiteness and range test value_fits applies to numbers, with also and without, for a
// number already read.
bool number_in_range(const Option& option, double number) {
    return std::isfinite(number) && in_range(number, option.value);
}

// Rows are tried in table order and the first match wins, in any case. A whole-word row must stand
// before a prefix row its word would also match: '-autorange=shared' is taken by its own row
// before '-autorange=' could claim it and refuse 'shared' as no number.
const Option* find_option(std::string_view word) {
    for (const Option& option : options) {
        const bool matches = option.match == Match::whole ? equals_ignoring_case(word, option.key)
                                                          : starts_with_ignoring_case(word, option.key);
        if (matches) return &option;
    }
    return nullptr;
}

// Words beginning '-nothin', in any case, count as option words though no row matches them.
bool is_placeholder(std::string_view word) { return starts_with_ignoring_case(word, "-nothin"); }

bool is_option_word(std::string_view word) {
    // Needs a leading '-' and either a row that matches or the placeholder; '-colorx', which no
    // row matches, is not an option word.
    return !word.empty() && word.front() == '-' && (find_option(word) != nullptr || is_placeholder(word));
}

// The five kinds the table marks as holding for the whole run wherever they stand: -jobs=,
// -shard=, -update, -summary= and -no-sync.
bool is_run_wide(const Option& option) {
    return option.kind == OptionKind::jobs || option.kind == OptionKind::shard || option.kind == OptionKind::update ||
           option.kind == OptionKind::summary || option.kind == OptionKind::no_sync;
}

// Words that set the same thing replace each other among the words in force.
OptionKind option_setting(OptionKind kind) {
    // Maps each variant onto one kind per setting: -color, -color=NAME and -bw all give bw, so a
    // later one replaces an earlier; -brightness= shares darkness's setting, and -modulus=sphere:R
    // replaces a bare -modulus. Every other kind is its own setting.
    switch (kind) {
    case OptionKind::color:
    case OptionKind::color_choice: return OptionKind::bw;
    case OptionKind::brightness: return OptionKind::darkness;
    case OptionKind::z_range_dashed: return OptionKind::z_range;
    case OptionKind::autorange_value: return OptionKind::autorange;
    case OptionKind::level_method: return OptionKind::level;
    case OptionKind::align_method: return OptionKind::align;
    case OptionKind::scars_value: return OptionKind::scars;
    case OptionKind::modulus_tip: return OptionKind::modulus;
    default: return kind;
    }
}

std::optional<std::string> check_option_value(std::string_view word) {
    // No message also means the word is not this table's to judge: a word without a leading '-',
    // or one no row matches, gives none.
    if (word.empty() || word.front() != '-') return std::nullopt;
    const Option* option = find_option(word);
    if (option == nullptr) return std::nullopt;
    // The value is all that follows the key: a whole-word match leaves it empty, a prefix match
    // the rest, as '-contrast=0' leaves '0'.
    const std::string_view value = word.substr(option->key.size());
    if (value_fits(value, option->value)) return std::nullopt;
    std::string key(option->key);
    // A rule of kind none refuses any text after its key with its own message, since there is no
    // expected value to name.
    if (option->value.kind == ValueKind::none)
        return "unexpected text '" + std::string(value) + "' after '" + key + "': it takes no value";
    // The trailing '=' is dropped for the message: '-contrast=0' reads "invalid value '0' for
    // '-contrast': expected a number other than 0".
    if (key.ends_with('=')) key.pop_back();
    // A z-range value with a colon failed as limits, so the message describes limits, not a single
    // range.
    const bool limits = option->value.kind == ValueKind::z_range && value.find(':') != std::string_view::npos;
    return "invalid value '" + std::string(value) + "' for '" + key + "': expected " +
           std::string(limits ? z_limits_expected : option->value.expected);
}

// Reads comma-separated limits, each LOW:HIGH for every channel or NAME:LOW:HIGH for one; any bad
// part refuses the whole value.
std::optional<std::vector<ZLimits>> read_z_limits(std::string_view value) {
    std::vector<ZLimits> limits;
    if (value.empty()) return std::nullopt;
    // more records whether a comma followed, so the last part is read once the commas run out; a
    // trailing comma leaves an empty last part, which fails below.
    for (bool more = true; more;) {
        const std::size_t comma = value.find(',');
        more = comma != std::string_view::npos;
        std::string_view part = value.substr(0, comma);
        if (more) value.remove_prefix(comma + 1);
        // From the right: a channel's name may hold a colon, a number never does.
        const std::size_t second = part.rfind(':');
        // A part with no colon, or with one at its start such as ':5', has no LOW; this check also
        // keeps second - 1 from wrapping below zero.
        if (second == std::string_view::npos || second == 0) return std::nullopt;
        // 'Height:0:20' gives the colons before 0 and before 20; 'A:B:1:2' keeps 'A:B' as its
        // channel, and '0:20' has no first colon and so names no channel.
        const std::size_t first = part.rfind(':', second - 1);
        ZLimits limit;
        const std::string_view low = first == std::string_view::npos ? part.substr(0, second)
                                                                      : part.substr(first + 1, second - first - 1);
        if (first != std::string_view::npos) {
            limit.channel = std::string(part.substr(0, first));
            // ':0:20' has its first colon at 0 and so an empty name, which is refused.
            if (limit.channel.empty()) return std::nullopt;
        }
        if (!read_whole_decimal(low, limit.low) || !read_whole_decimal(part.substr(second + 1), limit.high))
            return std::nullopt;
        // LOW must be strictly below HIGH: '5:5' and '20:0' are refused, and a NaN fails the
        // comparison as well as isfinite.
        if (!std::isfinite(limit.low) || !std::isfinite(limit.high) || !(limit.low < limit.high)) return std::nullopt;
        // One channel named twice (or two ranges for every channel) would leave one unused.
        for (const ZLimits& earlier : limits)
            if (equals_ignoring_case(earlier.channel, limit.channel)) return std::nullopt;
        limits.push_back(std::move(limit));
    }
    return limits;
}

std::optional<Shard> read_shard(std::string_view value) {
    const std::size_t slash = value.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto whole = [](std::string_view digits, std::uint64_t& out) {
        // Eighteen digits cannot overflow; no run has more inputs than that.
        if (digits.empty() || digits.size() > 18) return false;
        out = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return true;
    };
    Shard shard;
    if (!whole(value.substr(0, slash), shard.index) || !whole(value.substr(slash + 1), shard.count))
        return std::nullopt;
    if (shard.count == 0 || shard.index >= shard.count) return std::nullopt;
    return shard;
}

}  // namespace dozaru
