// Gwyddion's own files: the serialised container (.gwy, GWYP and the
// older GWYO) and the simple field (.gsf).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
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

using Bytes = std::span<const std::uint8_t>;

// One component of a serialised object: its name, type letter and the
// bytes of its value (for an object, the whole serialised object).
struct Component {
    std::string name;
    // Type letter, always one of "bcidqsoCIQDSO" once parse_object accepts it. Lower case is a
    // single value: b and c are 1 byte, i is 4, q and d are 8, s is a NUL-ended string and o is an
    // object. Upper case is an array of that kind led by a u32 count.
    char type = 0;
    // A view into the bytes that were parsed, so an Object is only usable while those bytes live.
    Bytes value;
};

// A serialised object: its type's name and its components, in file order.
struct Object {
    std::string type;
    std::vector<Component> components;
    // Linear search in file order. Both the name and the type letter must match, so a duplicate
    // name is answered by its first occurrence of that type.
    const Component* find(std::string_view name, char type_letter) const {
        for (const Component& component : components)
            if (component.name == name && component.type == type_letter) return &component;
        return nullptr;
    }
};

struct ParseFailure {
    std::string reason;
};

// Gives 0 for a letter that is not a fixed-size scalar.
std::size_t size_of_scalar(char type) {
    switch (type) {
    case 'b':
    case 'c': return 1;
    case 'i': return 4;
    case 'q':
    case 'd': return 8;
    }
    return 0;
}

// Passes over one serialised object (type name, size, body) without
// looking inside: nested objects are skipped by their sizes, so no file can
// make this recurse.
bool skip_object(ByteCursor& in) {
    in.c_string();
    const std::uint32_t size = in.u32();
    return !in.failed() && in.skip(size);
}

// The extent of a component's value of the given type at the cursor; the
// cursor moves past it. False when the value runs past the end.
bool take_value(ByteCursor& in, char type, Bytes whole, Bytes& value) {
    const std::size_t start = in.position();
    switch (type) {
    case 'b':
    case 'c':
    case 'i':
    case 'q':
    case 'd': in.skip(size_of_scalar(type)); break;
    case 's': in.c_string(); break;
    case 'o': skip_object(in); break;
    case 'C':
    case 'I':
    case 'Q':
    case 'D': {
        const std::uint32_t count = in.u32();
        // Maps C, I, Q and D to c, i, q and d ('D' - 'A' + 'a' == 'd'). The item size is therefore
        // 1, 4, 8 or 8 and never 0, so the division on the next line is defined.
        const std::size_t item = size_of_scalar(static_cast<char>(type - 'A' + 'a'));
        // The count is compared against the room left before any multiplication. For example,
        // 0x40000000 doubles with 100 bytes left gives 100 / 8 = 12, which refuses without ever
        // forming the byte total.
        if (in.failed() || count > in.left() / item) return false;
        // The product is widened to 64 bits; the check above already bounds it by the bytes left.
        in.skip(std::uint64_t{count} * item);
        break;
    }
    case 'S': {
        const std::uint32_t count = in.u32();
        // Each string is walked to its NUL. The loop stops at the first overrun, so a huge count
        // with little data ends early.
        for (std::uint32_t k = 0; k < count && !in.failed(); ++k) in.c_string();
        break;
    }
    case 'O': {
        const std::uint32_t count = in.u32();
        for (std::uint32_t k = 0; k < count && !in.failed(); ++k) skip_object(in);
        break;
    }
    default: return false;
    }
    // A read past the end inside any branch shows up only as a failed cursor, so this one test
    // covers every type.
    if (in.failed()) return false;
    // The value starts after the type letter and ends where the cursor stopped. For an object it
    // includes the type name and size, so it can be handed to parse_object as is.
    value = whole.subspan(start, in.position() - start);
    return true;
}

// The object serialised at the start of bytes, its components listed but
// not read. None, with why, when it does not hold together.
std::optional<Object> parse_object(Bytes bytes, std::string& why) {
    ByteCursor in(bytes);
    Object object;
    object.type = in.c_string();
    // The size covers the body only. Bytes after the body are not looked at.
    const std::uint32_t size = in.u32();
    if (in.failed() || size > in.left()) {
        why = object.type.empty() ? "an object is cut short" : "the " + object.type + " object is cut short";
        return std::nullopt;
    }
    const Bytes body = bytes.subspan(in.position(), size);
    ByteCursor items(body);
    // Components are read until the body is used up exactly. A component reaching past the body's
    // end fails the cursor and refuses.
    while (items.left() > 0) {
        Component component;
        component.name = items.c_string();
        component.type = static_cast<char>(items.u8());
        // Built before the checks so both refusals can name the component and its owner.
        const std::string name = "the component \"" + utf8_from_8bit(component.name) + "\" of " + utf8_from_8bit(object.type);
        if (!items.failed() && std::string_view("bcidqsoCIQDSO").find(component.type) == std::string_view::npos) {
            const auto letter = static_cast<unsigned char>(component.type);
            why = name + " is of unknown type " +
                  (letter > 32 && letter < 127 ? "'" + std::string(1, component.type) + "'" : std::to_string(letter));
            return std::nullopt;
        }
        if (items.failed() || !take_value(items, component.type, body, component.value)) {
            why = name + " is cut short";
            return std::nullopt;
        }
        object.components.push_back(std::move(component));
    }
    return object;
}

// A 32-bit 'i' is preferred over a 64-bit 'q'. When neither exists the result is -1, which
// read_field rejects as a non-positive size.
std::int64_t integer_of(const Object& object, std::string_view name) {
    if (const Component* c = object.find(name, 'i')) return ByteCursor(c->value).i32();
    if (const Component* c = object.find(name, 'q')) return ByteCursor(c->value).i64();
    return -1;
}

// Absent gives none, so each caller picks its own default.
std::optional<double> double_of(const Object& object, std::string_view name) {
    if (const Component* c = object.find(name, 'd')) return ByteCursor(c->value).f64();
    return std::nullopt;
}

std::string string_value(const Component& component) {
    ByteCursor in(component.value);
    return in.c_string();
}

// A GwySIUnit's string as Gwyddion reads it: prefixes are dropped, the
// numbers being in base units already (Gwyddion 1.x wrote "µm" and "nm"
// beside values in metres).
std::string unit_of(const Object& object, std::string_view name) {
    const Component* c = object.find(name, 'o');
    if (!c) return {};
    std::string ignored;
    // The reason is thrown away: a malformed unit object only loses the unit and does not refuse
    // the file.
    const std::optional<Object> unit = parse_object(c->value, ignored);
    if (!unit) return {};
    const Component* text = unit->find("unitstr", 's');
    return text ? parse_unit(string_value(*text)).unit : std::string();
}

std::vector<double> doubles_of(const Component& component) {
    ByteCursor in(component.value);
    // Trusts the count, which take_value already checked to fit within the component's bytes, so
    // the vector is never larger than the file allows.
    const std::uint32_t count = in.u32();
    std::vector<double> out(count);
    for (double& value : out) value = in.f64();
    return out;
}

// The channel number N of "/N/data" (and the rest after it), or none.
std::optional<std::uint32_t> channel_number(std::string_view key, std::string_view& rest) {
    // A key must be at least "/" plus a digit plus "/", and must start with a slash.
    if (key.size() < 3 || key[0] != '/') return std::nullopt;
    std::size_t end = 1;
    std::uint64_t number = 0;
    while (end < key.size() && key[end] >= '0' && key[end] <= '9' && end < 10) number = number * 10 + (key[end++] - '0');
    if (end == 1 || end >= key.size() || key[end] != '/' || number > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    rest = key.substr(end);
    return static_cast<std::uint32_t>(number);
}

// Collects a channel's pieces, which may appear in the container in any order, before they are
// joined into one image.
struct Channel {
    std::optional<ModelImage> image;
    std::optional<std::string> title;
    std::vector<std::pair<std::string, std::string>> meta;
};

// One GwyDataField into an image; a reason when it cannot be one.
std::optional<std::string> read_field(const Object& field, ModelImage& image) {
    // Returns none on success and a reason otherwise; the caller prefixes the item's key.
    if (field.type != "GwyDataField") return "a data field of type " + utf8_from_8bit(field.type);
    const std::int64_t xres = integer_of(field, "xres"), yres = integer_of(field, "yres");
    if (xres <= 0 || yres <= 0 || xres > std::numeric_limits<std::uint32_t>::max() ||
        yres > std::numeric_limits<std::uint32_t>::max())
        return "a data field of " + std::to_string(xres) + " x " + std::to_string(yres) + " samples";
    const Component* data = field.find("data", 'D');
    if (!data) return "a data field without data";
    // The data array's count must equal xres × yres, e.g. 256 × 256 needs 65536. Both sizes are at
    // most 2^32 − 1, so their product fits in 64 bits.
    const std::uint32_t count = ByteCursor(data->value).u32();
    if (std::uint64_t{count} != static_cast<std::uint64_t>(xres) * static_cast<std::uint64_t>(yres))
        return "a data field of " + std::to_string(xres) + " x " + std::to_string(yres) + " samples holds " +
               std::to_string(count);
    image.width = static_cast<std::uint32_t>(xres);
    image.height = static_cast<std::uint32_t>(yres);
    // A missing physical size defaults to 1 and a missing offset to 0.
    image.real_width = double_of(field, "xreal").value_or(1.0);
    image.real_height = double_of(field, "yreal").value_or(1.0);
    image.x_offset = double_of(field, "xoff").value_or(0.0);
    image.y_offset = double_of(field, "yoff").value_or(0.0);
    image.xy_unit = unit_of(field, "si_unit_xy");
    image.unit = unit_of(field, "si_unit_z");
    image.values = doubles_of(*data);
    // NaN samples are counted as missing.
    image.missing = std::count_if(image.values.begin(), image.values.end(), [](double v) { return std::isnan(v); });
    return std::nullopt;
}

// The curves of one GwyGraphModel.
std::optional<std::string> read_graph(const Object& graph, std::vector<ModelCurve>& curves) {
    const Component* title = graph.find("title", 's');
    const std::string graph_title = title ? utf8_from_8bit(string_value(*title)) : std::string();
    const std::string x_unit = unit_of(graph, "x_unit"), y_unit = unit_of(graph, "y_unit");
    // A graph without a curves array adds nothing and is not an error.
    const Component* items = graph.find("curves", 'O');
    if (!items) return std::nullopt;
    ByteCursor in(items->value);
    const std::uint32_t count = in.u32();
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::size_t start = in.position();
        // Each curve is first skipped to find its extent, then parsed from just that slice.
        if (!skip_object(in)) return "a graph's curve is cut short";
        std::string why;
        const std::optional<Object> curve = parse_object(items->value.subspan(start, in.position() - start), why);
        if (!curve) return why;
        const Component* xdata = curve->find("xdata", 'D');
        const Component* ydata = curve->find("ydata", 'D');
        // A curve lacking either xdata or ydata is passed over silently.
        if (!xdata || !ydata) continue;
        ModelCurve out;
        const Component* description = curve->find("description", 's');
        out.name = description ? utf8_from_8bit(string_value(*description)) : std::string();
        // An empty or absent description falls back to the graph's title.
        if (out.name.empty()) out.name = graph_title;
        out.x_unit = x_unit;
        out.y_unit = y_unit;
        out.x = doubles_of(*xdata);
        out.y = doubles_of(*ydata);
        // Mismatched x and y lengths refuse the whole file, not just this curve.
        if (out.x.size() != out.y.size())
            return "the curve \"" + out.name + "\" has " + std::to_string(out.x.size()) + " x and " +
                   std::to_string(out.y.size()) + " y values";
        curves.push_back(std::move(out));
    }
    return std::nullopt;
}

// The GWYO container: items of (value type as a number, key, value), the
// objects inside serialised as in GWYP.
std::optional<Object> parse_old_container(Bytes bytes, std::string& why) {
    ByteCursor in(bytes);
    Object object;
    object.type = in.c_string();
    const std::uint32_t size = in.u32();
    // The old format's top object must be a GwyContainer; anything else is reported with the same
    // message.
    if (in.failed() || size > in.left() || object.type != "GwyContainer") {
        why = "the container is cut short";
        return std::nullopt;
    }
    const Bytes body = bytes.subspan(in.position(), size);
    ByteCursor items(body);
    while (items.left() > 0) {
        Component component;
        const std::uint32_t type = items.u32();
        component.name = items.c_string();
        // Each numeric code becomes one of the scalar, string or object letters, so the values can
        // be read by take_value exactly as in GWYP. Arrays have no code here.
        switch (type) {
        case 20: component.type = 'b'; break;
        case 16: component.type = 'c'; break;
        case 24: component.type = 'i'; break;
        case 40: component.type = 'q'; break;
        case 60: component.type = 'd'; break;
        case 64: component.type = 's'; break;
        case 80: component.type = 'o'; break;
        default:
            why = "unknown value type " + std::to_string(type) + " in the container";
            return std::nullopt;
        }
        if (items.failed() || !take_value(items, component.type, body, component.value)) {
            why = "the item \"" + utf8_from_8bit(component.name) + "\" is cut short";
            return std::nullopt;
        }
        object.components.push_back(std::move(component));
    }
    return object;
}

ModelResult read_gwyddion_bytes(Bytes bytes) {
    const auto refuse = [](std::string reason) { return FormatRefusal{ScanFormat::gwyddion, std::move(reason)}; };
    if (bytes.size() < 4 || (std::memcmp(bytes.data(), "GWYP", 4) != 0 && std::memcmp(bytes.data(), "GWYO", 4) != 0))
        return refuse("no GWYP or GWYO magic");
    // The fourth magic byte picks the parser.
    const bool old = bytes[3] == 'O';
    std::string why;
    const std::optional<Object> top = old ? parse_old_container(bytes.subspan(4), why) : parse_object(bytes.subspan(4), why);
    if (!top) return refuse(why);
    // Needed for GWYP, whose top object may be of any type.
    if (top->type != "GwyContainer") return refuse("the file holds a " + utf8_from_8bit(top->type) + ", not a container");

    ScanModel model;
    model.format = ScanFormat::gwyddion;
    // Keyed by number, so images come out in ascending channel order whatever the file order.
    std::map<std::uint32_t, Channel> channels;
    for (const Component& item : top->components) {
        std::string_view rest;
        const std::optional<std::uint32_t> number = channel_number(item.name, rest);
        if (!number) continue;
        // Only these key suffixes with these type letters are used. Every other item is ignored.
        if (rest == "/data" && item.type == 'o') {
            const std::optional<Object> field = parse_object(item.value, why);
            // A malformed data field refuses the whole file, unlike a malformed meta object, which
            // is skipped below.
            if (!field) return refuse(why);
            ModelImage image;
            if (const std::optional<std::string> bad = read_field(*field, image))
                return refuse(utf8_from_8bit(item.name) + " is " + *bad);
            // If a key repeats, the later data field replaces the earlier one.
            channels[*number].image = std::move(image);
        } else if (rest == "/data/title" && item.type == 's') {
            channels[*number].title = utf8_from_8bit(string_value(item));
        } else if (rest == "/meta" && item.type == 'o') {
            const std::optional<Object> meta = parse_object(item.value, why);
            if (!meta) continue;
            for (const Component& entry : meta->components)
                if (entry.type == 's')
                    channels[*number].meta.emplace_back(utf8_from_8bit(entry.name),
                                                        utf8_from_8bit(string_value(entry)));
        } else if (rest.starts_with("/graph/graph/") && item.type == 'o') {
            const std::optional<Object> graph = parse_object(item.value, why);
            if (!graph) return refuse(why);
            if (graph->type != "GwyGraphModel") continue;
            if (const std::optional<std::string> bad = read_graph(*graph, model.curves)) return refuse(*bad);
        }
    }
    for (auto& [number, channel] : channels) {
        // Metadata from every channel is flattened into one list, even for channels with no image.
        for (auto& entry : channel.meta) model.metadata.push_back(std::move(entry));
        if (!channel.image) continue;
        // An untitled channel gets an empty name.
        channel.image->channel = channel.title.value_or(std::string());
        model.images.push_back(std::move(*channel.image));
    }
    if (model.images.empty() && model.curves.empty()) return refuse("no data field or graph in the container");
    return model;
}

// The value after "Name = " of a simple field's header line.
struct HeaderLine {
    // Both parts are trimmed and converted from 8-bit text.
    std::string key, value;
};

ModelResult read_simple_field_bytes(Bytes bytes) {
    const auto refuse = [](std::string reason) {
        return FormatRefusal{ScanFormat::gwyddion_simple_field, std::move(reason)};
    };
    constexpr std::string_view magic = "Gwyddion Simple Field 1.0";
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!all.starts_with(magic)) return refuse("no \"Gwyddion Simple Field 1.0\" line");
    // The first NUL ends the header. Data begin at the next multiple of 4 strictly after it: a NUL
    // at offset 37 gives 40, and a NUL at 40 gives 44.
    const std::size_t end = all.find('\0');
    if (end == std::string_view::npos) return refuse("the header has no end (no NUL byte)");
    // One to four NUL bytes pad the header to a multiple of 4.
    const std::size_t data_start = end + 4 - end % 4;
    std::vector<HeaderLine> lines;
    // Starts after the first newline, so the magic line itself is never parsed as a key.
    std::size_t pos = all.find('\n');
    while (pos != std::string_view::npos && pos < end) {
        // The last header line ends at the NUL even without a newline.
        const std::size_t next = std::min(all.find('\n', pos + 1), end);
        const std::string_view line = all.substr(pos + 1, next - pos - 1);
        const std::size_t equals = line.find('=');
        // Lines without '=' are dropped.
        if (equals != std::string_view::npos)
            lines.push_back({utf8_from_8bit(trimmed(line.substr(0, equals))),
                             utf8_from_8bit(trimmed(line.substr(equals + 1)))});
        pos = next < end ? next : std::string_view::npos;
    }
    // The first line with a given key wins.
    const auto value_of = [&](std::string_view key) -> const std::string* {
        for (const HeaderLine& line : lines)
            if (line.key == key) return &line.value;
        return nullptr;
    };
    const auto number_of = [&](std::string_view key, double otherwise) {
        double value = otherwise;
        const std::string* text = value_of(key);
        // A whole-string decimal is tried first, then read_decimal. A non-finite result falls back
        // to the default.
        if (text && !read_whole_decimal(*text, value)) value = read_decimal(*text);
        return std::isfinite(value) ? value : otherwise;
    };
    const std::string* xres_text = value_of("XRes");
    const std::string* yres_text = value_of("YRes");
    if (!xres_text || !yres_text) return refuse("no XRes or YRes line");
    // Sizes must parse as integers from 1 to 2^32 − 1.
    const std::optional<std::int64_t> xres = read_integer64(*xres_text), yres = read_integer64(*yres_text);
    if (!xres || !yres || *xres <= 0 || *yres <= 0 || *xres > std::numeric_limits<std::uint32_t>::max() ||
        *yres > std::numeric_limits<std::uint32_t>::max())
        return refuse("a size of " + *xres_text + " x " + *yres_text + " samples");
    const std::uint64_t count = static_cast<std::uint64_t>(*xres) * static_cast<std::uint64_t>(*yres);
    // Counts whole 4-byte samples after the data start, or 0 if the start lies past the end. For
    // example, a 1000-byte file with data at 40 holds 240 samples, so 16 × 16 = 256 is refused.
    const std::uint64_t have = data_start <= bytes.size() ? (bytes.size() - data_start) / 4 : 0;
    // Only too few samples refuse. Extra bytes after the data are ignored.
    if (count > have)
        return refuse("the data hold " + std::to_string(have) + " of the " + std::to_string(count) +
                      " samples the header lists");

    ModelImage image;
    image.width = static_cast<std::uint32_t>(*xres);
    image.height = static_cast<std::uint32_t>(*yres);
    // Units with a prefix ("nm") scale the numbers, as Gwyddion reads them.
    const std::string* xy_units = value_of("XYUnits");
    const std::string* z_units = value_of("ZUnits");
    // An absent unit line is parsed as an empty string.
    const ParsedUnit xy = parse_unit(xy_units ? *xy_units : std::string());
    const ParsedUnit z = parse_unit(z_units ? *z_units : std::string());
    const double xy_factor = power_of_ten(xy.power10), z_factor = power_of_ten(z.power10);
    image.xy_unit = xy.unit;
    image.unit = z.unit;
    image.real_width = number_of("XReal", 1.0) * xy_factor;
    image.real_height = number_of("YReal", 1.0) * xy_factor;
    image.x_offset = number_of("XOffset", 0.0) * xy_factor;
    image.y_offset = number_of("YOffset", 0.0) * xy_factor;
    if (const std::string* title = value_of("Title")) image.channel = *title;
    image.values.resize(count);
    ByteCursor in(bytes);
    // In range whenever count is at least 1, since the check above then guaranteed at least one
    // whole sample after data_start.
    in.seek(data_start);
    for (double& value : image.values) {
        // Each 32-bit float is widened and scaled. A NaN stays NaN and is counted as missing.
        value = static_cast<double>(in.f32()) * z_factor;
        image.missing += std::isnan(value);
    }
    ScanModel model;
    model.format = ScanFormat::gwyddion_simple_field;
    // Every header line, XRes and YRes included, becomes metadata in file order.
    for (HeaderLine& line : lines) model.metadata.emplace_back(std::move(line.key), std::move(line.value));
    model.images.push_back(std::move(image));
    return model;
}

}  // namespace

ModelResult read_gwyddion(std::span<const std::uint8_t> bytes) {
    // Only std::bad_alloc becomes a refusal. Any other exception leaves this function.
    try {
        return read_gwyddion_bytes(bytes);
    } catch (const std::bad_alloc&) {
        return FormatRefusal{ScanFormat::gwyddion, "not enough memory to read it"};
    }
}

ModelResult read_simple_field(std::span<const std::uint8_t> bytes) {
    // As with read_gwyddion, only std::bad_alloc is turned into a refusal.
    try {
        return read_simple_field_bytes(bytes);
    } catch (const std::bad_alloc&) {
        return FormatRefusal{ScanFormat::gwyddion_simple_field, "not enough memory to read it"};
    }
}

}  // namespace dozaru
