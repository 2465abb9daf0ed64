// Sample value -> colour, through a cache of one entry per sample index.
#pragma once

#include <cstdint>

#include "base/records.h"

namespace dozaru {

// Marks every entry not computed; the colour bytes are left as they are.
void clear_color_cache(ColorCache& cache);

// Makes sure the entry of index (low 16 bits) holds its colour. A computed
// entry is returned unchanged whatever the arguments: callers clear the cache
// when the settings change. z_ratio exactly -1 (or NaN) means none.
void tone_map_sample(std::uint32_t index, ColorCache& cache, double contrast, double darkness,
                     double z_ratio, double color_offset, int color,
                     const ColorTable& table);

}  // namespace dozaru
