// What the fuzz targets share: a quiet reporter, a scratch folder of their
// own, and libtiff kept from printing on every rejected image.
#pragma once

#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "run/report.h"

namespace dozaru::fuzz {

// Swallows everything, but looks at each text so a bad one is still touched.
class QuietReporter : public Reporter {
public:
    void file_warning(const FileWarning& warning) override { characters += file_warning_text(warning).size(); }
    void print(const std::string& text) override { characters += text.size(); }
    void file_finished(const std::string&, FileOutcome) override {}
    std::size_t characters = 0;
};

// Reads every byte of text, so that a bad string is still caught; the sum
// is kept where the compiler cannot drop it.
inline std::size_t touched_bytes = 0;
inline void touch(const std::string& text) {
    for (const char c : text) touched_bytes += static_cast<unsigned char>(c);
}

inline void silence_libtiff() {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
}

// A fresh folder under the temporary folder, removed when the fuzzer exits
// through exit(), as libFuzzer does at the end of -runs or -max_total_time (a
// crashing run leaves it for inspection; scripts/fuzz.sh puts it in a folder
// of its own and removes that too). The path is never destroyed: the removal
// runs among the exit handlers, after the statics are gone.
inline const std::filesystem::path& scratch_folder() {
    static const std::filesystem::path* const folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "dozaru-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        auto* path = new std::filesystem::path(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch_folder(), ignored);
        });
        return path;
    }();
    return *folder;
}

}  // namespace dozaru::fuzz
