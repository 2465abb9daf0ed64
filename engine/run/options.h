// The option words a run reads, in one table: the engine applies them, the
// command line checks them before a run, and both match them the same way.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"

namespace dozaru {

enum class Match { whole, prefix };

enum class OptionKind {
    bw, compress, contrast, color, color_offset, color_choice, channel_order, darkness, brightness, split,
    z_range_dashed, z_range, level, level_method, align, align_method, autorange, autorange_value, jobs, scale,
    heights, gray16, json, mask, mask_default, figure, figure_choice, shard, update, summary, out, recursive, channel,
    flatten, no_sync, autorange_shared, scars, scars_value, modulus, modulus_tip, poisson,
};

// What the value after a word's key may be. The engine reads values leniently
// (no number is 0, junk after a number is ignored), as the window and the
// automation object rely on; the command line holds them to these rules
// before it converts anything.
enum class ValueKind {
    none,          // the word stands alone
    number,        // a decimal number in [low, high] (or the one value `also`)
    whole_number,  // digits with an optional sign, in [low, high]
    choice,        // one of `choices`, separated by '|', ignoring case
    color,         // a named_colors() name, or a table number from 1 up
    shard,         // I/N: whole numbers, 0 <= I < N
    figure,        // a figure format and the parts left out, as read_figure_options reads them
    file,          // a file name: any text but none
    names,         // names separated by commas, none of them empty
    z_range,       // a number as for `number`, or LOW:HIGH as read_z_limits reads it
    tip,           // sphere:RADIUS_NM or cone:HALF_ANGLE_DEGREES, as read_modulus_options reads it
};

struct ValueRule {
    ValueKind kind = ValueKind::none;
    double low = -std::numeric_limits<double>::infinity();
    double high = std::numeric_limits<double>::infinity();
    bool low_excluded = false;   // low itself has no meaning
    bool high_excluded = false;  // high itself has no meaning
    std::optional<double> also;  // a value with a meaning of its own outside the range
    std::optional<double> without;  // a value inside the range without one (a contrast of 0)
    std::string_view choices;   // for choice (and the figure's formats): separated by '|'
    std::string_view expected;  // the rule in words, for the message
};

struct Option {
    std::string_view key;
    Match match;
    OptionKind kind;
    ValueRule value;
    // The word's entries in the help text, as printed; empty where another
    // row's entry covers this one (a second spelling, the value form).
    std::string_view help{};
    // Where those entries stand among the help's option words.
    int help_rank = 0;
};

// The colour ramps "-color=NAME" chooses, with the channel order each gives.
struct NamedColor {
    std::string_view name;
    int channel_order;
};
std::span<const NamedColor> named_colors();

// The choices of a row's value ("plane|poly2|poly3"), one by one, in their
// order, as lists offer them.
std::vector<std::string_view> split_choices(std::string_view choices);

// Every row, in the order they are tried.
std::span<const Option> option_table();

// The choices of a row whose value is one of several ("plane|poly2|poly3"),
// in the order listed; none for other rows.
std::vector<std::string_view> option_choices(const Option& option);

// The position of value among the row's choices (ignoring case), or none.
std::optional<std::size_t> choice_index(const Option& option, std::string_view value);

// Whether number is finite and in the row's range.
bool number_in_range(const Option& option, double number);


// The first row of the table that matches word (ignoring case), or none.
const Option* find_option(std::string_view word);

// "-nothing" (and any word starting "-nothin") stands in for an option left
// out; it never has an effect.
bool is_placeholder(std::string_view word);

// True when the engine reads word as an option word (or a placeholder), not
// as a name.
bool is_option_word(std::string_view word);

// Words for the whole run, wherever they stand ("-jobs=N", "-shard=I/N",
// "-update", "-summary=FILE").
bool is_run_wide(const Option& option);

// The setting a word changes: words of one setting replace each other
// ("-brightness=" and "-darkness=", "-bw" and "-color=" ...).
OptionKind option_setting(OptionKind kind);

// What is wrong with the value of an option word, as one line without the
// program's name ("invalid value '150' for '-brightness': a number from 0 to
// 100"); none when the value is good or word is no option word.
std::optional<std::string> check_option_value(std::string_view word);

// The ends of the colour scale that "-zrange=" names: "LOW:HIGH" for every
// channel, "NAME:LOW:HIGH" for one, several separated by commas
// ("Height:0:20,Phase:-5:5"); each LOW below HIGH, both finite numbers, a
// channel named once. None for anything else (a plain number included).
std::optional<std::vector<ZLimits>> read_z_limits(std::string_view value);

// A run split into count parts, of which this one is part index (from 0).
struct Shard {
    std::uint64_t index = 0;
    std::uint64_t count = 1;
};

// "I/N" with 0 <= I < N; none for anything else.
std::optional<Shard> read_shard(std::string_view value);

}  // namespace dozaru
