// Helpers shared by the engine and command-line tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <filesystem>
#include <optional>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "run/report.h"
#include "run/run.h"
#include "run/scan_file.h"
#include "outputs/tiff_writer.h"
#include "scan_builder.h"
#include "tiff_reading.h"

namespace dozaru::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "dozaru-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// Keeps what the engine reports, in order, instead of printing it.
class CapturingReporter : public Reporter {
public:
    void file_warning(const FileWarning& warning) override {
        const std::string text = file_warning_text(warning);
        warnings.push_back(warning);
        boxes.push_back(text);
        log += "[box] " + text;
    }
    void print(const std::string& text) override {
        printed += text;
        log += text;
    }
    void file_finished(const std::string& path, FileOutcome outcome) override { outcomes.emplace_back(path, outcome); }

    std::vector<FileWarning> warnings;
    std::vector<std::string> boxes;
    std::string printed;
    std::string log;
    std::vector<std::pair<std::string, FileOutcome>> outcomes;
};

// A picture in memory (rows top first, RGB) written through the row writer.
inline WriteResult write_picture(const std::string& path, const ImageDesc& image, int compress, int threads = 1) {
    if (image.width < 0 || image.height < 0) return write_failure(WriteKind::nothing_to_write, "negative picture size");
    const auto row_bytes = static_cast<std::size_t>(image.width) * 3;
    const std::uint8_t* pixels = image.pixels;
    return tiff_write_rows(path, PixelLayout{}, static_cast<std::uint32_t>(image.width),
                           static_cast<std::uint32_t>(image.height), compress, threads,
                           [pixels, row_bytes](std::uint32_t row, std::uint8_t* out) {
                               std::memcpy(out, pixels + row * row_bytes, row_bytes);
                               return true;
                           });
}

// Text as the bytes the header scan reads.
inline std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The smallest valid scan: one 2 x 2 image after a 64-byte header, its
// samples from `base` up to the top of the range, in file order.
inline fixtures::ScanFile tiny_scan(std::int16_t base = 0, double z_scale = 2.0) {
    std::ostringstream z;
    z.imbue(std::locale::classic());
    z << z_scale;
    fixtures::ScanFile file;
    file.header_lines = {"\\Data length: 64", "\\Z scale: " + z.str(), "\\Data length: 8"};
    file.padded_header_length = 64;
    file.images = {{base, static_cast<std::int16_t>(base + 9000), static_cast<std::int16_t>(base + 18000), 32767}};
    return file;
}

// Grey levels of samples under the default settings and no Z scaling, worked
// out by hand from the tone curve: floor((sample + 32768) / 65535 * 255).
struct SampleGrey {
    std::int16_t sample;
    std::uint8_t grey;
};
inline constexpr SampleGrey default_greys[] = {
    {10, 127},    {-32768, 0}, {-32000, 2}, {-16384, 63},  {-1000, 123}, {-1, 127},
    {0, 127},     {1000, 131}, {16384, 191}, {30000, 244}, {32767, 255},
};

// The grey level of a sample with the default settings and no Z scaling.
inline std::uint8_t default_grey(std::int16_t sample) {
    const double x = (static_cast<int>(sample) + 32768) * (1.0 / 65535.0);
    return static_cast<std::uint8_t>(static_cast<long long>(std::floor(((x - 0.5) + 0.5) * 255.0)) & 0xFF);
}

// A test folder and what one file's conversion reports, for the tests of
// single files.
class ConversionTest : public ::testing::Test {
protected:
    std::string put(const std::string& name, const std::string& bytes) {
        fixtures::write_bytes(dir.file(name), bytes);
        return dir.file(name);
    }
    std::unique_ptr<Thumbnail> convert(const std::string& path, ConversionSettings settings = {},
                                       bool thumbnail = true) {
        return convert_scan_file(path, settings, thumbnail, info, reporter, state);
    }

    TempDir dir;
    CapturingReporter reporter;
    ScanInfo info;
    EngineState state;
};

// The instrument recordings live outside the repository, in ../shared beside
// the checkout (CI provides it); a fresh clone has none.
inline std::string real_scans_dir() { return DOZARU_REAL_SCANS; }

inline bool real_scans_present() { return fs::is_directory(real_scans_dir()); }

inline std::string real_scans_absent_message() {
    return "needs the real scan files in " + real_scans_dir() +
           " (the ../shared folder beside the checkout), which is absent";
}

// Skips the calling test when the folder of real scans is absent. When it is
// there, every file the test names must be in it.
#define DOZARU_REQUIRE_REAL_SCANS()                                                                \
    do {                                                                                           \
        if (!::dozaru::test::real_scans_present()) GTEST_SKIP() << ::dozaru::test::real_scans_absent_message(); \
    } while (false)

// A copy of the real recording `name` (from folder: the real scans unless
// said) in dir, converted with words (word 0 left out); the copy's path,
// which the outputs are named after.
inline std::string convert_real_copy(const TempDir& dir, const std::string& name, std::vector<std::string> words,
                                     const std::string& folder = real_scans_dir()) {
    const std::string path = dir.file(name);
    std::filesystem::copy_file(folder + "/" + name, path);
    words.insert(words.begin(), "dozaru.exe");
    words.push_back(path);
    CapturingReporter reporter;
    ScanInfo info;
    EngineState state;
    run_conversion(OptionList{words}, info, reporter, state);
    return path;
}

#ifdef DOZARU_OTHER_FORMATS
// Other instruments' files, beside the real scans; absent in a fresh clone.
inline std::string other_formats_dir() { return DOZARU_OTHER_FORMATS; }
#endif

inline std::vector<std::string> real_scan_names() {
    return {"v4.32-height-amplitude-256.007", "v5.12-height-amplitude-512.001", "v5.31-height-amplitude-512.003",
            "v5.31-height-phase-256.007"};
}

}  // namespace dozaru::test
