// Igor binary waves (.ibw), versions 1, 2, 3 and 5, in either byte order.
// An Asylum image is one 3-D wave (points x lines x channels) whose layer
// labels name the channels; a force curve is a 2-D wave of points x labelled
// columns; any other wave is one image (2-D) or one curve (1-D).
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "base/numbers.h"
#include "base/text_encoding.h"
#include "formats/byte_cursor.h"
#include "formats/si_units.h"
#include "formats/readers.h"

namespace dozaru {

namespace {

constexpr std::size_t bin_header5 = 64, wave_header5 = 320;
constexpr std::size_t wave_header2 = 110;  // up to the data; the 16 bytes after belong to wData

enum IgorType : std::uint16_t {
    igor_complex = 0x01,
    igor_float = 0x02,
    igor_double = 0x04,
    igor_int8 = 0x08,
    igor_int16 = 0x10,
    igor_int32 = 0x20,
    igor_unsigned = 0x40,
};

std::size_t bin_header_size(int version) {
    switch (version) {
    case 1: return 8;
    case 2: return 16;
    case 3: return 20;
    case 5: return bin_header5;
    }
    return 0;
}

std::size_t headers_size(int version) {
    return bin_header_size(version) + (version == 5 ? wave_header5 : wave_header2);
}

// The version from the first two bytes: its low byte is never 0, which tells
// the byte order. 0 when it is none Igor writes.
int version_of(std::span<const std::uint8_t> bytes, bool& big_endian) {
    if (bytes.size() < 2) return 0;
    big_endian = bytes[0] == 0;
    const int version = big_endian ? bytes[1] : (bytes[1] == 0 ? bytes[0] : 0);
    return version == 1 || version == 2 || version == 3 || version == 5 ? version : 0;
}

// The header's 16-bit words sum to 0 (the checksum field is the complement).
bool checksum_agrees(std::span<const std::uint8_t> bytes, int version, bool big_endian) {
    const std::size_t size = headers_size(version);
    if (bytes.size() < size) return false;
    ByteCursor in(bytes.first(size), big_endian);
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < size / 2; ++i) sum = static_cast<std::uint16_t>(sum + in.u16());
    return sum == 0;
}

std::size_t type_size(std::uint16_t type) {
    switch (type & ~igor_unsigned) {
    case igor_float: return (type & igor_unsigned) ? 0 : 4;
    case igor_double: return (type & igor_unsigned) ? 0 : 8;
    case igor_int8: return 1;
    case igor_int16: return 2;
    case igor_int32: return 4;
    }
    return 0;
}

double sample(ByteCursor& in, std::uint16_t type) {
    switch (type) {
    case igor_float: return in.f32();
    case igor_double: return in.f64();
    case igor_int8: return in.i8();
    case igor_int8 | igor_unsigned: return in.u8();
    case igor_int16: return in.i16();
    case igor_int16 | igor_unsigned: return in.u16();
    case igor_int32: return in.i32();
    case igor_int32 | igor_unsigned: return in.u32();
    }
    return 0.0;
}

std::string until_nul(std::span<const std::uint8_t> bytes) {
    std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return text.substr(0, text.find('\0'));
}

// What one wave holds, whatever the version.
struct Wave {
    int version = 0;
    bool big_endian = false;
    std::uint16_t type = 0;
    std::string name;
    std::uint32_t dims[4] = {0, 0, 0, 0};
    double step[4] = {1, 1, 1, 1}, start[4] = {0, 0, 0, 0};
    std::string data_unit, dim_units[4];
    std::span<const std::uint8_t> data;
    std::string note;
    std::vector<std::string> labels[4];  // labels[d][k] names index k of dimension d
};

// The labels of one dimension: a label for the dimension, then one per index,
// each in a fixed field (32 bytes; 256 where Igor 8 wrote long labels).
std::vector<std::string> labels_of(std::span<const std::uint8_t> block, std::uint32_t count) {
    std::vector<std::string> labels;
    if (block.empty() || count == 0) return labels;
    const std::uint64_t fields = std::uint64_t{count} + 1;
    std::size_t field = 32;
    if (block.size() == fields * 256) field = 256;
    else if (block.size() % 32 != 0)
        return labels;
    for (std::uint32_t k = 0; k < count && (k + 2) * field <= block.size(); ++k)
        labels.push_back(utf8_from_8bit(until_nul(block.subspan((k + 1) * field, field))));
    return labels;
}

using Refused = std::string;

// Reads the headers and locates every block; a reason on failure.
std::variant<Wave, Refused> read_wave(std::span<const std::uint8_t> bytes) {
    Wave wave;
    wave.version = version_of(bytes, wave.big_endian);
    const bool big = wave.big_endian;
    if (wave.version == 0) return Refused("not an Igor version 1, 2, 3 or 5 wave");
    if (bytes.size() < headers_size(wave.version))
        return Refused("the file ends inside its headers (" + std::to_string(bytes.size()) + " bytes)");
    if (!checksum_agrees(bytes, wave.version, big)) return Refused("the header checksum does not agree");
    ByteCursor in(bytes, big);
    in.skip(2);
    std::uint32_t wfm_size = 0, note_size = 0, formula_size = 0, data_units_size = 0, dim_units_size[4] = {},
                  labels_size[4] = {};
    if (wave.version == 5) {
        in.skip(2);  // checksum
        wfm_size = in.u32();
        formula_size = in.u32();
        note_size = in.u32();
        data_units_size = in.u32();
        for (auto& size : dim_units_size) size = in.u32();
        for (auto& size : labels_size) size = in.u32();
    } else {
        wfm_size = in.u32();
        if (wave.version >= 2) note_size = in.u32();
        if (wave.version == 3) formula_size = in.u32();
    }
    const std::size_t wave_start = bin_header_size(wave.version);
    std::uint32_t points = 0;
    in.seek(wave_start);
    if (wave.version == 5) {
        ByteCursor header(bytes.subspan(wave_start, wave_header5), big);
        header.skip(12);
        points = header.u32();
        wave.type = header.u16();
        header.seek(28);
        wave.name = utf8_from_8bit(until_nul(header.take(32)));
        header.seek(68);
        for (auto& dim : wave.dims) dim = header.u32();
        for (auto& step : wave.step) step = header.f64();
        for (auto& start : wave.start) start = header.f64();
        wave.data_unit = until_nul(header.take(4));
        for (auto& unit : wave.dim_units) unit = until_nul(header.take(4));
    } else {
        ByteCursor header(bytes.subspan(wave_start, wave_header2), big);
        wave.type = header.u16();
        header.skip(4);
        wave.name = utf8_from_8bit(until_nul(header.take(20)));
        header.seek(34);
        wave.data_unit = until_nul(header.take(4));
        wave.dim_units[0] = until_nul(header.take(4));
        points = header.u32();
        header.skip(2);
        wave.step[0] = header.f64();
        wave.start[0] = header.f64();
        wave.dims[0] = points;
    }
    if (wave.type == 0) return Refused("text waves hold no values");
    if (wave.type & igor_complex) return Refused("complex waves are not read");
    const std::size_t size = type_size(wave.type);
    if (size == 0) return Refused("unsupported data type " + std::to_string(wave.type));

    // The dimensions up to the first zero multiply to the points.
    std::uint64_t product = 1;
    int used = 0;
    while (used < 4 && wave.dims[used] != 0) {
        if (__builtin_mul_overflow(product, std::uint64_t{wave.dims[used]}, &product) || product > bytes.size())
            return Refused("its dimensions ask for more values than the file holds");
        ++used;
    }
    for (int d = used; d < 4; ++d) wave.dims[d] = 0;
    if (used == 0 || product != points)
        return Refused("the dimensions do not multiply to the wave's " + std::to_string(points) + " points");
    const std::size_t data_start = headers_size(wave.version);
    const std::uint64_t data_bytes = std::uint64_t{points} * size;
    if (data_bytes > bytes.size() - data_start)
        return Refused("the data end " + std::to_string(data_bytes - (bytes.size() - data_start)) +
                       " bytes before the " + std::to_string(points) + " points the header lists");
    wave.data = bytes.subspan(data_start, static_cast<std::size_t>(data_bytes));

    // The blocks after the wave: formula, note, extended units and labels
    // (version 5); note then formula (3); note (2). A short file loses them
    // but keeps its values.
    const std::uint64_t after = std::uint64_t{wave_start} + wfm_size;
    ByteCursor tail(bytes, big);
    if (after < data_start + data_bytes || !tail.seek(after)) return wave;
    auto block = [&](std::uint32_t length) { return tail.failed() ? std::span<const std::uint8_t>{} : tail.take(length); };
    if (wave.version == 5) {
        block(formula_size);
        wave.note = utf8_from_8bit(until_nul(block(note_size)));
        if (auto unit = block(data_units_size); !unit.empty()) wave.data_unit = until_nul(unit);
        for (int d = 0; d < 4; ++d)
            if (auto unit = block(dim_units_size[d]); !unit.empty()) wave.dim_units[d] = until_nul(unit);
        for (int d = 0; d < 4; ++d) wave.labels[d] = labels_of(block(labels_size[d]), wave.dims[d]);
    } else if (wave.version >= 2) {
        wave.note = utf8_from_8bit(until_nul(block(note_size)));
    }
    return wave;
}

// The note's "Key: value" lines, split at carriage returns (or line feeds).
std::vector<std::pair<std::string, std::string>> note_lines(const std::string& note) {
    std::vector<std::pair<std::string, std::string>> lines;
    std::size_t pos = 0;
    while (pos < note.size()) {
        std::size_t end = note.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = note.size();
        const std::string_view line = std::string_view(note).substr(pos, end - pos);
        pos = end + 1;
        if (trimmed(line).empty()) continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) lines.emplace_back(std::string(trimmed(line)), "");
        else
            lines.emplace_back(std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1))));
    }
    return lines;
}

const std::string* note_value(const std::vector<std::pair<std::string, std::string>>& lines, std::string_view key) {
    for (const auto& [name, value] : lines)
        if (name == key) return &value;
    return nullptr;
}

// "2021-10-11" and "3:52:01 PM" as "2021-10-11T15:52:01".
std::optional<std::string> acquired_of(const std::string* date, const std::string* time) {
    if (!date) return std::nullopt;
    int year = 0, month = 0, day = 0;
    if (std::sscanf(date->c_str(), "%4d-%2d-%2d", &year, &month, &day) != 3 || month < 1 || month > 12 || day < 1 ||
        day > 31)
        return std::nullopt;
    char text[40];
    int hour = 0, minute = 0, second = 0;
    char half[3] = {};
    if (time && std::sscanf(time->c_str(), "%d:%d:%d %2s", &hour, &minute, &second, half) >= 3 && hour >= 0 &&
        hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 61) {
        const std::string_view noon(half);
        if ((noon == "PM" || noon == "pm") && hour < 12) hour += 12;
        if ((noon == "AM" || noon == "am") && hour == 12) hour = 0;
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
    } else {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    }
    return std::string(text);
}

// Asylum keeps every channel in the wave's single data unit ("m"); the note
// tells the others ("UserIn0Unit: V"), and phase is in degrees.
std::string channel_unit(const std::string& label, const Wave& wave,
                         const std::vector<std::pair<std::string, std::string>>& note) {
    std::string base = label;
    for (std::string_view end : {"Retrace", "Trace"})
        if (base.size() > end.size() && base.ends_with(end)) {
            base.resize(base.size() - end.size());
            break;
        }
    if (!base.empty()) {
        if (const std::string* unit = note_value(note, base + "Unit"); unit && !unit->empty()) return *unit;
        if (base.starts_with("Phase")) return "deg";
    }
    return wave.data_unit;
}

std::string direction_of(const std::string& label) {
    if (label.ends_with("Retrace")) return "retrace";
    if (label.ends_with("Trace")) return "trace";
    return "";
}

ModelResult read(std::span<const std::uint8_t> bytes) {
    auto parsed = read_wave(bytes);
    if (auto* reason = std::get_if<Refused>(&parsed)) return FormatRefusal{ScanFormat::igor, *reason};
    const Wave& wave = std::get<Wave>(parsed);
    ScanModel model;
    model.format = ScanFormat::igor;
    model.metadata = note_lines(wave.note);
    model.acquired = acquired_of(note_value(model.metadata, "Date"), note_value(model.metadata, "Time"));
    if (const std::string* angle = note_value(model.metadata, "ScanAngle")) {
        double value = 0.0;
        if (read_whole_decimal(*angle, value)) model.scan_angle = value;
    }
    const std::uint16_t type = wave.type;
    ByteCursor in(wave.data, wave.big_endian);

    const std::uint32_t width = wave.dims[0];
    const bool curves = wave.dims[1] == 0 || (wave.dims[2] == 0 && !wave.labels[1].empty());
    if (wave.dims[3] > 1) return FormatRefusal{ScanFormat::igor, "four-dimensional waves are not read"};
    if (curves) {
        // An Asylum force curve's cantilever, as its note records it.
        const auto note_number = [&](std::string_view key) -> std::optional<double> {
            double value = 0.0;
            const std::string* text = note_value(model.metadata, key);
            if (text == nullptr || !read_whole_decimal(*text, value) || !std::isfinite(value) || !(value > 0.0))
                return std::nullopt;
            return value;
        };
        model.spring_constant = note_number("SpringConstant");
        model.deflection_sensitivity = note_number("InvOLS");
        // Points along dimension 0, one curve per column. x is the wave's own
        // scale of its rows: time in s for an Asylum force curve, as Gwyddion
        // shows it.
        const BareUnit x_unit = bare_unit(wave.dim_units[0]);
        const BareUnit y_unit = bare_unit(wave.data_unit);
        const std::uint32_t columns = std::max<std::uint32_t>(wave.dims[1], 1);
        std::vector<double> x(width);
        for (std::uint32_t i = 0; i < width; ++i) x[i] = (wave.start[0] + wave.step[0] * i) * x_unit.factor;
        for (std::uint32_t c = 0; c < columns; ++c) {
            ModelCurve curve;
            curve.name = c < wave.labels[1].size() && !wave.labels[1][c].empty() ? wave.labels[1][c]
                         : columns > 1 ? wave.name + " " + std::to_string(c)
                                       : wave.name;
            curve.x_unit = x_unit.unit;
            curve.y_unit = y_unit.unit;
            curve.x = x;
            curve.y.resize(width);
            for (double& value : curve.y) value = sample(in, type) * y_unit.factor;
            model.curves.push_back(std::move(curve));
        }
        return model;
    }
    const std::uint32_t height = wave.dims[1], layers = std::max<std::uint32_t>(wave.dims[2], 1);
    const BareUnit x_unit = bare_unit(wave.dim_units[0]);
    const BareUnit y_unit = bare_unit(wave.dim_units[1]);
    for (std::uint32_t layer = 0; layer < layers; ++layer) {
        ModelImage image;
        const std::string label = layer < wave.labels[2].size() ? wave.labels[2][layer] : "";
        image.channel = !label.empty() ? label : layers > 1 ? wave.name + " " + std::to_string(layer) : wave.name;
        image.direction = direction_of(label);
        const BareUnit z_unit = bare_unit(channel_unit(label, wave, model.metadata));
        image.unit = z_unit.unit;
        image.width = width;
        image.height = height;
        // Gwyddion's size is points x step, the step being scan size /
        // (points - 1): a 2 µm scan of 256 points reads as 2.00784 µm.
        image.real_width = wave.step[0] * width * x_unit.factor;
        image.real_height = wave.step[1] * height * y_unit.factor;
        image.x_offset = wave.start[0] * x_unit.factor;
        image.y_offset = wave.start[1] * y_unit.factor;
        image.xy_unit = x_unit.unit;
        image.values.resize(std::size_t{width} * height);
        // The wave's first line is the bottom of the picture.
        for (std::uint32_t line = 0; line < height; ++line) {
            double* row = image.values.data() + std::size_t{height - 1 - line} * width;
            for (std::uint32_t i = 0; i < width; ++i) {
                row[i] = sample(in, type) * z_unit.factor;
                if (std::isnan(row[i])) ++image.missing;
            }
        }
        model.images.push_back(std::move(image));
    }
    return model;
}

}  // namespace

ModelResult read_igor(std::span<const std::uint8_t> bytes) {
    try {
        return read(bytes);
    } catch (const std::bad_alloc&) {
        return FormatRefusal{ScanFormat::igor, "not enough memory for its values"};
    }
}

bool looks_like_igor(std::span<const std::uint8_t> first_bytes) {
    bool big = false;
    const int version = version_of(first_bytes, big);
    if (version == 0) return false;
    const bool whole_headers = first_bytes.size() >= headers_size(version);
    if (whole_headers && !checksum_agrees(first_bytes, version, big)) return false;
    if (version != 5) {
        // Versions 1 to 3 have no sizes to check beyond the checksum; their
        // type must be one Igor writes.
        if (!whole_headers) return false;
        ByteCursor in(first_bytes, big);
        in.seek(bin_header_size(version));
        const std::uint16_t type = in.u16();
        return type == 0 || type_size(type & ~igor_complex) != 0;
    }
    // The sizes must be those of a wave (the wave header and more, blocks
    // that are not negative, the reserved options sizes zero).
    if (first_bytes.size() < bin_header5) return false;
    ByteCursor in(first_bytes, big);
    in.skip(4);
    if (in.u32() < wave_header5) return false;
    for (int i = 0; i < 11; ++i)
        if (in.u32() > 0x7fffffffu) return false;
    in.seek(56);
    return in.u32() == 0 && in.u32() == 0;
}

}  // namespace dozaru
