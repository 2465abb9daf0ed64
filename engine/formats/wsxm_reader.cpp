// WSxM images (.stp, .top ...): three lines, the third giving the header's
// size in bytes; sections of "Label: value" lines in Latin-1 up to
// "[Header end]"; then the samples, little-endian, from the header's size on.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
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

// Views into the file's bytes, valid only while those bytes live; kept in header order with the
// section each line fell under.
struct Entry {
    std::string_view section, label, value;
};

// "500 nm" as its number and unit; none when it does not start with a number.
struct Amount {
    double value = 0.0;
    ParsedUnit unit;
    // "500 nm" gives 500 × 10^-9 = 5e-7.
    double in_base() const { return value * power_of_ten(unit.power10); }
};

// The first word must be a finite decimal. The unit is everything from the second word to the end,
// trimmed, so "13.6 nm/V" gives 13.6 with unit "m/V" and power10 -9.
std::optional<Amount> amount_of(std::string_view text) {
    const std::vector<std::string_view> words = split_words(text);
    Amount amount;
    if (words.empty() || !read_whole_decimal(words[0], amount.value) || !std::isfinite(amount.value))
        return std::nullopt;
    // With a single word the unit starts at the end of the text and comes out empty.
    const std::size_t unit_start = words.size() > 1 ? static_cast<std::size_t>(words[1].data() - text.data()) : text.size();
    const std::string_view unit = trimmed(text.substr(unit_start));
    // Arbitrary units have none.
    if (unit != "a.u.") amount.unit = parse_unit(unit);
    return amount;
}

enum class SampleType { int16, int32, float32, float64 };

// Steps run in a fixed order: header size, section lines, image size, sample type, sample count
// against the bytes left, then values, scaling and metadata. Every refusal comes before any sample
// is read.
ModelResult read_wsxm_bytes(std::span<const std::uint8_t> bytes) {
    const auto refuse = [](std::string reason) { return FormatRefusal{ScanFormat::wsxm, std::move(reason)}; };
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    constexpr std::string_view size_label = "Image header size:";
    // Only the first 512 bytes are searched; substr clamps this on shorter files.
    const std::size_t size_at = all.substr(0, 512).find(size_label);
    if (size_at == std::string_view::npos) return refuse("no \"Image header size\" line");
    // Without a newline, find gives npos, which clamps size_end to the file's end; parsing then
    // starts past the header and ends in the refusal for a missing [Header end].
    const std::size_t size_end = std::min(all.find('\n', size_at), all.size());
    const std::string_view size_text = trimmed(all.substr(size_at + size_label.size(), size_end - size_at - size_label.size()));
    const std::optional<std::int64_t> header_size = read_integer64(size_text);
    // The whole-integer check rejects trailing text. A positive size no larger than the file keeps
    // the header view and the later seek inside the bytes.
    if (!header_size || !is_whole_integer(size_text) || *header_size <= 0 ||
        static_cast<std::uint64_t>(*header_size) > bytes.size())
        return refuse("a header size of " + utf8_from_8bit(size_text) + " bytes in a file of " +
                      std::to_string(bytes.size()));

    std::vector<Entry> entries;
    std::string_view section;
    bool ended = false;
    const std::string_view header = all.substr(0, static_cast<std::size_t>(*header_size));
    // Parsing starts on the line after the size line; nothing beyond header_size bytes is read as
    // text.
    std::size_t pos = size_end + 1;
    while (pos < header.size() && !ended) {
        std::size_t end = header.find('\n', pos);
        if (end == std::string_view::npos) end = header.size();
        const std::string_view line = trimmed(header.substr(pos, end - pos));
        pos = end + 1;
        // A bracketed line opens a section, and "[Header end]" stops the loop.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            ended = section == "Header end";
            continue;
        }
        const std::size_t colon = line.find(':');
        // Lines before any section or without a colon are skipped. The first colon splits, so
        // values such as "14:12:26" keep theirs.
        if (section.empty() || colon == std::string_view::npos) continue;
        entries.push_back({section, trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1))});
    }
    if (!ended) return refuse("the header has no [Header end] line");
    // Returns the first match in header order; later duplicates appear only in the metadata.
    const auto value_of = [&](std::string_view section_name, std::string_view label) -> std::optional<std::string_view> {
        for (const Entry& entry : entries)
            if (entry.section == section_name && entry.label == label) return entry.value;
        return std::nullopt;
    };

    const std::string_view columns_text = value_of("General Info", "Number of columns").value_or("");
    const std::string_view rows_text = value_of("General Info", "Number of rows").value_or("");
    const std::optional<std::int64_t> columns = read_integer64(columns_text), rows = read_integer64(rows_text);
    if (!columns || !rows || *columns <= 0 || *rows <= 0 || *columns > std::numeric_limits<std::uint32_t>::max() ||
        *rows > std::numeric_limits<std::uint32_t>::max())
        return refuse("a size of " + utf8_from_8bit(columns_text) + " x " + utf8_from_8bit(rows_text) + " samples");

    // Files without the line are of the first version: 16-bit samples.
    const std::string_view type_text = value_of("General Info", "Image Data Type").value_or("short");
    SampleType type;
    std::size_t sample_size;
    // Without an "Image Data Type" line, the "short" default gives 16-bit samples.
    if (type_text == "short") type = SampleType::int16, sample_size = 2;
    else if (type_text == "integer" || type_text == "int") type = SampleType::int32, sample_size = 4;
    else if (type_text == "float") type = SampleType::float32, sample_size = 4;
    else if (type_text == "double") type = SampleType::float64, sample_size = 8;
    else return refuse("unsupported data type \"" + utf8_from_8bit(type_text) + "\"");

    // Both sides are below 2^32, so their product fits in 64 bits unsigned.
    const std::uint64_t count = static_cast<std::uint64_t>(*columns) * static_cast<std::uint64_t>(*rows);
    // Counts whole samples after the header, ignoring a partial tail. A 10000-byte file with a
    // 2000-byte header of shorts holds 4000, so a 64 × 64 image (4096) is refused.
    const std::uint64_t have = (bytes.size() - static_cast<std::size_t>(*header_size)) / sample_size;
    if (count > have)
        return refuse("the data hold " + std::to_string(have) + " of the " + std::to_string(count) +
                      " samples the header lists");

    ModelImage image;
    image.width = static_cast<std::uint32_t>(*columns);
    image.height = static_cast<std::uint32_t>(*rows);
    image.channel = utf8_from_8bit(value_of("General Info", "Acquisition channel").value_or(""));
    const std::optional<Amount> x_amplitude = amount_of(value_of("Control", "X Amplitude").value_or(""));
    const std::optional<Amount> y_amplitude = amount_of(value_of("Control", "Y Amplitude").value_or(""));
    // A missing or non-positive X amplitude leaves width 0 and xy_unit "m".
    if (x_amplitude && x_amplitude->value > 0) {
        image.real_width = x_amplitude->in_base();
        image.xy_unit = x_amplitude->unit.unit;
    }
    // The Y side falls back to the X side, giving a square image; both stay 0 when neither
    // amplitude is usable.
    image.real_height = y_amplitude && y_amplitude->value > 0 ? y_amplitude->in_base() : image.real_width;

    // The count check above guarantees enough bytes after the header for every read below.
    image.values.resize(static_cast<std::size_t>(count));
    ByteCursor in(bytes);
    in.seek(static_cast<std::uint64_t>(*header_size));
    // Gwyddion shows the first stored sample at the bottom right: the
    // stored array turned by 180 degrees.
    double low = std::numeric_limits<double>::infinity(), high = -low;
    // Filling from the last index down reverses the stored order: with 3 × 2 samples, stored s0 …
    // s5 land at indices 5 … 0.
    for (std::size_t k = image.values.size(); k-- > 0;) {
        double value = 0.0;
        switch (type) {
        case SampleType::int16: value = in.i16(); break;
        case SampleType::int32: value = in.i32(); break;
        case SampleType::float32: value = in.f32(); break;
        case SampleType::float64: value = in.f64(); break;
        }
        image.values[k] = value;
        // NaNs are counted and kept out of the low/high range used by the Z-amplitude fallback;
        // integer samples are never NaN.
        if (std::isnan(value)) ++image.missing;
        else low = std::min(low, value), high = std::max(high, value);
    }

    // Floating-point samples are in the unit of the Z amplitude. Integer
    // ones are counts of the DSP's range through the channel's conversion
    // factor (13.6 nm/V over 20 V in 65536 steps); without those, the Z
    // amplitude spans the samples' range.
    const std::optional<Amount> z_amplitude = amount_of(value_of("General Info", "Z Amplitude").value_or(""));
    double scale = 1.0;
    // Float samples keep their numbers and take only the Z amplitude's prefix and unit. Without a
    // Z amplitude they stay raw with an empty unit.
    if (type == SampleType::float32 || type == SampleType::float64) {
        if (z_amplitude) {
            image.unit = z_amplitude->unit.unit;
            scale = power_of_ten(z_amplitude->unit.power10);
        }
    } else {
        const std::optional<Amount> factor = amount_of(value_of("General Info", "Conversion Factor 00").value_or(""));
        const std::optional<Amount> range = amount_of(value_of("Miscellaneous", "DSP voltage range").value_or(""));
        const double steps = type == SampleType::int16 ? 65536.0 : 4294967296.0;
        if (factor && range && factor->value != 0 && range->value > 0) {
            // The factor is per volt, mostly written without it ("13.6 nm").
            image.unit = factor->unit.unit;
            // "nm/V" written in full parses as "m/V"; taking off "/V" leaves "m".
            if (image.unit.ends_with("/V")) image.unit.resize(image.unit.size() - 2);
            // "13.6 nm" and "20 V" over 65536 steps: 1.36e-8 × 20 / 65536 ≈ 4.15e-12 m per count.
            scale = factor->in_base() * range->in_base() / steps;
        } else if (z_amplitude && z_amplitude->value > 0 && high > low) {
            image.unit = z_amplitude->unit.unit;
            scale = z_amplitude->in_base() / (high - low);
        }
    }
    if (scale != 1.0)
        for (double& value : image.values) value *= scale;

    ScanModel model;
    model.format = ScanFormat::wsxm;
    // Keys are written "Section::Label", and every part is converted from 8-bit text to UTF-8 in
    // header order.
    for (const Entry& entry : entries)
        model.metadata.emplace_back(utf8_from_8bit(entry.section) + "::" + utf8_from_8bit(entry.label),
                                    utf8_from_8bit(entry.value));
    if (const std::optional<std::string_view> angle = value_of("Control", "Angle")) {
        double degrees = 0.0;
        // Only the first word counts, so "30 degrees" gives 30.
        if (read_whole_decimal(split_words(*angle).empty() ? "" : split_words(*angle)[0], degrees) && std::isfinite(degrees))
            model.scan_angle = degrees;
    }
    // "18/06/2021, 14:12:26.398": day first.
    if (const std::optional<std::string_view> when = value_of("General Info", "Acquisition time")) {
        int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
        const std::string text(*when);
        // All six fields must parse and fall in range; the fraction of a second is ignored.
        // "18/06/2021, 14:12:26.398" becomes "2021-06-18T14:12:26".
        if (std::sscanf(text.c_str(), "%2d/%2d/%4d, %2d:%2d:%2d", &day, &month, &year, &hour, &minute, &second) == 6 &&
            day >= 1 && day <= 31 && month >= 1 && month <= 12 && year >= 1000 && hour >= 0 && hour <= 23 &&
            minute >= 0 && minute <= 59 && second >= 0 && second <= 60)
            model.acquired = format_c("%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
    }
    model.images.push_back(std::move(image));
    return model;
}

}  // namespace

// Only std::bad_alloc is turned into a refusal; any other exception passes to the caller.
ModelResult read_wsxm(std::span<const std::uint8_t> bytes) {
    try {
        return read_wsxm_bytes(bytes);
    } catch (const std::bad_alloc&) {
        return FormatRefusal{ScanFormat::wsxm, "not enough memory to read it"};
    }
}

}  // namespace dozaru
