#include "heights_writer.h"

#include <tiffio.h>

#include <cstring>

namespace dozaru {

TiffWrite write_heights(const std::string& file_name, const HeightsImage& heights, int compress,
                        const OutputTags& tags) {
    if (heights.width <= 0 || heights.height <= 0 || heights.values == nullptr)
        return TiffWrite{false, "no heights to write"};
    // One grey channel of 32-bit floats; without a predictor, which not every
    // reader of float samples knows.
    const PixelLayout floats{1, 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_MINISBLACK, false};
    const auto width = static_cast<std::size_t>(heights.width);
    const float* values = heights.values;
    const RowSource rows = [values, width](std::uint32_t row, std::uint8_t* out) {
        std::memcpy(out, values + row * width, width * sizeof(float));
    };
    return tiff_write_rows(file_name, floats, static_cast<std::uint32_t>(heights.width),
                           static_cast<std::uint32_t>(heights.height), compress, 1, rows, &tags);
}

}  // namespace dozaru
