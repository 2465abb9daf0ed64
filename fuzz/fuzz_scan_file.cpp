// Arbitrary bytes as a scan file: header scan in both dialects, size checks,
// sample reading, both layouts, the levelling steps and the Thumbnail, with the TIFFs written to a scratch folder.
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
    // Last, every levelling step.
    ConversionSettings settings[3];
    settings[1].split = 1;
    settings[1].compress = 1;
    settings[1].z_range = 3.0;
    settings[1].color = 1;
    settings[2].level = settings[2].align = 1;
    settings[2].autorange = 0.5;
    EngineState state;
    ScanInfo info;
    fuzz::QuietReporter reporter;
    clear_color_cache(*cache);
    for (int pass = 0; pass < 3; ++pass) {
        // fmemopen refuses an empty buffer; an empty file reads as one with no bytes.
        std::FILE* file = size > 0 ? fmemopen(bytes.data(), bytes.size(), "rb") : std::fopen("/dev/null", "rb");
        if (file == nullptr) return 0;
        auto thumbnail = convert_scan_stream(file, static_cast<std::int64_t>(size), path, *cache, settings[pass],
                                             pass == 0, info, reporter, state);
        std::fclose(file);
    }
    std::error_code ignored;
    std::filesystem::remove(path + ".TIF", ignored);
    for (int image = 1; image <= 64; ++image)
        if (!std::filesystem::remove(path + "." + std::to_string(image) + ".TIF", ignored)) break;
    return 0;
}
