// JPK images (.jpk, .jpk-qi-image): a TIFF, big- or little-endian, whose
// first directory is a thumbnail carrying the file-wide private tags and
// whose further directories hold one channel each as raw integers, with a
// chain of calibration slots of which the default one scales them.
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <zip.h>

#include "base/numbers.h"
#include "base/text_encoding.h"
#include "formats/byte_cursor.h"
#include "formats/si_units.h"
#include "formats/readers.h"

namespace dozaru {

namespace {

// JPK's private tags, as Gwyddion's jpkscan module names them.
enum JpkTag : std::uint16_t {
    tag_start_date = 0x8003,
    tag_file_properties = 0x8017,
    tag_feedback_properties = 0x803e,
    tag_grid_x0 = 0x8040,
    tag_grid_y0 = 0x8041,
    tag_grid_u_length = 0x8042,
    tag_grid_v_length = 0x8043,
    tag_grid_angle = 0x8044,
    tag_channel = 0x8050,
    tag_channel_retrace = 0x8051,
    tag_channel_fancy_name = 0x8052,
    tag_nr_of_slots = 0x8080,
    tag_default_slot = 0x8081,
    // Slot i's tags lie at these plus 0x30 * i.
    tag_slot_name = 0x8090,
    tag_calibration_unit = 0x80a2,
    tag_scaling_type = 0x80a3,
    tag_scaling_multiplier = 0x80a4,
    tag_scaling_offset = 0x80a5,
};

constexpr std::uint16_t slot_stride = 0x30;
constexpr std::uint16_t first_private_tag = 0x8000;

// The file-wide tags whose meaning is known, for the metadata.
struct TagName {
    std::uint16_t tag;
    const char* name;
};
constexpr TagName tag_names[] = {
    {0x8000, "Software version"}, {0x8001, "File format version"}, {0x8003, "Time start"},
    {0x8004, "Name"},             {0x8005, "Comment"},             {0x8006, "Time end"},
    {0x8007, "Sample"},           {0x8009, "Account"},             {0x8015, "Build"},
    {0x8016, "Serial number"},    {0x8030, "Feedback mode"},       {0x8031, "Feedback P gain"},
    {0x8032, "Feedback I gain"},  {0x8033, "Feedback setpoint"},   {0x8040, "Origin X"},
    {0x8041, "Origin Y"},         {0x8042, "Size X"},              {0x8043, "Size Y"},
    {0x8044, "Scan angle"},       {0x8046, "Pixels X"},            {0x8047, "Pixels Y"},
    {0x8048, "Line end"},         {0x8049, "Scan rate"},           {0x804a, "Duty cycle"},
    {0x804b, "Motion"},
};

// Bytes per value of each TIFF field type, 0 for an unknown type; directory then takes the inline
// path with a size of 0 and keeps no values for it.
std::size_t tiff_type_size(std::uint16_t type) {
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    }
    return 0;
}

// One directory entry, its values located in the file.
struct Entry {
    // tag, type and count are stored as read; values views count times the type's size bytes
    // inside the file itself, so an Entry is only valid while those bytes live.
    std::uint16_t tag = 0, type = 0;
    std::uint32_t count = 0;
    std::span<const std::uint8_t> values;  // empty when they lie outside the file
};

struct Directory {
    std::vector<Entry> entries;

    // A linear search that returns the first entry with the tag, or null; number and text both
    // accept that null, so callers pass the result straight on.
    const Entry* find(std::uint16_t tag) const {
        for (const Entry& entry : entries)
            if (entry.tag == tag) return &entry;
        return nullptr;
    }
};

class Tiff {
public:
    // Keeps a view of the bytes, not a copy; big selects the byte order for every cursor made over
    // them.
    Tiff(std::span<const std::uint8_t> bytes, bool big) : bytes_(bytes), big_(big) {}

    // The directory at offset, and where the next one lies (0 for none).
    std::optional<Directory> directory(std::uint32_t offset, std::uint32_t& next) const {
        ByteCursor in(bytes_, big_);
        in.seek(offset);
        const std::uint16_t count = in.u16();
        // Each entry takes 12 bytes and the next-directory offset 4 more, so a count whose entries
        // would run past the end refuses the directory before any entry is read.
        if (in.failed() || std::uint64_t{count} * 12 + 4 > in.left()) return std::nullopt;
        Directory directory;
        directory.entries.reserve(count);
        for (std::uint16_t i = 0; i < count; ++i) {
            Entry entry;
            entry.tag = in.u16();
            entry.type = in.u16();
            entry.count = in.u32();
            const std::uint64_t size = std::uint64_t{entry.count} * tiff_type_size(entry.type);
            // Values of up to 4 bytes sit in the entry's own 4-byte field; larger ones lie at the
            // offset stored there. Example: 3 shorts take 6 bytes and are looked up at the offset.
            if (size <= 4) {
                entry.values = in.take(4).first(static_cast<std::size_t>(size));
            } else {
                const std::uint32_t at = in.u32();
                // Two comparisons, so that at plus size cannot overflow; values outside the file
                // leave the span empty rather than refusing the whole directory.
                if (at <= bytes_.size() && size <= bytes_.size() - at)
                    entry.values = bytes_.subspan(at, static_cast<std::size_t>(size));
            }
            directory.entries.push_back(entry);
        }
        next = in.u32();
        return directory;
    }

    // The entry's value number index as a number, whatever its type.
    std::optional<double> number(const Entry* entry, std::size_t index = 0) const {
        // An index beyond count, or beyond what values holds (empty when they lay outside the
        // file), gives none rather than reading past the span.
        if (!entry || index >= entry->count) return std::nullopt;
        const std::size_t size = tiff_type_size(entry->type);
        if (size == 0 || entry->values.size() < (index + 1) * size) return std::nullopt;
        ByteCursor in(entry->values.subspan(index * size, size), big_);
        switch (entry->type) {
        case 1: case 7: return in.u8();
        case 6: return in.i8();
        case 3: return in.u16();
        case 8: return in.i16();
        case 4: case 13: return in.u32();
        case 9: return in.i32();
        case 11: return in.f32();
        case 12: return in.f64();
        // Rationals are two 4-byte halves, numerator first; a zero denominator gives none.
        // Example: 1 and 4 give 0.25.
        case 5: {
            const double top = in.u32(), bottom = in.u32();
            return bottom != 0 ? top / bottom : std::optional<double>{};
        }
        case 10: {
            const double top = in.i32(), bottom = in.i32();
            return bottom != 0 ? top / bottom : std::optional<double>{};
        }
        }
        // ASCII entries (type 2) have a size but no case above, so they end here and give none.
        return std::nullopt;
    }
    std::optional<double> number(const Directory& directory, std::uint16_t tag) const {
        return number(directory.find(tag));
    }

    // Only ASCII entries are text; the characters end at the first NUL, and what precedes it is
    // converted with utf8_from_8bit.
    static std::string text(const Entry* entry) {
        if (!entry || entry->type != 2) return {};
        std::string value(reinterpret_cast<const char*>(entry->values.data()), entry->values.size());
        return utf8_from_8bit(value.substr(0, value.find('\0')));
    }

    bool big() const { return big_; }

private:
    std::span<const std::uint8_t> bytes_;
    bool big_;
};

// The byte order from the TIFF header, or none when it is no TIFF.
std::optional<bool> tiff_big_endian(std::span<const std::uint8_t> bytes) {
    // The whole 8-byte header must be present; callers read the first directory's offset from
    // bytes 4 to 7 themselves.
    if (bytes.size() < 8) return std::nullopt;
    if (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && bytes[3] == 42) return true;
    if (bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == 42 && bytes[3] == 0) return false;
    return std::nullopt;
}

// At most ten significant digits, as printf's %g writes them.
std::string number_text(double value) { return format_c("%.10g", value); }

// A non-text entry becomes at most 16 numbers separated by spaces; the list stops at the first
// value that cannot be read.
std::string entry_text(const Tiff& tiff, const Entry& entry) {
    if (entry.type == 2) return Tiff::text(&entry);
    std::string out;
    for (std::uint32_t i = 0; i < entry.count && i < 16; ++i) {
        const std::optional<double> value = tiff.number(&entry, i);
        if (!value) break;
        out += (i ? " " : "") + number_text(*value);
    }
    return out;
}

// "key : value" lines with ':' escaped as "\:" in keys and values.
void add_properties(std::string_view text, std::vector<std::pair<std::string, std::string>>& metadata) {
    // Lines are split on newlines; a blank line, or one whose very first character is '#', is
    // skipped.
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (trimmed(line).empty() || line.starts_with('#')) continue;
        std::size_t split = std::string_view::npos;
        // The key ends at the first ':' or '=' not preceded by a backslash; the character after a
        // backslash is stepped over, so a\:b=c splits at the '='.
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\') ++i;
            else if (line[i] == ':' || line[i] == '=') {
                split = i;
                break;
            }
        }
        // Drops each backslash and keeps the character after it; a backslash at the end of a part
        // is kept as it is.
        auto unescape = [](std::string_view part) {
            std::string out;
            for (std::size_t i = 0; i < part.size(); ++i) {
                if (part[i] == '\\' && i + 1 < part.size()) ++i;
                out += part[i];
            }
            return out;
        };
        // A line with no separator becomes a key with an empty value; each part is trimmed before
        // it is unescaped.
        if (split == std::string_view::npos) metadata.emplace_back(unescape(trimmed(line)), "");
        else
            metadata.emplace_back(unescape(trimmed(line.substr(0, split))), unescape(trimmed(line.substr(split + 1))));
    }
}

// "2017-01-16 16:00:32.334 GMT" as "2017-01-16T16:00:32".
std::optional<std::string> acquired_of(const std::string& date) {
    // The fraction and time zone after the seconds are ignored; each field is range-checked, with
    // a second of 60 allowed, and any other text gives none.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (std::sscanf(date.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second) != 6 ||
        month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || year < 0 ||
        hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    return format_c("%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
}

using Refused = std::string;

// One channel directory as an image; the facts of the first directory give
// its size and place.
std::variant<ModelImage, Refused> read_channel(const Tiff& tiff, std::span<const std::uint8_t> bytes,
                                               const Directory& channel, const Directory& first, std::size_t index) {
    // index is the directory's place in the chain and only appears in refusal messages.
    const std::string where = "channel " + std::to_string(index) + ": ";
    // TIFF tags 256 and 257 hold the width and height; both must lie between 1 and 1e9.
    const std::optional<double> width = tiff.number(channel, 256), height = tiff.number(channel, 257);
    // Written so that a NaN from a floating-point tag fails too.
    const auto within = [](double value, double low, double high) { return value >= low && value <= high; };
    if (!width || !height || !within(*width, 1, 1e9) || !within(*height, 1, 1e9))
        return Refused(where + "no image size");
    // Bits per sample (258) and sample format (339: 1 unsigned, 2 signed, 3 floating point)
    // default to 1 when absent.
    const double bits = tiff.number(channel, 258).value_or(1);
    const double format = tiff.number(channel, 339).value_or(1);
    if (!within(format, 1, 3)) return Refused(where + "unsupported sample format " + number_text(format));
    // Compression (259) and samples per pixel (277) must both be 1: uncompressed, one value per
    // pixel.
    if (tiff.number(channel, 259).value_or(1) != 1) return Refused(where + "compressed data are not read");
    if (tiff.number(channel, 277).value_or(1) != 1) return Refused(where + "more than one sample per pixel");
    // Accepted are 16- and 32-bit integers and 32- or 64-bit floats; the default of 1 bit is
    // refused here.
    if (!(bits == 16 || bits == 32 || (bits == 64 && format == 3)) || format < 1 || format > 3 ||
        (format == 3 && bits == 16))
        return Refused(where + "unsupported samples of " + number_text(bits) + " bits, format " + number_text(format));
    const std::size_t sample_size = static_cast<std::size_t>(bits) / 8;
    const std::uint64_t count = static_cast<std::uint64_t>(*width) * static_cast<std::uint64_t>(*height);
    // Checked by division before anything is allocated, so no product can overflow; each sample
    // needs sample_size bytes of the file. Example: 512 x 512 at 32 bits needs at least 1 MiB.
    if (count > bytes.size() / sample_size)
        return Refused(where + "its " + number_text(*width) + " x " + number_text(*height) +
                       " samples are more than the file holds");

    // The default slot's scaling goes from the raw numbers to its unit.
    const std::string slot = Tiff::text(channel.find(tag_default_slot));
    // At most 64 slots are examined; a NaN or non-positive count examines none.
    const double slots = tiff.number(channel, tag_nr_of_slots).value_or(0);
    double multiplier = 1.0, offset = 0.0;
    std::string unit;
    for (int i = 0; i < slots && i < 64; ++i) {
        // Slot i's tag is the base tag plus 0x30 times i; for slot 2 the multiplier lies at 0x80a4
        // + 0x60 = 0x8104.
        const auto at = [&](std::uint16_t tag) { return static_cast<std::uint16_t>(tag + slot_stride * i); };
        // Only the slot whose name equals the default slot's is used; when none matches, values
        // stay unscaled and the unit stays empty.
        if (Tiff::text(channel.find(at(tag_slot_name))) != slot) continue;
        const std::string scaling = Tiff::text(channel.find(at(tag_scaling_type)));
        // Linear scaling needs both its multiplier and offset; NullScaling or no type keeps the
        // identity but still takes the slot's unit.
        if (scaling == "LinearScaling") {
            const auto m = tiff.number(channel, at(tag_scaling_multiplier));
            const auto o = tiff.number(channel, at(tag_scaling_offset));
            if (!m || !o) return Refused(where + "the slot \"" + slot + "\" lacks its scaling");
            multiplier = *m;
            offset = *o;
        } else if (scaling != "NullScaling" && !scaling.empty()) {
            return Refused(where + "unsupported scaling \"" + scaling + "\"");
        }
        unit = Tiff::text(channel.find(at(tag_calibration_unit)));
        break;
    }
    // bare_unit's factor is folded into both multiplier and offset, so each value comes out in
    // bare.unit with a single multiply-add.
    const BareUnit bare = bare_unit(unit);
    multiplier *= bare.factor;
    offset *= bare.factor;

    ModelImage image;
    image.channel = Tiff::text(channel.find(tag_channel_fancy_name));
    // The fancy name is preferred; the plain channel tag is the fallback.
    if (image.channel.empty()) image.channel = Tiff::text(channel.find(tag_channel));
    image.direction = tiff.number(channel, tag_channel_retrace).value_or(0) != 0 ? "retrace" : "trace";
    image.unit = bare.unit;
    image.width = static_cast<std::uint32_t>(*width);
    image.height = static_cast<std::uint32_t>(*height);
    // Physical size and origin come from the first directory and are the same for every channel;
    // read_image has already required finite lengths there.
    image.real_width = tiff.number(first, tag_grid_u_length).value_or(0.0);
    image.real_height = tiff.number(first, tag_grid_v_length).value_or(0.0);
    image.x_offset = tiff.number(first, tag_grid_x0).value_or(0.0);
    image.y_offset = tiff.number(first, tag_grid_y0).value_or(0.0);
    // A non-finite origin on either axis resets both axes to zero.
    if (!std::isfinite(image.x_offset) || !std::isfinite(image.y_offset)) image.x_offset = image.y_offset = 0.0;
    // A failed allocation throws bad_alloc, which read_jpk_image turns into a refusal.
    image.values.resize(static_cast<std::size_t>(count));

    // The strips in order, rows from the first stored; the first stored
    // row is the bottom of the picture.
    const Entry* offsets = channel.find(273);
    const Entry* sizes = channel.find(279);
    if (!offsets || !sizes || offsets->count != sizes->count) return Refused(where + "no strips of data");
    std::size_t done = 0;
    // The loop stops as soon as count samples are filled, so any further strips are ignored.
    for (std::uint32_t strip = 0; strip < offsets->count && done < count; ++strip) {
        const std::optional<double> at = tiff.number(offsets, strip), size = tiff.number(sizes, strip);
        if (!at || !size) return Refused(where + "its strip table lies outside the file");
        // within also rejects NaN offsets and sizes, and bounding them by the file's size keeps
        // the conversions below defined.
        if (!within(*at, 0, static_cast<double>(bytes.size())) || !within(*size, 0, static_cast<double>(bytes.size())))
            return Refused(where + "a strip of data lies outside the file");
        ByteCursor in(bytes, tiff.big());
        // A fresh cursor per strip, placed at its offset; the strip's bytes must all lie in the
        // file.
        if (!in.seek(static_cast<std::uint64_t>(*at)) || *size > static_cast<double>(in.left()))
            return Refused(where + "a strip of data lies outside the file");
        // A strip yields its whole samples, capped by how many are still missing; a trailing
        // partial sample is left unread. Example: a 10-byte strip of 32-bit samples gives 2.
        const std::size_t samples = std::min<std::size_t>(static_cast<std::size_t>(*size) / sample_size, count - done);
        for (std::size_t k = 0; k < samples; ++k, ++done) {
            double raw = 0.0;
            if (format == 3) raw = bits == 32 ? static_cast<double>(in.f32()) : in.f64();
            else if (bits == 32)
                raw = format == 2 ? static_cast<double>(in.i32()) : static_cast<double>(in.u32());
            else
                raw = format == 2 ? static_cast<double>(in.i16()) : static_cast<double>(in.u16());
            const std::size_t line = done / image.width, column = done % image.width;
            double& value = image.values[(image.height - 1 - line) * std::size_t{image.width} + column];
            value = raw * multiplier + offset;
            // NaN results, from float data or from the scaling, are counted in image.missing.
            if (std::isnan(value)) ++image.missing;
        }
    }
    // Strips holding too few samples in all refuse the channel, and through read_image the whole
    // file.
    if (done < count)
        return Refused(where + "the strips hold " + std::to_string(done) + " of its " + std::to_string(count) +
                       " samples");
    return image;
}

// Reads the header, walks the directory chain, requires the scan size in the first directory,
// collects its metadata, then makes one image per channel directory; any refused channel refuses
// the whole file.
ModelResult read_image(std::span<const std::uint8_t> bytes) {
    const auto refuse = [](std::string reason) { return FormatRefusal{ScanFormat::jpk_image, std::move(reason)}; };
    const std::optional<bool> big = tiff_big_endian(bytes);
    if (!big) return refuse("not a TIFF file");
    const Tiff tiff(bytes, *big);
    ByteCursor head(bytes, *big);
    // Bytes 4 to 7 of the header hold the first directory's offset.
    head.seek(4);
    std::uint32_t offset = head.u32();
    std::vector<Directory> directories;
    std::unordered_set<std::uint32_t> seen;
    std::uint64_t entries = 0;
    while (offset != 0) {
        // A chain that loops back is read once.
        if (!seen.insert(offset).second) break;
        std::uint32_t next = 0;
        std::optional<Directory> directory = tiff.directory(offset, next);
        if (!directory) {
            // An unreadable first directory refuses the file; a later one only ends the chain,
            // keeping the directories read so far.
            if (directories.empty()) return refuse("its first directory lies outside the file");
            break;
        }
        // Directories of a sound file never share bytes; overlapping ones
        // would make the walk's time and memory grow with the square of
        // the size.
        entries += directory->entries.size();
        // Each entry takes 12 bytes, so directories sharing no bytes hold at most size / 12
        // entries in all. Example: a 1200-byte file allows 100.
        if (entries > bytes.size() / 12) return refuse("its directories overlap");
        directories.push_back(std::move(*directory));
        offset = next;
    }
    if (directories.empty()) return refuse("it has no directory");
    const Directory& first = directories.front();
    const std::optional<double> u_length = tiff.number(first, tag_grid_u_length);
    const std::optional<double> v_length = tiff.number(first, tag_grid_v_length);
    // Both grid lengths must be present and finite; read_channel then takes the same size for
    // every image.
    if (!u_length || !v_length || !std::isfinite(*u_length) || !std::isfinite(*v_length))
        return refuse("no scan size in its first directory");

    ScanModel model;
    model.format = ScanFormat::jpk_image;
    for (const Entry& entry : first.entries) {
        // Only tags from first_private_tag up become metadata; the two properties tags are
        // expanded into one line per key instead of a single entry.
        if (entry.tag < first_private_tag) continue;
        if (entry.tag == tag_file_properties || entry.tag == tag_feedback_properties) {
            add_properties(Tiff::text(&entry), model.metadata);
            continue;
        }
        // A tag not in tag_names keeps its hex number as its name, e.g. JPK tag 0x8050.
        std::string name = format_c("JPK tag 0x%04x", entry.tag);
        for (const TagName& known : tag_names)
            if (known.tag == entry.tag) name = known.name;
        model.metadata.emplace_back(name, entry_text(tiff, entry));
    }
    // A missing or unparsable start date leaves acquired empty.
    model.acquired = acquired_of(Tiff::text(first.find(tag_start_date)));
    if (const std::optional<double> angle = tiff.number(first, tag_grid_angle); angle && std::isfinite(*angle))
        model.scan_angle = *angle * 180.0 / M_PI;
    std::uint64_t samples = 0;
    // Directory 0 is the thumbnail; only later directories carrying a channel tag become images.
    for (std::size_t i = 1; i < directories.size(); ++i) {
        if (!directories[i].find(tag_channel)) continue;  // a directory of no channel
        auto image = read_channel(tiff, bytes, directories[i], first, i);
        if (auto* reason = std::get_if<Refused>(&image)) return refuse(*reason);
        // Channels whose strips share bytes would multiply the memory.
        samples += std::get<ModelImage>(image).values.size();
        // A sample takes at least 2 bytes, so strips that share no bytes give at most size / 2
        // samples in all.
        if (samples > bytes.size() / 2) return refuse("its channels ask for more samples than the file holds");
        model.images.push_back(std::move(std::get<ModelImage>(image)));
    }
    if (model.images.empty()) return refuse("no channel after its thumbnail");
    return model;
}


// ---------------------------------------------------------------- force files

// A .jpk-force file is a ZIP of Java properties files: header.properties,
// shared-data/header.properties (the channels' encoders and calibrations,
// "lcd-info.N.*"), then per segment segments/K/segment-header.properties and
// one big-endian .dat file per channel.

using Properties = std::unordered_map<std::string, std::string>;

// Java properties: "key=value" or "key: value", '#' and '!' comments, '\'
// escapes ("\:", "\u00B5").
Properties parse_properties(std::string_view text) {
    // Each line is trimmed first, so indented comments are skipped too; a key seen twice keeps its
    // last value.
    Properties properties;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trimmed(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == '#' || line[0] == '!') continue;
        std::string key, value;
        // into switches from key to value at the first unescaped '=' or ':'; spaces and tabs right
        // after it are skipped, and later separators belong to the value.
        std::string* into = &key;
        for (std::size_t i = 0; i < line.size(); ++i) {
            char c = line[i];
            if (into == &key && (c == '=' || c == ':')) {
                into = &value;
                while (i + 1 < line.size() && (line[i + 1] == ' ' || line[i + 1] == '\t')) ++i;
                continue;
            }
            if (c == '\\' && i + 1 < line.size()) {
                c = line[++i];
                if (c == 'u' && i + 4 < line.size()) {
                    unsigned code = 0;
                    for (int k = 1; k <= 4; ++k) {
                        const char h = line[i + static_cast<std::size_t>(k)];
                        code = code * 16 + static_cast<unsigned>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
                    }
                    i += 4;
                    code &= 0xffff;
                    if (code < 0x80) *into += static_cast<char>(code);
                    else if (code < 0x800) {
                        *into += static_cast<char>(0xc0 | (code >> 6));
                        *into += static_cast<char>(0x80 | (code & 0x3f));
                    } else {
                        *into += static_cast<char>(0xe0 | (code >> 12));
                        *into += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
                        *into += static_cast<char>(0x80 | (code & 0x3f));
                    }
                    continue;
                }
                // \n and \t become newline and tab; any other escaped character, such as \: or \=,
                // stands for itself and cannot end the key.
                if (c == 'n') c = '\n';
                if (c == 't') c = '\t';
            }
            *into += c;
        }
        // The key is trimmed once more, so spaces before the separator are dropped.
        properties[std::string(trimmed(key))] = utf8_from_8bit(value);
    }
    return properties;
}

// A pointer into the map, valid while the map is unchanged; null for an absent key.
const std::string* property(const Properties& properties, const std::string& key) {
    const auto found = properties.find(key);
    return found == properties.end() ? nullptr : &found->second;
}

// The archive's members by name, read whole; each member and their sum kept
// within a multiple of the archive's size, so that a ZIP bomb is refused.
class Archive {
public:
    // The budget of 64 times the archive's size plus 1 MiB is shared by every member read. With 0
    // the buffer source does not free the bytes, so they must outlive the Archive; the source is
    // freed here only when opening fails, since an opened archive holds it.
    explicit Archive(std::span<const std::uint8_t> bytes) : budget_(std::uint64_t{bytes.size()} * 64 + (1u << 20)) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        if (source) {
            zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
            if (!zip_) zip_source_free(source);
        }
        zip_error_fini(&error);
    }
    ~Archive() {
        // zip_discard closes the read-only archive without writing anything back.
        if (zip_) zip_discard(zip_);
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    bool open() const { return zip_ != nullptr; }

    // The member's bytes; none when it is absent, cannot be read or is
    // beyond the budget (then too_large is set).
    std::optional<std::string> member(const std::string& name) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // The size from the archive's directory is charged to the budget before any byte is read,
        // and stays charged even if the read then fails.
        if (zip_stat(zip_, name.c_str(), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) return std::nullopt;
        if (stat.size > budget_) {
            too_large = true;
            return std::nullopt;
        }
        budget_ -= stat.size;
        zip_file_t* file = zip_fopen(zip_, name.c_str(), 0);
        if (!file) return std::nullopt;
        std::string out(static_cast<std::size_t>(stat.size), '\0');
        const zip_int64_t got = zip_fread(file, out.data(), stat.size);
        zip_fclose(file);
        // A read shorter than the stated size gives none.
        if (got < 0 || static_cast<zip_uint64_t>(got) != stat.size) return std::nullopt;
        return out;
    }

    // Set when a member exceeded what was left of the budget; read_force checks it to choose its
    // refusal message.
    bool too_large = false;

private:
    zip_t* zip_ = nullptr;
    std::uint64_t budget_;
};

// One channel's conversion from its stored numbers to its default
// calibration: the encoder's scaling to the base slot, then each slot's
// scaling from its base up to the default one.
struct ChannelScaling {
    std::string encoder;  // "signedinteger", "float" ...
    // A stored number raw becomes raw * multiplier + offset in unit; both start as the identity.
    double multiplier = 1.0, offset = 0.0;
    std::string unit;
    // A deflection's slots on the way: volts to metres (m/V), metres to
    // newtons (N/m, the spring constant).
    std::optional<double> metres_per_volt, newtons_per_metre;
};

// prefix selects one channel's keys, such as lcd-info.3. in the shared header; a missing key reads
// as an empty string.
std::variant<ChannelScaling, Refused> scaling_of(const Properties& info, const std::string& prefix) {
    const auto text = [&](const std::string& key) {
        const std::string* value = property(info, prefix + key);
        return value ? *value : std::string();
    };
    const auto number = [&](const std::string& key) { return read_decimal(text(key)); };
    ChannelScaling scaling;
    const std::string type = text("type");
    // The float and double types name the encoder themselves; any other type defers to
    // encoder.type.
    scaling.encoder = type == "float-data" || type == "float" ? "float"
                      : type == "double-data" || type == "double" ? "double"
                      : text("encoder.type");
    // Without an encoder multiplier the stored numbers are taken as they are, with multiplier 1
    // and offset 0.
    if (!text("encoder.scaling.multiplier").empty()) {
        scaling.multiplier = number("encoder.scaling.multiplier");
        scaling.offset = number("encoder.scaling.offset");
    }
    scaling.unit = text("encoder.scaling.unit.unit");
    if (scaling.unit.empty()) scaling.unit = text("unit.unit");
    // The chain from the default slot down to the base, applied upwards.
    const std::string base = text("conversion-set.conversions.base");
    std::vector<std::string> chain;
    // Follows each slot's base-calibration-slot from the default until the base or an empty name;
    // a chain of more than 17 steps is refused as a loop.
    for (std::string slot = text("conversion-set.conversions.default"); !slot.empty() && slot != base;) {
        if (chain.size() > 16) return Refused("the calibrations of " + prefix + " form a loop");
        chain.push_back(slot);
        slot = text("conversion-set.conversion." + slot + ".base-calibration-slot");
    }
    // Applied from the base upwards, each step composes as (raw * M + O) * m + o. Example: encoder
    // 2 and 1, then a slot with 3 and 4, gives multiplier 6, offset 7.
    for (auto slot = chain.rbegin(); slot != chain.rend(); ++slot) {
        const std::string at = "conversion-set.conversion." + *slot + ".scaling.";
        if (text(at + "type") != "linear") return Refused("unsupported calibration of " + prefix + *slot);
        const double m = number(at + "multiplier"), o = number(at + "offset");
        const std::string from = scaling.unit;
        scaling.multiplier *= m;
        scaling.offset = scaling.offset * m + o;
        scaling.unit = text(at + "unit.unit");
        // Only a finite, positive factor with no offset counts, and only on the V to m and m to N
        // steps.
        if (std::isfinite(m) && m > 0.0 && o == 0.0) {
            if (from == "V" && scaling.unit == "m") scaling.metres_per_volt = m;
            if (from == "m" && scaling.unit == "N") scaling.newtons_per_metre = m;
        }
    }
    return scaling;
}

// Reads points big-endian numbers of the encoder's width from the front of data; any bytes after
// them are ignored.
std::variant<std::vector<double>, Refused> channel_values(const std::string& data, const ChannelScaling& scaling,
                                                         std::uint64_t points, const std::string& name) {
    std::size_t size = 0;
    const std::string& encoder = scaling.encoder;
    if (encoder == "signedinteger" || encoder == "unsignedinteger" || encoder == "float") size = 4;
    else if (encoder == "signedshort" || encoder == "unsignedshort")
        size = 2;
    else if (encoder == "signedlong" || encoder == "unsignedlong" || encoder == "double")
        size = 8;
    if (size == 0) return Refused(name + ": unsupported data type \"" + encoder + "\"");
    // Checked by division before the allocation, so a huge count cannot overflow.
    if (points > data.size() / size)
        return Refused(name + ": the data end before its " + std::to_string(points) + " points");
    const BareUnit unit = bare_unit(scaling.unit);
    ByteCursor in(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), true);
    std::vector<double> values(static_cast<std::size_t>(points));
    for (double& value : values) {
        double raw = 0.0;
        if (encoder == "signedinteger") raw = in.i32();
        else if (encoder == "unsignedinteger") raw = in.u32();
        else if (encoder == "float") raw = in.f32();
        else if (encoder == "signedshort") raw = in.i16();
        else if (encoder == "unsignedshort") raw = in.u16();
        else if (encoder == "signedlong") raw = static_cast<double>(in.i64());
        else if (encoder == "unsignedlong") raw = static_cast<double>(in.u64());
        else raw = in.f64();
        // The unit's factor applies after the calibration, so values come out in the bare unit.
        value = (raw * scaling.multiplier + scaling.offset) * unit.factor;
    }
    return values;
}

// Opens the archive, requires header.properties, reads the shared header if present, then turns
// each segment's channels into curves against height; any refused channel refuses the whole file.
ModelResult read_force(std::span<const std::uint8_t> bytes) {
    const auto refuse = [](std::string reason) { return FormatRefusal{ScanFormat::jpk_force, std::move(reason)}; };
    Archive archive(bytes);
    if (!archive.open()) return refuse("not a readable ZIP archive");
    const std::optional<std::string> header = archive.member("header.properties");
    if (!header) return refuse("no header.properties in the archive");
    const Properties top = parse_properties(*header);
    // A missing shared header parses as an empty set of properties.
    const Properties shared = parse_properties(archive.member("shared-data/header.properties").value_or(""));
    ScanModel model;
    model.format = ScanFormat::jpk_force;
    {
        // The top header's keys, in file order.
        std::vector<std::pair<std::string, std::string>> lines;
        add_properties(*header, lines);
        // Empty keys, and keys starting with '#' once trimmed, are left out.
        for (auto& line : lines)
            if (!line.first.empty() && line.first[0] != '#') model.metadata.push_back(std::move(line));
    }
    // Segments are numbered from 0, at most 64 of them, and the first missing segment header ends
    // the list.
    for (int segment = 0; segment < 64; ++segment) {
        const std::string folder = "segments/" + std::to_string(segment) + "/";
        const std::optional<std::string> segment_header = archive.member(folder + "segment-header.properties");
        if (!segment_header) break;
        const Properties properties = parse_properties(*segment_header);
        const auto text = [&](const std::string& key) {
            const std::string* value = property(properties, key);
            return value ? *value : std::string();
        };
        // The first segment with a readable time stamp gives the acquisition time.
        if (!model.acquired) model.acquired = acquired_of(text("force-segment-header.time-stamp"));
        std::string style = text("force-segment-header.settings.segment-settings.style");
        if (style.empty()) style = text("force-segment-header.settings.style");
        // x is the height the z scanner moved to, as Gwyddion plots these
        // curves; the height channel is then no curve of its own.
        struct Channel {
            std::string name;
            std::string unit;
            std::vector<double> values;
        };
        std::vector<Channel> channels;
        const std::string list = text("channels.list");
        for (const std::string_view name : split_words(list)) {
            const std::string channel(name), at = "channel." + channel + ".";
            // A channel with an lcd-info.* key takes its encoder and calibrations from the shared
            // header under lcd-info.N.; otherwise from its own data. keys in the segment header.
            const std::string* lcd = property(properties, at + "lcd-info.*");
            const Properties& info = lcd ? shared : properties;
            const std::string prefix = lcd ? "lcd-info." + *lcd + "." : at + "data.";
            auto scaling = scaling_of(info, prefix);
            if (auto* reason = std::get_if<Refused>(&scaling)) return refuse(*reason);
            const std::optional<std::int64_t> points = read_integer64(text(at + "data.num-points"));
            // A negative or unreadable count of points refuses the file.
            if (!points || *points < 0) return refuse(channel + ": no count of points");
            const std::optional<std::string> data = archive.member(folder + text(at + "data.file.name"));
            if (!data) {
                // A member refused by the budget gets its own message, apart from one that is
                // simply absent.
                if (archive.too_large) return refuse("its members hold far more than the archive's size");
                return refuse(channel + ": its data file is missing from the archive");
            }
            auto values = channel_values(*data, std::get<ChannelScaling>(scaling), static_cast<std::uint64_t>(*points),
                                         channel);
            if (auto* reason = std::get_if<Refused>(&values)) return refuse(*reason);
            const ChannelScaling& chain = std::get<ChannelScaling>(scaling);
            // The first channel in file order carrying each factor sets the model's value; later
            // ones do not replace it.
            if (chain.newtons_per_metre && !model.spring_constant) model.spring_constant = chain.newtons_per_metre;
            if (chain.metres_per_volt && !model.deflection_sensitivity)
                model.deflection_sensitivity = chain.metres_per_volt;
            channels.push_back({channel, bare_unit(std::get<ChannelScaling>(scaling).unit).unit,
                                std::move(std::get<std::vector<double>>(values))});
        }
        // x_channel equal to channels.size() means no height channel; with several, the last one
        // is used.
        std::size_t x_channel = channels.size();
        for (std::size_t c = 0; c < channels.size(); ++c)
            if (channels[c].name == "height") x_channel = c;
        for (std::size_t c = 0; c < channels.size(); ++c) {
            if (c == x_channel) continue;
            ModelCurve curve;
            curve.name = channels[c].name;
            curve.segment = style;
            curve.y_unit = channels[c].unit;
            curve.y = channels[c].values;
            // height serves as x only when it has as many points as the curve; otherwise x is the
            // point index 0, 1, 2 and so on.
            if (x_channel < channels.size() && channels[x_channel].values.size() == curve.y.size()) {
                curve.x = channels[x_channel].values;
                curve.x_unit = channels[x_channel].unit;
            } else {
                curve.x.resize(curve.y.size());
                for (std::size_t i = 0; i < curve.x.size(); ++i) curve.x[i] = static_cast<double>(i);
            }
            model.curves.push_back(std::move(curve));
        }
    }
    if (model.curves.empty()) return refuse("no segment with a channel");
    return model;
}
}  // namespace

ModelResult read_jpk_image(std::span<const std::uint8_t> bytes) {
    // Running out of memory while reading becomes a refusal instead of an exception.
    try {
        return read_image(bytes);
    } catch (const std::bad_alloc&) {
        return FormatRefusal{ScanFormat::jpk_image, "not enough memory for its values"};
    }
}

ModelResult read_jpk_force(std::span<const std::uint8_t> bytes) {
    // Same treatment for force files: bad_alloc becomes a refusal.
    try {
        return read_force(bytes);
    } catch (const std::bad_alloc&) {
        return FormatRefusal{ScanFormat::jpk_force, "not enough memory for its values"};
    }
}

// A TIFF whose first directory carries JPK's file-wide tags (0x8000 and up,
// below 0x8100); ordinary pictures, Dozaru's own TIFFs among them, carry
// none there (EXIF, ICC and GeoTIFF tags lie higher). Tags are sorted, so
// these come last: the first directory must lie within first_bytes.
bool looks_like_jpk_image(std::span<const std::uint8_t> first_bytes) {
    const std::optional<bool> big = tiff_big_endian(first_bytes);
    if (!big) return false;
    ByteCursor in(first_bytes, *big);
    in.seek(4);
    in.seek(in.u32());
    const std::uint16_t count = in.u16();
    int jpk_tags = 0;
    for (std::uint16_t i = 0; i < count && !in.failed(); ++i) {
        const std::uint16_t tag = in.u16();
        // Skips the type, count and value field, the remaining 10 of each entry's 12 bytes.
        in.skip(10);
        if (!in.failed() && tag >= first_private_tag && tag < 0x8100) ++jpk_tags;
    }
    // At least two such tags are needed.
    return jpk_tags >= 2;
}

// A ZIP whose first member is one of JPK's: its header.properties, the
// shared header or the folder of segments (JPK writes that first); any
// other archive is none.
bool looks_like_jpk_force(std::span<const std::uint8_t> first_bytes) {
    ByteCursor in(first_bytes);
    // The ZIP local file header's signature, then the name's length at byte 26, the extra field's
    // length at 28 and the name from byte 30.
    if (in.u32() != 0x04034b50u) return false;
    in.seek(26);
    const std::uint16_t name_length = in.u16();
    in.skip(2);  // the extra field's length
    const std::string name = in.fixed_string(name_length);
    // Only these three names match; a read that ran past first_bytes gives false.
    return !in.failed() &&
           (name == "header.properties" || name == "shared-data/header.properties" || name == "segments/");
}

}  // namespace dozaru
