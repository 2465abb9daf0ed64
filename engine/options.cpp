#include "options.h"

#include "numbers.h"

namespace dozaru {
namespace {

// Tried in this order; the first row that matches applies. "-color" must come
// before "-coloroffset=" and "-color=", which it does not match as a whole word.
constexpr Option options[] = {
    {"-bw", Match::whole, OptionKind::bw},
    {"-compress", Match::prefix, OptionKind::compress},
    {"-contrast=", Match::prefix, OptionKind::contrast},
    {"-color", Match::whole, OptionKind::color},
    {"-coloroffset=", Match::prefix, OptionKind::color_offset},
    {"-color=", Match::prefix, OptionKind::color_choice},
    {"-ct=", Match::prefix, OptionKind::channel_order},
    {"-darkness=", Match::prefix, OptionKind::darkness},
    {"-brightness=", Match::prefix, OptionKind::brightness},
    {"-split", Match::whole, OptionKind::split},
    {"-z-range=", Match::prefix, OptionKind::z_range_dashed},
    {"-zrange=", Match::prefix, OptionKind::z_range},
    {"-level", Match::whole, OptionKind::level},
    {"-align", Match::whole, OptionKind::align},
    {"-autorange", Match::whole, OptionKind::autorange},
    {"-autorange=", Match::prefix, OptionKind::autorange_value},
    {"-scale", Match::whole, OptionKind::scale},
    {"-heights", Match::whole, OptionKind::heights},
    {"-json", Match::whole, OptionKind::json},
    {"-gray16", Match::whole, OptionKind::gray16},
    // For the whole run, wherever they stand: read before the run starts.
    {"-jobs=", Match::prefix, OptionKind::jobs},
    {"-summary=", Match::prefix, OptionKind::summary},
};

// Words that set the same thing replace each other among the words in force.
OptionKind setting_of(OptionKind kind) {
    switch (kind) {
    case OptionKind::color:
    case OptionKind::color_choice: return OptionKind::bw;
    case OptionKind::brightness: return OptionKind::darkness;
    case OptionKind::z_range_dashed: return OptionKind::z_range;
    case OptionKind::autorange_value: return OptionKind::autorange;
    default: return kind;
    }
}

}  // namespace

const Option* find_option(std::string_view word) {
    for (const Option& option : options) {
        const bool matches = option.match == Match::whole ? equals_ignoring_case(word, option.key)
                                                          : starts_with_ignoring_case(word, option.key);
        if (matches) return &option;
    }
    return nullptr;
}

bool is_placeholder(std::string_view word) { return starts_with_ignoring_case(word, "-nothin"); }

bool is_option_word(std::string_view word) {
    return !word.empty() && word.front() == '-' && (find_option(word) != nullptr || is_placeholder(word));
}

bool is_run_wide(const Option& option) { return option.kind == OptionKind::jobs || option.kind == OptionKind::summary; }

void note_word_in_force(std::vector<std::string>& in_force, std::string_view word) {
    const Option* option = find_option(word);
    if (option == nullptr || is_run_wide(*option)) return;
    const OptionKind setting = setting_of(option->kind);
    std::erase_if(in_force, [setting](const std::string& earlier) {
        const Option* earlier_option = find_option(earlier);
        return earlier_option != nullptr && setting_of(earlier_option->kind) == setting;
    });
    in_force.emplace_back(word);
}

}  // namespace dozaru
