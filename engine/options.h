// The option words a run reads, in one table: the engine applies them, the
// command line checks them before a run, and both match them the same way.
#pragma once

#include <string_view>

namespace dozaru {

enum class Match { whole, prefix };

enum class OptionKind {
    bw, compress, contrast, color, color_offset, color_choice, channel_order, darkness, brightness, split,
    z_range_dashed, z_range, level, align, autorange, autorange_value, jobs, scale, heights, figure, figure_choice,
};

struct Option {
    std::string_view key;
    Match match;
    OptionKind kind;
};

// The first row of the table that matches word (ignoring case), or none.
const Option* find_option(std::string_view word);

// "-nothing" (and any word starting "-nothin") stands in for an option left
// out; it never has an effect.
bool is_placeholder(std::string_view word);

// True when the engine reads word as an option word (or a placeholder), not
// as a name.
bool is_option_word(std::string_view word);

// Words for the whole run, wherever they stand ("-jobs=N").
bool is_run_wide(const Option& option);

}  // namespace dozaru
