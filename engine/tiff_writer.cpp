#include "tiff_writer.h"

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <random>

namespace dozaru {
namespace {

// A new file beside the target, so that a failed write never touches an
// earlier file of the target's name. The name keeps the target's name as its
// start, so a folder scan that skips ".TIF" names skips it too.
int create_temporary(const std::string& target, std::string& temporary) {
    static std::minstd_rand generator(static_cast<unsigned>(std::random_device{}()) ^ static_cast<unsigned>(getpid()));
    std::string base = target;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".part-%08x", static_cast<unsigned>(generator()));
        temporary = base + suffix;
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        // A target name near the longest a folder allows leaves no room for
        // the suffix: a short hidden name in the same folder, still with ".TIF".
        if (fd < 0 && errno == ENAMETOOLONG && base == target) {
            base = target.substr(0, target.rfind('/') + 1) + ".TIF";
            continue;
        }
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

int tiff_write(const std::string& file_name, const ImageDesc& image, int compress) {
    if (image.bytes_per_pixel != 3) {
        std::fprintf(stderr, "tiff_write: can't write %d byte per pixel Pic\n", image.bytes_per_pixel);
        return 0;
    }

    std::string temporary;
    const int fd = create_temporary(file_name, temporary);
    if (fd < 0) {
        TIFFError(file_name.c_str(), "Cannot open: %s", std::strerror(errno));
        return 0;
    }
    TIFF* tif = TIFFFdOpen(fd, file_name.c_str(), "w");
    if (tif == nullptr) {
        close(fd);
        unlink(temporary.c_str());
        return 0;
    }

    const auto width = static_cast<std::uint32_t>(image.width);
    const auto height = static_cast<std::uint32_t>(image.height);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compress ? COMPRESSION_LZW : COMPRESSION_NONE);
    // The library takes the predictor only once LZW is selected.
    if (compress) TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);

    bool written = false;
    const std::int64_t row_bytes = std::int64_t{image.width} * 3;
    if (TIFFScanlineSize(tif) != row_bytes) {
        std::fprintf(stderr, "TIFF: Mismatch with library's expected scanline size!\n");
    } else {
        // The library's own default, asked for with -1: as many rows as fit in 8 KiB.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, static_cast<std::uint32_t>(-1)));
        // The predictor works on the row in place: the caller's pixels are
        // only ever copied, never handed to the library.
        std::unique_ptr<std::uint8_t[]> scanline(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(row_bytes)]);
        if (!scanline) {
            std::fprintf(stderr, "TIFF: Can't allocate scanline buffer!\n");
        } else {
            written = true;
            for (std::uint32_t row = 0; row < height; ++row) {
                std::memcpy(scanline.get(), image.pixels + row * row_bytes, static_cast<std::size_t>(row_bytes));
                // The library reports the cause; the rest would fail alike.
                if (TIFFWriteScanline(tif, scanline.get(), row, 0) < 0) {
                    written = false;
                    break;
                }
            }
            if (written && !TIFFFlush(tif)) written = false;
        }
    }
    TIFFClose(tif);

    if (written && std::rename(temporary.c_str(), file_name.c_str()) != 0) {
        TIFFError(file_name.c_str(), "Cannot replace: %s", std::strerror(errno));
        written = false;
    }
    if (!written) unlink(temporary.c_str());
    return written ? 1 : 0;
}

}  // namespace dozaru
