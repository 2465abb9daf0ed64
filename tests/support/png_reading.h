// Reads a PNG back with the distribution's libspng: as RGB bytes (pictures,
// figures) or as stored (16-bit grey levels), with its text keys and chunks.
#pragma once

#include <spng.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dozaru::test {

struct Decoded {
    bool decoded = false;
    spng_ihdr header{};
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;      // as RGB, 8 bits a channel
    std::vector<std::uint16_t> levels;  // as stored, 16-bit grey, first row first
    std::optional<spng_phys> density;
    std::map<std::string, std::string> texts;
    std::map<std::string, int> text_types;
    std::optional<std::string> scal;  // the sCAL chunk's data

    const std::uint8_t* at(std::int64_t x, std::int64_t y) const {
        return rgb.data() + (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3;
    }
    std::uint16_t level(std::uint32_t x, std::uint32_t y) const { return levels[std::size_t{y} * width + x]; }
    double number(const std::string& key) const { return std::strtod(texts.at(key).c_str(), nullptr); }
};

enum class PngAs { rgb, stored };

inline Decoded decode_png(const std::string& bytes, PngAs as = PngAs::rgb) {
    Decoded image;
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> png(spng_ctx_new(0), spng_ctx_free);
    spng_ctx* ctx = png.get();
    spng_set_option(ctx, SPNG_KEEP_UNKNOWN_CHUNKS, 1);
    spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    if (spng_get_ihdr(ctx, &image.header) != 0) return Decoded{};
    spng_phys density{};
    if (spng_get_phys(ctx, &density) == 0) image.density = density;
    const int format = as == PngAs::rgb ? SPNG_FMT_RGB8 : SPNG_FMT_RAW;
    std::size_t size = 0;
    if (spng_decoded_image_size(ctx, format, &size) != 0) return Decoded{};
    std::vector<std::uint8_t> pixels(size);
    if (spng_decode_image(ctx, pixels.data(), size, format, 0) != 0) return Decoded{};
    image.decoded = true;
    image.width = image.header.width;
    image.height = image.header.height;
    if (as == PngAs::rgb) {
        image.rgb = std::move(pixels);
    } else {
        // 16-bit samples are stored most significant byte first.
        for (std::size_t i = 0; i + 1 < pixels.size(); i += 2)
            image.levels.push_back(static_cast<std::uint16_t>(pixels[i] << 8 | pixels[i + 1]));
    }
    std::uint32_t count = 0;
    if (spng_get_text(ctx, nullptr, &count) == 0 && count > 0) {
        std::vector<spng_text> texts(count);
        spng_get_text(ctx, texts.data(), &count);
        for (const spng_text& text : texts) {
            image.texts[text.keyword] = std::string(text.text, text.length);
            image.text_types[text.keyword] = text.type;
        }
    }
    count = 0;
    if (spng_get_unknown_chunks(ctx, nullptr, &count) == 0 && count > 0) {
        std::vector<spng_unknown_chunk> chunks(count);
        spng_get_unknown_chunks(ctx, chunks.data(), &count);
        for (const spng_unknown_chunk& chunk : chunks)
            if (std::memcmp(chunk.type, "sCAL", 4) == 0)
                image.scal = std::string(static_cast<const char*>(chunk.data), chunk.length);
    }
    return image;
}

}  // namespace dozaru::test
