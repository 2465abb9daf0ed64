// The pre-pass in words: the method names of "-level=" and "-align=", and
// the line a run prints about the steps in force.
#include <string>
#include <string_view>
#include <vector>

#include "base/numbers.h"
#include "flatten/prepass.h"
#include "flatten/steps.h"

namespace dozaru {
namespace {

// The name at place method (from 1) of "a|b|c".
std::string_view nth_name(std::string_view names, int method) {
    // Counts the names from 1 along the bar-separated list, dropping one name each pass. For
    // example, method 2 in "plane|poly2|poly3" skips "plane|" and returns "poly2". A method below
    // 1 never enters the loop and gets an empty view.
    for (int k = 1; method >= 1; ++k) {
        const std::size_t bar = names.find('|');
        // On the last name, bar is npos, so substr takes the rest of the list.
        if (k == method) return names.substr(0, bar);
        // A method past the last name runs out of bars here and gets an empty view.
        if (bar == std::string_view::npos) break;
        names.remove_prefix(bar + 1);
    }
    return {};
}

}  // namespace

using flatten::align_of;
using flatten::level_of;

std::string_view level_method_name(int method) { return nth_name(level_method_names, method); }
std::string_view align_method_name(int method) { return nth_name(align_method_names, method); }

bool prepass_wanted(const ConversionSettings& settings) {
    return settings.scars.has_value() || level_of(settings) != 0 || align_of(settings) != 0 ||
           settings.autorange.has_value();
}

bool mask_in_force(const ConversionSettings& settings) {
    return settings.mask.has_value() && (level_of(settings) != 0 || align_of(settings) != 0);
}

std::string mask_without_fit_warning() { return "WARNING: -mask has no effect without -level or -align.\n"; }

StepsInForce steps_in_force(const ConversionSettings& settings) {
    StepsInForce steps;
    // With no step wanted, every field keeps its default; this includes mask, since mask_in_force
    // also needs a level or an align.
    if (!prepass_wanted(settings)) return steps;
    steps.scars = settings.scars;
    steps.level = level_of(settings);
    steps.align = align_of(settings);
    if (mask_in_force(settings)) steps.mask = settings.mask;
    steps.autorange = settings.autorange;
    return steps;
}

std::vector<std::string> prepass_words(const ConversionSettings& settings) {
    std::vector<std::string> words;
    const StepsInForce steps = steps_in_force(settings);
    // %g prints 3 as "3" and 0.5 as "0.5", with no trailing zeros.
    if (steps.scars) words.push_back(format_c("-scars=%g", *steps.scars));
    // Today's words keep their short form.
    if (steps.level == level_method::plane) words.emplace_back("-level");
    // Every method above plane is named through its number, so the numbers must follow the order
    // of level_method_names.
    if (steps.level > level_method::plane) words.push_back("-level=" + std::string(level_method_name(steps.level)));
    if (steps.align == align_method::median) words.emplace_back("-align");
    if (steps.align > align_method::median) words.push_back("-align=" + std::string(align_method_name(steps.align)));
    if (steps.mask) words.push_back(format_c("-mask=%g", *steps.mask));
    if (steps.autorange) words.push_back(format_c("-autorange=%g", *steps.autorange));
    return words;
}

std::string prepass_announcement(const ConversionSettings& settings) {
    std::string text;
    if (prepass_wanted(settings)) {
        text = "Pre-pass:";
        for (const std::string& word : prepass_words(settings)) text += " " + word;
        text += "\n";
    }
    // The warning can stand alone: a mask with no other step leaves no Pre-pass line before it.
    if (settings.mask && !mask_in_force(settings)) text += mask_without_fit_warning();
    return text;
}

}  // namespace dozaru
