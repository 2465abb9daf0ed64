// Helpers shared by the engine and command-line tests.
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run/report.h"
#include "run/scan_file.h"
#include "outputs/tiff_writer.h"
#include "scan_builder.h"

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

// What a written file carries: its tags and its pixels, RGB bytes or, for a
// heights file, 32-bit floats.
struct TiffImage {
    bool opened = false;
    std::uint32_t width = 0, height = 0, rows_per_strip = 0;
    std::uint16_t compression = 0, predictor = 0, orientation = 0, photometric = 0, planar = 0;
    std::uint16_t samples_per_pixel = 0, bits_per_sample = 0, sample_format = 0, resolution_unit = 0;
    bool has_predictor = false, has_resolution = false;
    float x_resolution = 0, y_resolution = 0;
    std::optional<std::string> description, software;
    std::vector<std::uint8_t> pixels;  // rows top first, RGB
    std::vector<float> values;         // float files only, rows top first

    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return pixels.data() + (y * width + x) * 3; }
    float value_at(std::uint32_t x, std::uint32_t y) const { return values[std::size_t{y} * width + x]; }
};

inline std::optional<std::string> text_tag(TIFF* tif, ttag_t tag) {
    const char* text = nullptr;
    if (TIFFGetField(tif, tag, &text) != 1 || text == nullptr) return std::nullopt;
    return std::string(text);
}

inline TiffImage read_tiff(const std::string& path) {
    TiffImage image;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return image;
    image.opened = true;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &image.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &image.height);
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &image.rows_per_strip);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &image.compression);
    image.has_predictor = TIFFGetField(tif, TIFFTAG_PREDICTOR, &image.predictor) == 1;
    TIFFGetField(tif, TIFFTAG_ORIENTATION, &image.orientation);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &image.photometric);
    TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &image.planar);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &image.samples_per_pixel);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &image.bits_per_sample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &image.sample_format);
    image.has_resolution = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &image.x_resolution) == 1;
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &image.y_resolution);
    TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &image.resolution_unit);
    image.description = text_tag(tif, TIFFTAG_IMAGEDESCRIPTION);
    image.software = text_tag(tif, TIFFTAG_SOFTWARE);
    const bool floats = image.sample_format == SAMPLEFORMAT_IEEEFP && image.bits_per_sample == 32;
    if (floats)
        image.values.resize(std::size_t{image.width} * image.height);
    else
        image.pixels.resize(std::size_t{image.width} * image.height * 3);
    for (std::uint32_t row = 0; row < image.height; ++row) {
        void* out = floats ? static_cast<void*>(image.values.data() + std::size_t{row} * image.width)
                           : static_cast<void*>(image.pixels.data() + std::size_t{row} * image.width * 3);
        if (TIFFReadScanline(tif, out, row, 0) < 0) {
            image.opened = false;
            break;
        }
    }
    TIFFClose(tif);
    return image;
}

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

inline std::vector<std::string> real_scan_names() {
    return {"v4.32-height-amplitude-256.007", "v5.12-height-amplitude-512.001", "v5.31-height-amplitude-512.003",
            "v5.31-height-phase-256.007"};
}

}  // namespace dozaru::test
