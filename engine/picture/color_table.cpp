#include "picture/color_table.h"

#include <sys/stat.h>

#include <cstdlib>
#include <iterator>
#include <string_view>

#include "picture/color_maps.h"
#include "base/line_reader.h"
#include "base/numbers.h"

namespace dozaru {
namespace {

enum Channel { red, green, blue };

// Which channel receives the first, second and third component.
struct Placement {
    Channel first, second, third;
};

Placement placement_of(int channel_order) {
    switch (channel_order) {
    case 2: return {red, blue, green};
    case 3: return {green, red, blue};
    case 4: return {blue, red, green};
    case 5: return {green, blue, red};
    case 6: return {blue, green, red};
    default: return {red, green, blue};  // 1, and any order without a placement of its own
    }
}

std::uint8_t& channel(ColorEntry& entry, Channel which) {
    switch (which) {
    case red: return entry.red;
    case green: return entry.green;
    default: return entry.blue;
    }
}

bool is_data_line(std::string_view line) {
    return !line.empty() && ((line[0] >= '0' && line[0] <= '9') || line[0] == '-');
}

// The text's lines as the colour-table file is read: in text mode, so the
// CR of a CR LF line end is not part of the line, and in pieces of at most
// 1023 bytes.
struct TextLines {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;
    LineRead next(std::string_view& line) {
        const LineRead read = read_line(bytes, pos, line, 1023);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return read;
    }
};

struct MapName {
    std::string_view name;
    ColorMap map;
};

constexpr MapName map_names[] = {
    {"viridis", ColorMap::viridis}, {"inferno", ColorMap::inferno}, {"cividis", ColorMap::cividis},
    {"gold", ColorMap::gold},
};

// The height map: straight lines between these colours, its brightness
// rising all the way.
struct Stop {
    int level;
    ColorEntry colour;
};
constexpr Stop gold_stops[] = {
    {0, {0, 0, 0}}, {96, {128, 62, 20}}, {192, {232, 184, 48}}, {255, {255, 255, 255}},
};

std::uint8_t between(std::uint8_t from, std::uint8_t to, int step, int steps) {
    // Rounded to the nearest level, halves up.
    return static_cast<std::uint8_t>((from * (steps - step) + to * step + steps / 2) / steps);
}

void fill_from_levels(const std::uint8_t (&levels)[256][3], ColorTable& table) {
    for (std::size_t level = 0; level < 256; ++level)
        table.entries[level] = {levels[level][0], levels[level][1], levels[level][2]};
}

}  // namespace

std::optional<ColorMap> find_color_map(std::string_view name) {
    for (const MapName& entry : map_names)
        if (equals_ignoring_case(name, entry.name)) return entry.map;
    return std::nullopt;
}

void make_color_map(ColorMap map, ColorTable& table) {
    switch (map) {
    case ColorMap::viridis: fill_from_levels(viridis_levels, table); return;
    case ColorMap::inferno: fill_from_levels(inferno_levels, table); return;
    case ColorMap::cividis: fill_from_levels(cividis_levels, table); return;
    case ColorMap::gold: break;
    }
    for (std::size_t k = 0; k + 1 < std::size(gold_stops); ++k) {
        const Stop& from = gold_stops[k];
        const Stop& to = gold_stops[k + 1];
        const int steps = to.level - from.level;
        for (int step = 0; step <= steps; ++step)
            table.entries[static_cast<std::size_t>(from.level + step)] = {
                between(from.colour.red, to.colour.red, step, steps),
                between(from.colour.green, to.colour.green, step, steps),
                between(from.colour.blue, to.colour.blue, step, steps)};
    }
}

void make_color_ramp(int channel_order, ColorTable& table) {
    const Placement place = placement_of(channel_order);
    for (int x = 0; x < 256; ++x) {
        int second = 192;
        if (x <= 96)
            second = 0;
        else if (x <= 128)
            second = (x - 96) / 2;
        else if (x <= 192)
            second = static_cast<int>(2.75 * (x - 128) + 16);
        const int third = x <= 172 ? 0 : 2 * x - 344;
        ColorEntry& entry = table.entries[static_cast<std::size_t>(x)];
        channel(entry, place.first) = static_cast<std::uint8_t>(x);
        channel(entry, place.second) = static_cast<std::uint8_t>(second);
        channel(entry, place.third) = static_cast<std::uint8_t>(third);
    }
}

ColorTableFound parse_color_table(std::span<const std::uint8_t> text, int table_number, int channel_order,
                                  ColorTable& table) {
    const std::string title = format_c("Color Table %d", table_number);
    TextLines lines{text};

    // The first line holding the title anywhere in it; plain substring match,
    // so "Color Table 1" is also found in "Color Table 12".
    std::string_view line;
    bool found = false;
    while (true) {
        const LineRead read = lines.next(line);
        if (!read.got_line) break;
        if (line.find(title) != std::string_view::npos) {
            // A title on the last line without a line end counts as not found.
            found = !read.reached_end;
            break;
        }
        if (read.reached_end) break;
    }
    if (!found) return ColorTableFound::absent;

    // Descriptions between the title and the numbers are skipped; the title
    // line itself is the first data line when it begins with a number.
    bool have_data = is_data_line(line);
    while (!have_data) {
        const LineRead read = lines.next(line);
        if (!read.got_line) break;
        have_data = is_data_line(line);
        if (!have_data && read.reached_end) break;
    }
    // Nothing to load: the palette stays as it was.
    if (!have_data) return ColorTableFound::without_colours;

    const Placement place = placement_of(channel_order);
    int levels = 0;
    while (true) {
        // A line with fewer than three numbers leaves the rest of its entry as it was.
        ColorEntry& entry = table.entries[static_cast<std::size_t>(levels)];
        std::size_t pos = 0;
        std::uint64_t value = 0;
        const Channel order[3] = {place.first, place.second, place.third};
        for (Channel which : order) {
            // Only the low 8 bits of the wrapped value are kept.
            if (!scan_wrapping_integer(line, pos, value)) break;
            channel(entry, which) = static_cast<std::uint8_t>(value & 0xFF);
        }
        ++levels;
        if (levels >= 256) break;
        const LineRead read = lines.next(line);
        if (!read.got_line || !is_data_line(line)) break;
    }
    for (int level = levels; level < 256; ++level)
        table.entries[static_cast<std::size_t>(level)] = table.entries[static_cast<std::size_t>(levels - 1)];
    return ColorTableFound::loaded;
}

std::vector<std::pair<int, ColorTable>> color_tables_in(std::span<const std::uint8_t> text, int channel_order,
                                                        int first, int last, const ColorTable& start) {
    std::vector<std::pair<int, ColorTable>> tables;
    ColorTable current = start;
    // Counted in 64 bits: a last number of INT_MAX must not wrap around.
    for (std::int64_t number = first; number <= last; ++number) {
        const int table_number = static_cast<int>(number);
        if (parse_color_table(text, table_number, channel_order, current) != ColorTableFound::absent)
            tables.emplace_back(table_number, current);
    }
    return tables;
}

ColorTableRead load_color_table(int table_number, int channel_order, const std::string& file_name,
                                FileReport& report, ColorTable& table) {
    const Notice not_found{NoticeKind::color_table_missing, file_name, table_number};
    ColorTableRead read_table;
    std::vector<std::uint8_t> text;
    if (!read_regular_file(file_name, text, read_table.reason)) {
        report.notice(not_found);
        return read_table;
    }
    if (parse_color_table(text, table_number, channel_order, table) == ColorTableFound::absent) {
        report.notice(not_found);
        read_table.reason = format_c("no \"Color Table %d\" line in it", table_number);
        return read_table;
    }
    read_table.found = true;
    report.print(format_c("Using Color Table %d:\n", table_number));
    return read_table;
}

std::vector<std::string> standard_color_table_folders() {
    // A relative XDG_CONFIG_HOME is invalid and is to be ignored.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string config_home = config != nullptr && config[0] == '/' ? config : std::string();
    if (config_home.empty()) {
        const char* home = std::getenv("HOME");
        config_home = std::string(home != nullptr ? home : "") + "/.config";
    }
    return {".", config_home + "/dozaru", DOZARU_DATA_DIR};
}

std::string color_table_in(const std::string& folder) {
    if (folder == ".") return "color.par";
    return folder + (folder.ends_with('/') ? "" : "/") + "color.par";
}

std::optional<std::string> find_color_table(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        struct stat status {};
        const std::string candidate = color_table_in(folder);
        if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode)) return candidate;
    }
    return std::nullopt;
}

}  // namespace dozaru
