// What the fuzz targets share: a quiet reporter, a scratch folder of their
// own, and libtiff kept from printing on every rejected image.
#pragma once

#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "report.h"

namespace dozaru::fuzz {

// Swallows everything, but looks at each text so a bad one is still touched.
class QuietReporter : public Reporter {
public:
    void file_warning(const FileWarning& warning) override { characters += file_warning_text(warning).size(); }
    void print(const std::string& text) override { characters += text.size(); }
    void file_finished(const std::string&, FileOutcome) override {}
    std::size_t characters = 0;
};

inline void silence_libtiff() {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
}

// A fresh folder under the temporary folder, removed when the fuzzer exits
// normally (a crashing run leaves it for inspection).
inline const std::filesystem::path& scratch_folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "dozaru-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch_folder(), ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return folder;
}

}  // namespace dozaru::fuzz
