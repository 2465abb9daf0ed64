// Arbitrary "color.par" text with arbitrary table numbers and channel orders.
// Input: a first line "<table number> <channel order>", the file's text after it.
// The first line is also looked up as a colour choice, as "-color=" names one.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "picture/color_table.h"
#include "picture/palette.h"
#include "base/numbers.h"

using namespace dozaru;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = input.find('\n');
    const std::string_view first = input.substr(0, line_end);
    const std::span<const std::uint8_t> text =
        line_end == std::string_view::npos ? std::span<const std::uint8_t>() : std::span(data, size).subspan(line_end + 1);

    const std::int32_t table_number = read_integer(first);
    const std::size_t blank = first.find(' ');
    const std::int32_t channel_order = blank == std::string_view::npos ? 1 : read_integer(first.substr(blank));

    ColorTable table;
    make_color_ramp(channel_order, table);
    parse_color_table(text, table_number, channel_order, table);
    // The window's list of every table, from the same text; a few numbers
    // around the one asked for keep each run short.
    const auto near = [table_number](std::int64_t offset) {
        return static_cast<int>(std::clamp<std::int64_t>(table_number + offset, INT32_MIN, INT32_MAX));
    };
    color_tables_in(text, channel_order, near(-2), near(2), table);
    (void)palette_for(first);
    return 0;
}
