#include "picture/palette.h"

#include <cstdint>

#include "base/numbers.h"
#include "picture/color_table.h"
#include "run/options.h"

namespace dozaru {

std::optional<ColorTable> palette_for(std::string_view choice) {
    ColorTable table;
    if (equals_ignoring_case(choice, "bw")) {
        for (std::size_t level = 0; level < table.entries.size(); ++level) {
            const auto grey = static_cast<std::uint8_t>(level);
            table.entries[level] = {grey, grey, grey};
        }
        return table;
    }
    if (const std::optional<ColorMap> map = find_color_map(choice)) {
        make_color_map(*map, table);
        return table;
    }
    for (const NamedColor& color : named_colors())
        if (equals_ignoring_case(choice, color.name)) {
            make_color_ramp(color.channel_order, table);
            return table;
        }
    return std::nullopt;
}

}  // namespace dozaru
