// Reads a PNG back into RGB bytes, with the distribution's libspng.
#pragma once

#include <spng.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dozaru::test {

struct Decoded {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    std::optional<spng_phys> density;
    const std::uint8_t* at(std::int64_t x, std::int64_t y) const {
        return rgb.data() + (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3;
    }
};

inline Decoded decode_png(const std::string& bytes) {
    Decoded image;
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> png(spng_ctx_new(0), spng_ctx_free);
    spng_set_png_buffer(png.get(), bytes.data(), bytes.size());
    spng_ihdr header{};
    if (spng_get_ihdr(png.get(), &header) != 0) return image;
    spng_phys density{};
    if (spng_get_phys(png.get(), &density) == 0) image.density = density;
    std::size_t size = 0;
    spng_decoded_image_size(png.get(), SPNG_FMT_RGB8, &size);
    image.rgb.resize(size);
    if (spng_decode_image(png.get(), image.rgb.data(), size, SPNG_FMT_RGB8, 0) != 0) return Decoded{};
    image.width = header.width;
    image.height = header.height;
    return image;
}

}  // namespace dozaru::test
