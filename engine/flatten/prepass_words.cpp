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

struct NamedMethod {
    std::string_view name;
    int method;
};

constexpr NamedMethod level_names[] = {
    {"plane", level_method::plane}, {"poly2", level_method::poly2}, {"poly3", level_method::poly3}};
constexpr NamedMethod align_names[] = {{"median", align_method::median},
                                       {"mdiff", align_method::mdiff},
                                       {"poly1", align_method::poly1},
                                       {"poly2", align_method::poly2},
                                       {"poly3", align_method::poly3}};

template <std::size_t count>
int method_named(const NamedMethod (&names)[count], std::string_view name) {
    for (const NamedMethod& named : names)
        if (equals_ignoring_case(name, named.name)) return named.method;
    return 0;
}

template <std::size_t count>
std::string_view name_of(const NamedMethod (&names)[count], int method) {
    for (const NamedMethod& named : names)
        if (named.method == method) return named.name;
    return {};
}

}  // namespace

using flatten::align_of;
using flatten::level_of;

int level_method_named(std::string_view name) { return method_named(level_names, name); }
int align_method_named(std::string_view name) { return method_named(align_names, name); }

bool prepass_wanted(const ConversionSettings& settings) {
    return level_of(settings) != 0 || align_of(settings) != 0 || settings.autorange >= 0.0;
}

bool mask_in_force(const ConversionSettings& settings) {
    return settings.mask > 0.0 && (level_of(settings) != 0 || align_of(settings) != 0);
}

std::string mask_without_fit_warning() { return "WARNING: -mask has no effect without -level or -align.\n"; }

std::vector<std::string> prepass_words(const ConversionSettings& settings) {
    std::vector<std::string> words;
    if (!prepass_wanted(settings)) return words;
    // Today's words keep their short form.
    const int level = level_of(settings), align = align_of(settings);
    if (level == level_method::plane) words.emplace_back("-level");
    if (level > level_method::plane) words.push_back("-level=" + std::string(name_of(level_names, level)));
    if (align == align_method::median) words.emplace_back("-align");
    if (align > align_method::median) words.push_back("-align=" + std::string(name_of(align_names, align)));
    if (mask_in_force(settings)) words.push_back(format_c("-mask=%g", settings.mask));
    if (settings.autorange >= 0.0) words.push_back(format_c("-autorange=%g", settings.autorange));
    return words;
}

std::string prepass_announcement(const ConversionSettings& settings) {
    std::string text;
    if (prepass_wanted(settings)) {
        text = "Pre-pass:";
        for (const std::string& word : prepass_words(settings)) text += " " + word;
        text += "\n";
    }
    if (settings.mask > 0.0 && !mask_in_force(settings)) text += mask_without_fit_warning();
    return text;
}

}  // namespace dozaru
