#include "outputs/png_writer.h"

#include <spng.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "outputs/output_file.h"

namespace dozaru {
namespace {

// Where libspng's encoder sends its bytes: the temporary of an OutputFile,
// or memory when there is no file. The encoder hands over a few kilobytes at
// a time; they are gathered so that the system is called a few times per
// file, not once per piece.
struct Sink {
    static constexpr std::size_t gathered = 256 * 1024;
    int fd = -1;
    std::string pending;
    WriteResult result;

    bool flush() {
        if (fd < 0) return true;
        if (result) result = write_all(fd, pending);
        pending.clear();
        return static_cast<bool>(result);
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

bool is_ascii(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The library's refusal, unless the refusal came from writing the bytes.
WriteResult encoder_failure(int error, const Sink& sink) {
    if (!sink.result) return sink.result;
    if (error == SPNG_EMEM) return write_failure(WriteKind::out_of_memory);
    return write_failure(WriteKind::encoder_failed, std::string("PNG: ") + spng_strerror(error));
}

// Encodes into the sink, which the caller has opened and finishes.
WriteResult encode(Sink& sink, const PngFile& png, const RowSource& rows) {
    char empty[1] = "";
    std::vector<spng_text> chunks;
    for (const PngText& text : png.texts) {
        // PNG text cannot be empty.
        if (text.value.empty()) continue;
        spng_text& chunk = chunks.emplace_back();
        std::memset(&chunk, 0, sizeof chunk);
        std::memcpy(chunk.keyword, text.key.data(), std::min(text.key.size(), sizeof chunk.keyword - 1));
        chunk.type = is_ascii(text.value) ? SPNG_TEXT : SPNG_ITXT;
        chunk.length = text.value.size();
        chunk.text = const_cast<char*>(text.value.c_str());
        chunk.language_tag = empty;
        chunk.translated_keyword = empty;
    }

    // libspng 0.7 has no call for sCAL, so the chunk goes in as one it
    // passes through; the library frames and checksums it.
    std::string scale = png.scale;
    spng_unknown_chunk scale_chunk{};
    if (!scale.empty()) {
        std::memcpy(scale_chunk.type, "sCAL", 4);
        scale_chunk.length = scale.size();
        scale_chunk.data = scale.data();
        scale_chunk.location = SPNG_AFTER_IHDR;
    }

    const std::unique_ptr<spng_ctx, ContextDeleter> context(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!context) return write_failure(WriteKind::out_of_memory);
    spng_ctx* ctx = context.get();
    spng_ihdr header{};
    header.width = png.width;
    header.height = png.height;
    header.bit_depth = png.pixels == PngPixels::grey16 ? 16 : 8;
    header.color_type = png.pixels == PngPixels::grey16 ? SPNG_COLOR_TYPE_GRAYSCALE : SPNG_COLOR_TYPE_TRUECOLOR;
    spng_phys density{png.dots_per_metre, png.dots_per_metre, 1};
    int error = spng_set_png_stream(ctx, write_to_sink, &sink);
    if (error == 0) error = spng_set_ihdr(ctx, &header);
    if (error == 0 && png.dots_per_metre > 0) error = spng_set_phys(ctx, &density);
    if (error == 0 && !chunks.empty())
        error = spng_set_text(ctx, chunks.data(), static_cast<std::uint32_t>(chunks.size()));
    if (error == 0 && !scale.empty()) error = spng_set_unknown_chunks(ctx, &scale_chunk, 1);
    if (error == 0) error = spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, png.compression_level);
    if (error == 0)
        error = spng_set_option(ctx, SPNG_FILTER_CHOICE,
                                png.filter == PngFilter::up ? SPNG_FILTER_CHOICE_UP : SPNG_DISABLE_FILTERING);
    if (error == 0)
        // 16-bit rows come in PNG's own byte order (the raw format): the
        // encoder then leaves them as they are instead of turning each sample.
        error = spng_encode_image(ctx, nullptr, 0, png.pixels == PngPixels::grey16 ? SPNG_FMT_RAW : SPNG_FMT_PNG,
                                  SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    if (error != 0) return encoder_failure(error, sink);

    const std::size_t row_bytes = std::size_t{png.width} * (png.pixels == PngPixels::grey16 ? 2 : 3);
    std::vector<std::uint8_t> row(row_bytes);
    std::uint8_t* row_data = row.data();
    for (std::uint32_t y = 0; y < png.height; ++y) {
        if (!rows(y, row_data)) return write_failure(WriteKind::rows_failed);
        error = spng_encode_row(ctx, row_data, row_bytes);
        if (error == SPNG_EOI && y + 1 == png.height) error = 0;
        if (error != 0) return encoder_failure(error, sink);
    }
    if (!sink.flush()) return sink.result;
    return WriteResult{};
}

WriteResult encode_to_file(const std::string& file_name, const PngFile& png, const RowSource& rows) {
    OutputFile file;
    if (WriteResult opened = file.open(file_name); !opened) return opened;
    Sink sink;
    sink.fd = file.descriptor();
    sink.pending.reserve(Sink::gathered + 64 * 1024);
    if (WriteResult encoded = encode(sink, png, rows); !encoded) return encoded;
    return file.commit();
}

WriteResult encode_to_memory(const PngFile& png, const RowSource& rows, std::string& bytes) {
    Sink sink;
    const WriteResult encoded = encode(sink, png, rows);
    if (encoded) bytes = std::move(sink.pending);
    return encoded;
}

}  // namespace

WriteResult write_png(const std::string& file_name, const PngFile& png, const RowSource& rows) {
    try {
        return encode_to_file(file_name, png, rows);
    } catch (const std::bad_alloc&) {
        return write_failure(WriteKind::out_of_memory);
    } catch (const std::exception& error) {
        return write_failure(WriteKind::encoder_failed, error.what());
    }
}

WriteResult encode_png(const PngFile& png, const RowSource& rows, std::string& bytes) {
    try {
        return encode_to_memory(png, rows, bytes);
    } catch (const std::bad_alloc&) {
        return write_failure(WriteKind::out_of_memory);
    } catch (const std::exception& error) {
        return write_failure(WriteKind::encoder_failed, error.what());
    }
}

}  // namespace dozaru
