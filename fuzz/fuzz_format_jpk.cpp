// Arbitrary bytes as a JPK image (a TIFF of JPK's tags) and as a JPK force
// file (a ZIP of properties and data): detected, read into the scan model,
// and the model checked for sizes that agree and texts that can be read.
#include <cstdint>
#include <span>

#include "formats/readers.h"
#include "fuzz_scan_model_check.h"

using namespace dozaru;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    fuzz::touched_bytes += looks_like_jpk_image(bytes) + looks_like_jpk_force(bytes);
    fuzz::touched_bytes += static_cast<std::size_t>(detect_format(bytes).value_or(ScanFormat::gwyddion));
    fuzz::check_model(read_jpk_image(bytes), bytes);
    fuzz::check_model(read_jpk_force(bytes), bytes, 64);
    return 0;
}
