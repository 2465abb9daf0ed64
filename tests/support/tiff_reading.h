// Reads a TIFF back as the tests look at it: its tags and its pixels. Free
// of GoogleTest and of the engine, so that the window's tests use it too.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dozaru::test {

// What a written file carries: its tags and its pixels, RGB bytes or, for a
// heights file, 32-bit floats.
struct TiffImage {
    bool opened = false;
    std::uint32_t width = 0, height = 0, rows_per_strip = 0;
    std::uint16_t compression = 0, predictor = 0, orientation = 0, photometric = 0, planar = 0;
    std::uint16_t samples_per_pixel = 0, bits_per_sample = 0, sample_format = 0, resolution_unit = 0;
    bool has_predictor = false, has_resolution = false;
    float x_resolution = 0, y_resolution = 0;
    std::optional<std::string> description, software;
    std::vector<std::uint8_t> pixels;  // rows top first, RGB
    std::vector<float> values;         // float files only, rows top first

    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return pixels.data() + (y * width + x) * 3; }
    float value_at(std::uint32_t x, std::uint32_t y) const { return values[std::size_t{y} * width + x]; }
};

inline std::optional<std::string> text_tag(TIFF* tif, ttag_t tag) {
    const char* text = nullptr;
    if (TIFFGetField(tif, tag, &text) != 1 || text == nullptr) return std::nullopt;
    return std::string(text);
}

inline TiffImage read_tiff(const std::string& path) {
    TiffImage image;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return image;
    image.opened = true;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &image.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &image.height);
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &image.rows_per_strip);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &image.compression);
    image.has_predictor = TIFFGetField(tif, TIFFTAG_PREDICTOR, &image.predictor) == 1;
    TIFFGetField(tif, TIFFTAG_ORIENTATION, &image.orientation);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &image.photometric);
    TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &image.planar);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &image.samples_per_pixel);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &image.bits_per_sample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &image.sample_format);
    image.has_resolution = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &image.x_resolution) == 1;
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &image.y_resolution);
    TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &image.resolution_unit);
    image.description = text_tag(tif, TIFFTAG_IMAGEDESCRIPTION);
    image.software = text_tag(tif, TIFFTAG_SOFTWARE);
    const bool floats = image.sample_format == SAMPLEFORMAT_IEEEFP && image.bits_per_sample == 32;
    if (floats)
        image.values.resize(std::size_t{image.width} * image.height);
    else
        image.pixels.resize(std::size_t{image.width} * image.height * 3);
    // A row larger than the buffer's (16-bit RGB, say) would be written past
    // its end: such a file is not one these tests read.
    const std::size_t row_bytes = floats ? std::size_t{image.width} * sizeof(float) : std::size_t{image.width} * 3;
    if (TIFFScanlineSize64(tif) > row_bytes) {
        TIFFClose(tif);
        image.opened = false;
        return image;
    }
    for (std::uint32_t row = 0; row < image.height; ++row) {
        void* out = floats ? static_cast<void*>(image.values.data() + std::size_t{row} * image.width)
                           : static_cast<void*>(image.pixels.data() + std::size_t{row} * image.width * 3);
        if (TIFFReadScanline(tif, out, row, 0) < 0) {
            image.opened = false;
            break;
        }
    }
    TIFFClose(tif);
    return image;
}

}  // namespace dozaru::test
