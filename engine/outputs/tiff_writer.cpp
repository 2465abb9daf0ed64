#include "outputs/tiff_writer.h"

#include "scan/calibration.h"
#include "outputs/output_file.h"
#include "outputs/tiff_diagnosis.h"
#include "base/parallel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace dozaru {
namespace {

// The tags every file of a layout carries, the same for the file and for
// the in-memory files its strips are encoded in.
void set_picture_tags(TIFF* tif, const PixelLayout& layout, std::uint32_t width, std::uint32_t height,
                      int compress) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples_per_pixel);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits_per_sample);
    // Unsigned integers are TIFF's default: their files carry no such tag.
    if (layout.sample_format != SAMPLEFORMAT_UINT) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, layout.sample_format);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compress ? COMPRESSION_LZW : COMPRESSION_NONE);
    // The library takes the predictor only once LZW is selected.
    if (compress && layout.predictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
}

// A TIFF file in memory, for libtiff to encode strips into.
struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    std::uint64_t position = 0;
};

tmsize_t memory_read(thandle_t, void*, tmsize_t) { return 0; }

tmsize_t memory_write(thandle_t handle, void* data, tmsize_t size) {
    auto& file = *static_cast<MemoryFile*>(handle);
    if (size < 0) return -1;
    const std::uint64_t end = file.position + static_cast<std::uint64_t>(size);
    try {
        if (file.bytes.size() < end) file.bytes.resize(end);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
    }
    std::memcpy(file.bytes.data() + file.position, data, static_cast<std::size_t>(size));
    file.position = end;
    return size;
}

toff_t memory_seek(thandle_t handle, toff_t offset, int whence) {
    auto& file = *static_cast<MemoryFile*>(handle);
    if (whence == SEEK_SET)
        file.position = offset;
    else if (whence == SEEK_CUR)
        file.position += offset;
    else
        file.position = file.bytes.size() + offset;
    return file.position;
}

int memory_close(thandle_t) { return 0; }
toff_t memory_size(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
int memory_map(thandle_t, void**, toff_t*) { return 0; }
void memory_unmap(thandle_t, void*, toff_t) {}

struct Picture {
    const PixelLayout& layout;
    std::uint32_t width, height;
    int compress;
    const RowSource& rows;
};

// Encodes strips [first, last) of the picture the way the file would encode
// them, and keeps each one's bytes.
WriteResult encode_strips(const Picture& picture, std::uint32_t rows_per_strip, std::uint32_t first,
                          std::uint32_t last, std::vector<std::vector<std::uint8_t>>& strips, std::uint32_t strip_base) {
    MemoryFile memory;
    TiffDiagnosis diagnosis;
    TIFFOpenOptions* options = diagnosing_options(diagnosis);
    if (options == nullptr) return write_failure(WriteKind::out_of_memory);
    TIFF* tif = TIFFClientOpenExt("strips", "w", &memory, memory_read, memory_write, memory_seek, memory_close,
                                  memory_size, memory_map, memory_unmap, options);
    TIFFOpenOptionsFree(options);
    if (tif == nullptr) return failure_of(diagnosis, "the strips could not be encoded");
    set_picture_tags(tif, picture.layout, picture.width, picture.height, picture.compress);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
    const std::size_t row_bytes = std::size_t{picture.width} * picture.layout.bytes_per_pixel();
    std::vector<std::uint8_t> buffer;
    WriteResult result;
    try {
        buffer.resize(row_bytes * rows_per_strip);
    } catch (const std::bad_alloc&) {
        result = write_failure(WriteKind::out_of_memory);
    }
    for (std::uint32_t strip = first; strip < last && result; ++strip) {
        const std::uint32_t row = strip * rows_per_strip;
        const std::uint32_t rows = std::min(rows_per_strip, picture.height - row);
        // The predictor works in place: the rows are always a copy.
        for (std::uint32_t r = 0; r < rows && result; ++r)
            if (!picture.rows(row + r, buffer.data() + r * row_bytes)) result = write_failure(WriteKind::rows_failed);
        if (!result) break;
        const std::uint64_t before = memory.bytes.size();
        if (TIFFWriteEncodedStrip(tif, strip, buffer.data(), static_cast<tmsize_t>(rows * row_bytes)) < 0) {
            result = failure_of(diagnosis, "the strips could not be encoded");
            break;
        }
        // Each strip is appended at the end of the memory file.
        strips[strip - strip_base].assign(memory.bytes.begin() + static_cast<std::ptrdiff_t>(before),
                                          memory.bytes.end());
        memory.bytes.resize(before);
        memory.position = before;
    }
    TIFFCleanup(tif);
    return result;
}

// Writes the rows through libtiff, one scanline after the other. An empty
// result when the library failed: its diagnosis says why.
WriteResult write_rows(TIFF* tif, const Picture& picture, bool& library_failed) {
    std::unique_ptr<std::uint8_t[]> scanline(
        new (std::nothrow) std::uint8_t[std::size_t{picture.width} * picture.layout.bytes_per_pixel()]);
    if (!scanline) return write_failure(WriteKind::out_of_memory);
    for (std::uint32_t row = 0; row < picture.height; ++row) {
        // The predictor works on the row in place: it is always a copy.
        if (!picture.rows(row, scanline.get())) return write_failure(WriteKind::rows_failed);
        // The first failure has the cause; the rest would fail alike.
        if (TIFFWriteScanline(tif, scanline.get(), row, 0) < 0) {
            library_failed = true;
            return {};
        }
    }
    return {};
}

// The strips encoded on several threads, each into a file in memory, then
// stored in order as they are: the file is the one write_rows makes. A few
// strips per thread at a time, so that memory does not grow with the image.
WriteResult write_strips(TIFF* tif, const Picture& picture, int threads, bool& library_failed) {
    std::uint32_t rows_per_strip = 0;
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    const std::uint32_t strip_count = TIFFNumberOfStrips(tif);
    const std::uint32_t per_round = static_cast<std::uint32_t>(threads) * 64;
    const ThreadsParallel parallel(threads);
    std::vector<std::vector<std::uint8_t>> strips(std::min(per_round, strip_count));
    for (std::uint32_t base = 0; base < strip_count; base += per_round) {
        const std::uint32_t count = std::min(per_round, strip_count - base);
        std::vector<WriteResult> results(static_cast<std::size_t>(threads));
        for_blocks(parallel, base, base + count, 1, [&](std::int64_t first, std::int64_t last, std::size_t block) {
            results[block] = encode_strips(picture, rows_per_strip, static_cast<std::uint32_t>(first),
                                           static_cast<std::uint32_t>(last), strips, base);
        });
        for (const WriteResult& result : results)
            if (!result) return result;
        for (std::uint32_t strip = base; strip < base + count; ++strip) {
            std::vector<std::uint8_t>& bytes = strips[strip - base];
            if (TIFFWriteRawStrip(tif, strip, bytes.data(), static_cast<tmsize_t>(bytes.size())) < 0) {
                library_failed = true;
                return {};
            }
        }
    }
    return {};
}

// Classic TIFF addresses 4 GiB; a picture that may not fit is written as
// BigTIFF, every other one as it always was.
constexpr std::uint64_t classic_limit = 0xFFFFFFFFull - (std::uint64_t{64} << 20);

}  // namespace

WriteResult tiff_write_rows(const std::string& file_name, const PixelLayout& layout, std::uint32_t width,
                            std::uint32_t height, int compress, int threads, const RowSource& rows,
                            const OutputTags* tags) {
    OutputFile output;
    if (WriteResult opened = output.open(file_name); !opened) return opened;

    const std::uint64_t row_bytes = std::uint64_t{width} * layout.bytes_per_pixel();
    const bool big = row_bytes * height > classic_limit;
    TiffDiagnosis diagnosis;
    TIFFOpenOptions* options = diagnosing_options(diagnosis);
    TIFF* tif = nullptr;
    if (options != nullptr) {
        tif = TIFFFdOpenExt(output.descriptor(), file_name.c_str(), big ? "w8" : "w", options);
        TIFFOpenOptionsFree(options);
    }
    if (tif == nullptr) return failure_of(diagnosis, "cannot start a TIFF file");
    // The library closes the descriptor with the file.
    output.release_descriptor();
    set_picture_tags(tif, layout, width, height, compress);
    if (tags != nullptr) set_output_tags(tif, *tags);

    WriteResult written;
    bool library_failed = false;
    const Picture picture{layout, width, height, compress, rows};
    if (TIFFScanlineSize64(tif) != row_bytes) {
        written = write_failure(WriteKind::encoder_failed, "Mismatch with library's expected scanline size");
    } else {
        // The library's own default, asked for with -1: as many rows as fit in 8 KiB.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, static_cast<std::uint32_t>(-1)));
        // Only compression is worth threads, and only over enough strips.
        const bool in_parallel = compress != 0 && threads > 1 && TIFFNumberOfStrips(tif) >= 4u * threads &&
                                 row_bytes * height >= (std::uint64_t{1} << 20);
        written = in_parallel ? write_strips(tif, picture, threads, library_failed)
                              : write_rows(tif, picture, library_failed);
        if (written && !library_failed && !TIFFFlush(tif)) library_failed = true;
    }
    TIFFClose(tif);
    if (library_failed) return failure_of(diagnosis, "the TIFF could not be written");
    if (!written) return written;
    return output.commit();
}

}  // namespace dozaru
