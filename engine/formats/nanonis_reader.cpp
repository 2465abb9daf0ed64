// Nanonis .sxm: a text header of ":TAG:" lines, each followed by its value
// lines, ended by ":SCANIT_END:" and the bytes 1A 04; then float32 images,
// already in physical units, each channel's forward image followed by its
// backward one when the channel was recorded both ways.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/numbers.h"
#include "base/text_encoding.h"
#include "formats/byte_cursor.h"
#include "formats/readers.h"
#include "formats/si_units.h"

namespace dozaru {

namespace {

// Both views point into the file's bytes, so a Tag is only valid while the bytes passed to the
// reader are alive. The name is the text between the two colons of a tag line.
struct Tag {
    std::string_view name;
    std::string_view value;  // the lines after the tag, without the last line break
};

// Splits the header on '\n' and drops a trailing '\r' from each line. A line of at least two
// characters that starts and ends with ':' opens a new tag. The tag before it then gets the text
// from its own tag line's end up to the start of this line. Text before the first tag belongs to
// no tag, because close does nothing while the list is empty.
std::vector<Tag> header_tags(std::string_view header) {
    std::vector<Tag> tags;
    std::size_t pos = 0, value_start = 0;
    const auto close = [&](std::size_t value_end) {
        if (!tags.empty()) tags.back().value = header.substr(value_start, value_end - value_start);
    };
    while (pos < header.size()) {
        std::size_t end = header.find('\n', pos);
        if (end == std::string_view::npos) end = header.size();
        std::string_view line = header.substr(pos, end - pos);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() >= 2 && line.front() == ':' && line.back() == ':') {
            close(pos);
            tags.push_back({line.substr(1, line.size() - 2), {}});
            // Clamped so that a tag on the header's last line, with no line break after it, gets
            // an empty value rather than an offset past the end.
            value_start = std::min(end + 1, header.size());
        }
        pos = end + 1;
    }
    // The last tag's value runs to the end of the header, which stops just before ":SCANIT_END:".
    close(header.size());
    return tags;
}

// Returns the first tag with this name, so later duplicates are never seen. The pointer is into
// the vector and lives only as long as it does.
const Tag* find_tag(const std::vector<Tag>& tags, std::string_view name) {
    for (const Tag& tag : tags)
        if (tag.name == name) return &tag;
    return nullptr;
}

// "16.12.2015" and "11:39:44" as "2015-12-16T11:39:44"; none unless both
// read as a date and time.
std::optional<std::string> iso_date(std::string_view date, std::string_view time) {
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    const std::string d(trimmed(date)), t(trimmed(time));
    char end = 0;
    // The trailing %c makes sscanf return 4 when anything follows the year, so only a string that
    // ends after the year gives 3. For example, "16.12.2015" gives 16, 12, 2015 and a count of 3,
    // while "16.12.2015x" gives 4 and is refused.
    if (std::sscanf(d.c_str(), "%2d.%2d.%4d%c", &day, &month, &year, &end) != 3) return std::nullopt;
    if (std::sscanf(t.c_str(), "%2d:%2d:%2d%c", &hour, &minute, &second, &end) != 3) return std::nullopt;
    // Second may be 60 so that a leap second passes. The day is only checked to be 1 to 31, not
    // against the month.
    if (day < 1 || day > 31 || month < 1 || month > 12 || year < 1000 || hour > 23 || minute > 59 || second > 60 ||
        hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    return format_c("%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
}

// With the defaults, a channel whose direction is neither "both" nor "backward" yields one forward
// image.
struct DataChannel {
    std::string name, unit;
    bool both = true;
    bool backward_only = false;
};

ModelResult read_nanonis_bytes(std::span<const std::uint8_t> bytes) {
    const auto refuse = [](std::string reason) { return FormatRefusal{ScanFormat::nanonis, std::move(reason)}; };
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    constexpr std::string_view end_tag = ":SCANIT_END:";
    // The header is everything before the first ":SCANIT_END:" in the file, so the end tag itself
    // never becomes a tag.
    const std::size_t end = all.find(end_tag);
    if (end == std::string_view::npos) return refuse("the header has no :SCANIT_END: line");
    // The search starts after the end tag, so the line break between it and 1A 04 is skipped. The
    // data begin right after those two bytes.
    const std::size_t marker = all.find("\x1a\x04", end + end_tag.size());
    if (marker == std::string_view::npos) return refuse("no 1A 04 bytes after the header");
    const std::size_t data_start = marker + 2;
    const std::vector<Tag> tags = header_tags(all.substr(0, end));

    const Tag* type = find_tag(tags, "SCANIT_TYPE");
    const std::vector<std::string_view> type_words = split_words(type ? type->value : std::string_view());
    // Without a SCANIT_TYPE tag, the data are read as big-endian float32. When the tag is present,
    // it must be exactly FLOAT followed by MSBFIRST or LSBFIRST.
    bool big_endian = true;
    if (type) {
        if (type_words.size() != 2 || type_words[0] != "FLOAT")
            return refuse("unsupported data type \"" + utf8_from_8bit(trimmed(type->value)) + "\"");
        if (type_words[1] == "LSBFIRST") big_endian = false;
        else if (type_words[1] != "MSBFIRST") return refuse("unknown byte order " + utf8_from_8bit(type_words[1]));
    }

    const Tag* pixels = find_tag(tags, "SCAN_PIXELS");
    const std::vector<std::string_view> size_words = split_words(pixels ? pixels->value : std::string_view());
    if (size_words.size() != 2) return refuse("no SCAN_PIXELS of two numbers");
    const std::optional<std::int64_t> width = read_integer64(size_words[0]), height = read_integer64(size_words[1]);
    // The upper limit lets both sizes be cast to uint32_t further down without loss.
    if (!width || !height || *width <= 0 || *height <= 0 || *width > 0xFFFFFFFF || *height > 0xFFFFFFFF ||
        !is_whole_integer(size_words[0]) ||
        !is_whole_integer(size_words[1]))
        return refuse("a scan of " + utf8_from_8bit(size_words[0]) + " x " + utf8_from_8bit(size_words[1]) + " pixels");

    // DATA_INFO: a table with a line of column names, then one channel a line.
    const Tag* info = find_tag(tags, "DATA_INFO");
    if (!info) return refuse("no DATA_INFO list of channels");
    std::vector<DataChannel> channels;
    // These fallback column indexes are used when the first line of the table lacks a column with
    // that name.
    std::size_t name_column = 1, unit_column = 2, direction_column = 3;
    bool first = true;
    std::size_t pos = 0;
    const std::string_view table = info->value;
    // The test uses <= so that a last line without a line break is still read. When pos reaches
    // the size, the empty line is skipped.
    while (pos <= table.size()) {
        std::size_t line_end = table.find('\n', pos);
        if (line_end == std::string_view::npos) line_end = table.size();
        const std::string_view line = table.substr(pos, line_end - pos);
        // Pos is advanced before any continue, so blank lines cannot stall the loop.
        pos = line_end + 1;
        std::vector<std::string_view> cells;
        std::size_t cell = 0;
        const std::string_view body = trimmed(line);
        if (body.empty()) continue;
        // A line such as "1\tZ\tm\tboth" yields the four cells "1", "Z", "m" and "both", each
        // trimmed.
        while (cell <= body.size()) {
            std::size_t tab = body.find('\t', cell);
            if (tab == std::string_view::npos) tab = body.size();
            cells.push_back(trimmed(body.substr(cell, tab - cell)));
            cell = tab + 1;
        }
        // The first non-blank line is taken as the row of column names, never as a channel.
        if (first) {
            first = false;
            for (std::size_t k = 0; k < cells.size(); ++k) {
                if (cells[k] == "Name") name_column = k;
                if (cells[k] == "Unit") unit_column = k;
                if (cells[k] == "Direction") direction_column = k;
            }
            continue;
        }
        // Every row must reach the highest column the reader uses, or the whole file is refused.
        if (cells.size() <= std::max({name_column, unit_column, direction_column}))
            return refuse("a DATA_INFO line of " + std::to_string(cells.size()) + " columns");
        DataChannel channel;
        channel.name = utf8_from_8bit(cells[name_column]);
        channel.unit = std::string(cells[unit_column]);
        const std::string_view direction = cells[direction_column];
        // The direction is compared exactly. "forward", or any other word, gives a single forward
        // image.
        channel.both = direction == "both";
        channel.backward_only = direction == "backward";
        channels.push_back(std::move(channel));
    }
    if (channels.empty()) return refuse("DATA_INFO lists no channel");

    std::int64_t images = 0;
    for (const DataChannel& channel : channels) images += channel.both ? 2 : 1;
    const std::optional<std::int64_t> samples = size_product(*width, *height);
    const std::optional<std::int64_t> all_samples = samples ? size_product(*samples, images) : std::nullopt;
    // The bytes needed are width × height × images × 4. For example, 256 × 256 with Z "both" and
    // Current "forward" gives 3 images and 786432 bytes. An empty product is reported as too
    // large, and bytes after the last image are ignored.
    const std::optional<std::int64_t> need = all_samples ? size_product(*all_samples, 4) : std::nullopt;
    // The marker was found inside the bytes, so data_start is never past their end.
    const std::int64_t have = static_cast<std::int64_t>(bytes.size() - data_start);
    if (!need || *need > have)
        return refuse(need ? "the data end " + std::to_string(*need - have) + " bytes before the " +
                                 std::to_string(images) + " images the header lists"
                           : "a scan too large to hold");

    ScanModel model;
    model.format = ScanFormat::nanonis;
    // Every tag goes into the metadata, with trailing line breaks removed before trimming.
    for (const Tag& tag : tags) {
        std::string_view value = tag.value;
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
        model.metadata.emplace_back(utf8_from_8bit(tag.name), utf8_from_8bit(trimmed(value)));
    }
    // Succeeds only with exactly two words that are both finite.
    const auto two_numbers = [&](std::string_view name, double& a, double& b) {
        const Tag* tag = find_tag(tags, name);
        const std::vector<std::string_view> words = split_words(tag ? tag->value : std::string_view());
        if (words.size() != 2) return false;
        a = read_decimal(words[0]);
        b = read_decimal(words[1]);
        return std::isfinite(a) && std::isfinite(b);
    };
    double real_width = 0.0, real_height = 0.0, centre_x = 0.0, centre_y = 0.0;
    // The lambda may have written one value before failing, so both are reset together.
    if (!two_numbers("SCAN_RANGE", real_width, real_height)) real_width = real_height = 0.0;
    if (!two_numbers("SCAN_OFFSET", centre_x, centre_y)) centre_x = centre_y = 0.0;
    if (const Tag* angle = find_tag(tags, "SCAN_ANGLE"); angle && !trimmed(angle->value).empty()) {
        const double degrees = read_decimal(angle->value);
        if (std::isfinite(degrees)) model.scan_angle = degrees;
    }
    const Tag* date = find_tag(tags, "REC_DATE");
    const Tag* time = find_tag(tags, "REC_TIME");
    // Acquired stays unset when either tag is missing or the two do not read as a date and time.
    if (date && time) model.acquired = iso_date(date->value, time->value);
    // Scanned upwards, the first line stored is the bottom one.
    const Tag* direction = find_tag(tags, "SCAN_DIR");
    // Any value other than "up" is read top line first.
    const bool upwards = direction && trimmed(direction->value) == "up";

    const auto w = static_cast<std::uint32_t>(*width), h = static_cast<std::uint32_t>(*height);
    ByteCursor in(bytes, big_endian);
    in.seek(data_start);
    for (const DataChannel& channel : channels) {
        const ParsedUnit unit = parse_unit(channel.unit);
        // Values are multiplied by ten to the power of unit.power10, so that each image is stored
        // in unit.unit.
        const double factor = power_of_ten(unit.power10);
        for (int pass = 0; pass < (channel.both ? 2 : 1); ++pass) {
            // Pass 1 is the backward image of a "both" channel. A backward-only channel gets its
            // single pass marked backward.
            const bool backward = pass == 1 || channel.backward_only;
            ModelImage image;
            image.channel = channel.name;
            image.direction = backward ? "backward" : "forward";
            image.unit = unit.unit;
            image.width = w;
            image.height = h;
            image.real_width = real_width;
            image.real_height = real_height;
            // SCAN_OFFSET is the centre, so the corner lies half a range away. For example, a
            // range of 100e-9 centred on 0 gives an x_offset of -50e-9.
            image.x_offset = centre_x - real_width / 2.0;
            image.y_offset = centre_y - real_height / 2.0;
            image.values.resize(static_cast<std::size_t>(*samples));
            for (std::uint32_t line = 0; line < h; ++line) {
                const std::uint32_t row = upwards ? h - 1 - line : line;
                double* out = image.values.data() + std::size_t{row} * w;
                // Backward lines are stored right to left.
                for (std::uint32_t k = 0; k < w; ++k) {
                    const double value = static_cast<double>(in.f32()) * factor;
                    // For a backward image with w = 256, stored sample 0 goes to column 255.
                    out[backward ? w - 1 - k : k] = value;
                    image.missing += std::isnan(value);
                }
            }
            model.images.push_back(std::move(image));
        }
    }
    return model;
}

}  // namespace

// Turns an allocation failure anywhere in reading into a refusal, instead of letting
// std::bad_alloc escape. Other exceptions pass through.
ModelResult read_nanonis(std::span<const std::uint8_t> bytes) {
    try {
        return read_nanonis_bytes(bytes);
    } catch (const std::bad_alloc&) {
        return FormatRefusal{ScanFormat::nanonis, "not enough memory to read it"};
    }
}

}  // namespace dozaru
