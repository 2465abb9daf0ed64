// One reader per family, each from the whole file's bytes. read_scan_model
// chooses among them; tests and fuzz targets call them directly.
#pragma once

#include <cstdint>
#include <span>

#include "formats/scan_model.h"

namespace dozaru {

ModelResult read_gwyddion(std::span<const std::uint8_t> bytes);      // GWYP and GWYO
ModelResult read_simple_field(std::span<const std::uint8_t> bytes);  // .gsf
ModelResult read_nanonis(std::span<const std::uint8_t> bytes);       // .sxm
ModelResult read_wsxm(std::span<const std::uint8_t> bytes);          // .stp, .top
ModelResult read_igor(std::span<const std::uint8_t> bytes);          // .ibw
ModelResult read_jpk_image(std::span<const std::uint8_t> bytes);     // .jpk
ModelResult read_jpk_force(std::span<const std::uint8_t> bytes);     // .jpk-force
ModelResult read_nt_mdt(std::span<const std::uint8_t> bytes);        // .mdt

// Content checks where a magic number alone would claim other files: an
// Igor wave has no magic, a JPK image is a TIFF like any picture and a
// JPK force file a ZIP like any archive.
bool looks_like_igor(std::span<const std::uint8_t> first_bytes);
bool looks_like_jpk_image(std::span<const std::uint8_t> first_bytes);
bool looks_like_jpk_force(std::span<const std::uint8_t> first_bytes);

}  // namespace dozaru
