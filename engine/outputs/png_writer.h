// PNG files through libspng: the one encoder behind the figures' PNGs and
// the 16-bit value PNGs. Like every output, a file is written under a
// temporary name and put in place only when complete.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/records.h"
#include "outputs/write_result.h"

namespace dozaru {

enum class PngPixels {
    rgb8,    // width * 3 bytes a row: red, green, blue
    grey16,  // width 16-bit samples a row, most significant byte first (as PNG stores them)
};

// Row filters: PNG's predictors, chosen once for every row.
enum class PngFilter { none, up };

// A text chunk: tEXt when the value is ASCII, else iTXt (which holds UTF-8;
// tEXt holds Latin-1). A chunk with an empty value is left out.
struct PngText {
    std::string key, value;
};

struct PngFile {
    std::uint32_t width = 0, height = 0;
    PngPixels pixels = PngPixels::rgb8;
    int compression_level = 1;  // deflate, 0 (stored) to 9
    PngFilter filter = PngFilter::none;
    std::uint32_t dots_per_metre = 0;  // a pHYs chunk when above 0
    std::vector<PngText> texts;
    // The contents of an sCAL chunk (unit byte, width, zero byte, height);
    // none when empty.
    std::string scale;
};

// Writes the picture whose rows (top first, as stored) rows makes. Each row
// is asked for once, in order, from the calling thread; a row it cannot
// make fails the write as rows_failed and an earlier file stays.
WriteResult write_png(const std::string& file_name, const PngFile& png, const RowSource& rows);

// The same PNG into memory, for a document that embeds it.
WriteResult encode_png(const PngFile& png, const RowSource& rows, std::string& bytes);

}  // namespace dozaru
