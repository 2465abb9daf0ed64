#include "outputs/figure_options.h"

#include <algorithm>

#include "base/numbers.h"

namespace dozaru {

std::optional<FigureOptions> read_figure_options(std::string_view text) {
    FigureOptions options;
    if (text.empty()) return options;
    bool named = false;
    // Each format named is written, in the order named; one named twice once.
    auto choose = [&](FigureFormat format) {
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
        more = comma != std::string_view::npos;
        const std::string_view part = text.substr(0, comma);
        if (more) text.remove_prefix(comma + 1);
        if (equals_ignoring_case(part, "png"))
            choose(FigureFormat::png);
        else if (equals_ignoring_case(part, "pdf"))
            choose(FigureFormat::pdf);
        else if (equals_ignoring_case(part, "svg"))
            choose(FigureFormat::svg);
        else if (equals_ignoring_case(part, "tif") || equals_ignoring_case(part, "tiff"))
            choose(FigureFormat::tif);
        else if (equals_ignoring_case(part, "nobar"))
            options.bar = false;
        else if (equals_ignoring_case(part, "noscale"))
            options.scale_bar = false;
        else if (equals_ignoring_case(part, "notitle"))
            options.titles = false;
        else
            return std::nullopt;
    }
    return options;
}

}  // namespace dozaru
