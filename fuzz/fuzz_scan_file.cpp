// Arbitrary bytes as a scan file: header scan in both dialects, size checks,
// sample reading, both layouts, the levelling steps, the Thumbnail, the
// physical scale and the heights files, with the TIFFs written to a scratch folder.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "engine_state.h"
#include "fuzz_support.h"
#include "scan_file.h"
#include "tone_map.h"

using namespace dozaru;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_libtiff();
    fuzz::scratch_folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = (fuzz::scratch_folder() / "scan.001").string();
    static auto cache = std::make_unique<ColorCache>();
    std::string bytes(reinterpret_cast<const char*>(data), size);

    // Side by side with a Thumbnail; then split, compressed and Z-scaled in
    // colour, as a later file of the same run (cache and z ratio carried over).
    // Then every levelling step; last, the physical scale and the heights
    // files, split.
    ConversionSettings settings[4];
    settings[1].split = 1;
    settings[1].compress = 1;
    settings[1].z_range = 3.0;
    settings[1].color = 1;
    settings[2].level = settings[2].align = 1;
    settings[2].autorange = 0.5;
    settings[3].scale = settings[3].heights = settings[3].split = 1;
    settings[3].align = 1;
    EngineState state;
    ScanInfo info;
    fuzz::QuietReporter reporter;
    clear_color_cache(*cache);
    for (int pass = 0; pass < 4; ++pass) {
        // fmemopen refuses an empty buffer; an empty file reads as one with no bytes.
        std::FILE* file = size > 0 ? fmemopen(bytes.data(), bytes.size(), "rb") : std::fopen("/dev/null", "rb");
        if (file == nullptr) return 0;
        auto thumbnail = convert_scan_stream(file, static_cast<std::int64_t>(size), path, *cache, settings[pass],
                                             pass == 0, info, reporter, state);
        std::fclose(file);
    }
    std::error_code ignored;
    std::filesystem::remove(path + ".TIF", ignored);
    std::filesystem::remove(path + ".heights.TIF", ignored);
    for (int image = 1; image <= 64; ++image) {
        const std::string stem = path + "." + std::to_string(image);
        const bool picture = std::filesystem::remove(stem + ".TIF", ignored);
        if (!std::filesystem::remove(stem + ".heights.TIF", ignored) && !picture) break;
    }
    return 0;
}
