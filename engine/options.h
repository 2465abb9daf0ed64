// The option words a run reads, in one table: the engine applies them, the
// command line checks them before a run, and both match them the same way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dozaru {

enum class Match { whole, prefix };

enum class OptionKind {
    bw, compress, contrast, color, color_offset, color_choice, channel_order, darkness, brightness, split,
    z_range_dashed, z_range, level, align, autorange, autorange_value, jobs, scale, heights,
    json, gray16, summary,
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

// Words for the whole run, wherever they stand ("-jobs=N", "-summary=FILE").
bool is_run_wide(const Option& option);

// Records that word, an option word the run has applied, among the words in
// force: the settings words of a record, in the order applied. A word
// replaces the earlier one of the same setting ("-zrange=5" the earlier
// "-z-range=2", "-bw" an earlier "-color=red"); run-wide words and
// placeholders are not recorded.
void note_word_in_force(std::vector<std::string>& in_force, std::string_view word);

}  // namespace dozaru
