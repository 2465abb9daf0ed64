#include "outputs/gray16_png.h"

#include <spng.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "base/numbers.h"
#include "base/text_encoding.h"

namespace dozaru {
namespace {

constexpr std::uint32_t largest_side = 0x7FFFFFFF;  // PNG's limit

// The shortest text that reads back as the same double, with a point
// whatever the locale: what Gwyddion's g_ascii_strtod and sCAL both read.
std::string number_text(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

struct Prefix {
    std::string_view text;
    int power10;
};

constexpr Prefix prefixes[] = {
    {"p", -12}, {"n", -9}, {"u", -6}, {"~", -6}, {"\xC2\xB5", -6}, {"m", -3}, {"k", 3}, {"M", 6}, {"G", 9},
};

// Powers of ten up to 10^22 are exact doubles.
double exact_power_of_ten(int power) {
    double value = 1.0;
    for (int i = 0; i < power; ++i) value *= 10.0;
    return value;
}

const SiUnit nanometres{"m", -9};

constexpr std::string_view base_units[] = {"V", "A", "N", "Hz", "s", "W", "m"};

bool is_ascii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Where libspng's encoder sends its bytes: the temporary of an OutputFile.
// The encoder hands over a few kilobytes at a time; they are gathered so
// that the system is called a few times per file, not once per piece.
struct Sink {
    static constexpr std::size_t gathered = 256 * 1024;
    int fd = -1;
    std::string pending;
    std::string reason;

    bool flush() {
        const bool written = write_all(fd, pending, reason);
        pending.clear();
        return written;
    }
};

int write_to_sink(spng_ctx*, void* user, void* data, std::size_t length) {
    auto* sink = static_cast<Sink*>(user);
    sink->pending.append(static_cast<const char*>(data), length);
    if (sink->pending.size() >= Sink::gathered && !sink->flush()) return SPNG_IO_ERROR;
    return 0;
}

struct ContextDeleter {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

// A text chunk's key and value, kept alive while the encoder runs. Values
// outside ASCII go in an iTXt chunk, which holds UTF-8; tEXt holds Latin-1.
struct TextChunk {
    std::string key, value;
};

// Value -> stored level: linear from low (0) to high (65535), rounded to
// the nearest and clamped; NaN fails the lower bound and is stored as 0, as is
// everything when the range is empty.
struct LevelMap {
    double low = 0.0, scale = 0.0;
    LevelMap(double low_end, double high_end) : low(low_end) {
        if (high_end != low_end && std::isfinite(low_end) && std::isfinite(high_end))
            scale = 65535.0 / (high_end - low_end);
    }
    // Without branches, since neighbouring values fall either side of a
    // bound at random; the rounding half is added before the bounds.
    std::uint16_t operator()(double value) const {
        const double level = std::min(std::max(0.0, (value - low) * scale + 0.5), 65535.0);
        return static_cast<std::uint16_t>(static_cast<std::int32_t>(level));
    }
};

FileWrite failed(std::string reason) { return FileWrite{false, std::move(reason)}; }

FileWrite library_failure(int error) { return failed(std::string("PNG: ") + spng_strerror(error)); }

FileWrite encode(const std::string& file_name, const Gray16Image& image, const ValueRowSource& rows) {
    if (image.width == 0 || image.height == 0 || image.width > largest_side || image.height > largest_side)
        return failed("no image to write");
    if (!std::isfinite(image.low) || !std::isfinite(image.high)) return failed("the colour scale has no finite ends");
    if (image.pixel && !(image.pixel->width > 0.0 && image.pixel->height > 0.0 && std::isfinite(image.pixel->width) &&
                         std::isfinite(image.pixel->height)))
        return failed("the pixel size is not a positive number");

    const SiUnit z = base_si_unit(image.value_unit);
    // Without a known scan size the image measures one unit a pixel, so
    // that a reader still finds every key and imports it without asking.
    const double x_real = image.pixel ? in_base_unit(image.pixel->width * image.width, nanometres) : image.width;
    const double y_real = image.pixel ? in_base_unit(image.pixel->height * image.height, nanometres) : image.height;
    const std::vector<TextChunk> texts = {
        {"Software", software_name()},
        {"Gwy::XReal", number_text(x_real)},
        {"Gwy::YReal", number_text(y_real)},
        {"Gwy::XOffset", "0"},
        {"Gwy::YOffset", "0"},
        {"Gwy::ZMin", number_text(in_base_unit(image.low, z))},
        {"Gwy::ZMax", number_text(in_base_unit(image.high, z))},
        {"Gwy::XYUnit", image.pixel ? "m" : ""},
        {"Gwy::ZUnit", utf8_from_8bit(z.unit)},
        // Header text comes in any 8-bit form; iTXt below must hold UTF-8.
        {"Gwy::Title", image.title.empty() ? std::string("Data") : utf8_from_8bit(image.title)},
    };
    char empty[1] = "";
    std::vector<spng_text> chunks;
    for (const TextChunk& text : texts) {
        // No unit is no key: PNG text cannot be empty, and Gwyddion takes a
        // missing unit as none.
        if (text.value.empty()) continue;
        spng_text& chunk = chunks.emplace_back();
        std::memset(&chunk, 0, sizeof chunk);
        std::memcpy(chunk.keyword, text.key.data(), text.key.size());
        chunk.type = is_ascii(text.value) ? SPNG_TEXT : SPNG_ITXT;
        chunk.length = text.value.size();
        chunk.text = const_cast<char*>(text.value.c_str());
        chunk.language_tag = empty;
        chunk.translated_keyword = empty;
    }

    // libspng 0.7 has no call for sCAL, so the chunk goes in as one it
    // passes through: unit 1 (metre), then the width and the height of one
    // pixel as decimal texts, separated by a zero byte. The library frames
    // and checksums it.
    std::string scale;
    spng_unknown_chunk scale_chunk{};
    if (image.pixel) {
        scale = std::string(1, '\x01') + number_text(in_base_unit(image.pixel->width, nanometres)) + '\0' +
                number_text(in_base_unit(image.pixel->height, nanometres));
        std::memcpy(scale_chunk.type, "sCAL", 4);
        scale_chunk.length = scale.size();
        scale_chunk.data = scale.data();
        scale_chunk.location = SPNG_AFTER_IHDR;
    }

    OutputFile file;
    Sink sink;
    if (!file.open(file_name, sink.reason)) return failed(sink.reason);
    sink.fd = file.descriptor();
    sink.pending.reserve(Sink::gathered + 64 * 1024);

    const std::unique_ptr<spng_ctx, ContextDeleter> context(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!context) return failed("Not enough memory");
    spng_ctx* ctx = context.get();
    spng_ihdr header{};
    header.width = image.width;
    header.height = image.height;
    header.bit_depth = 16;
    header.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
    int error = spng_set_png_stream(ctx, write_to_sink, &sink);
    if (error == 0) error = spng_set_ihdr(ctx, &header);
    if (error == 0) error = spng_set_text(ctx, chunks.data(), static_cast<std::uint32_t>(chunks.size()));
    if (error == 0 && image.pixel) error = spng_set_unknown_chunks(ctx, &scale_chunk, 1);
    // Deflating 16-bit heights costs tens of times what writing a picture
    // does, so only when asked, and then at the fastest level; row filters
    // (PNG's predictors) cost more time than they save bytes on such data.
    if (error == 0) error = spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, image.compress ? 1 : 0);
    if (error == 0) error = spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
    if (error == 0)
        error = spng_encode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    if (error != 0) return sink.reason.empty() ? library_failure(error) : failed(sink.reason);

    std::vector<double> values(image.width);
    // libspng takes 16-bit samples in the machine's byte order and stores
    // them most significant byte first, as PNG wants.
    std::vector<std::uint16_t> row(image.width);
    const LevelMap level(image.low, image.high);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        rows(y, values.data());
        for (std::uint32_t x = 0; x < image.width; ++x) row[x] = level(values[x]);
        error = spng_encode_row(ctx, row.data(), row.size() * sizeof row[0]);
        if (error == SPNG_EOI && y + 1 == image.height) error = 0;
        if (error != 0) return sink.reason.empty() ? library_failure(error) : failed(sink.reason);
    }

    if (!sink.flush()) return failed(sink.reason);
    FileWrite result;
    result.written = file.commit(result.reason);
    return result;
}

}  // namespace

std::uint16_t gray16_level(double value, double low, double high) { return LevelMap(low, high)(value); }

SiUnit base_si_unit(std::string_view unit) {
    if (unit.empty()) return {};
    // Length units as instruments write them, "~m" and the 8-bit micro sign included.
    if (const std::optional<double> per_unit = nanometres_per(unit))
        return {"m", static_cast<int>(std::lround(std::log10(*per_unit))) - 9};
    if (unit == "\xC2\xB0" || unit == "\xB0" || unit == "deg") return {"deg", 0};
    for (const std::string_view base : base_units) {
        if (unit == base) return {std::string(base), 0};
        for (const Prefix& prefix : prefixes)
            if (unit.size() == prefix.text.size() + base.size() && unit.starts_with(prefix.text) &&
                unit.ends_with(base))
                return {std::string(base), prefix.power10};
    }
    return {std::string(unit), 0};
}

double in_base_unit(double value, const SiUnit& si) {
    return si.power10 < 0 ? value / exact_power_of_ten(-si.power10) : value * exact_power_of_ten(si.power10);
}

FileWrite write_gray16_png(const std::string& file_name, const Gray16Image& image, const ValueRowSource& rows) {
    try {
        return encode(file_name, image, rows);
    } catch (const std::bad_alloc&) {
        return failed("Not enough memory");
    } catch (const std::exception& error) {
        return failed(error.what());
    }
}

}  // namespace dozaru
