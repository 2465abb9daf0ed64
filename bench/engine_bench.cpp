// Times the whole conversion of one scan file against libtiff alone encoding
// the same RGB image with the same settings, and measures the peak memory of
// a conversion in a child process.
//   engine_bench [repetitions]
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/records.h"
#include "run/report.h"
#include "scan_builder.h"
#include "run/scan_file.h"
#include "picture/tone_map.h"

namespace {

using Clock = std::chrono::steady_clock;

class QuietReporter : public dozaru::Reporter {
public:
    void file_warning(const dozaru::FileWarning& warning) override {
        std::fputs(dozaru::file_warning_text(warning).c_str(), stderr);
    }
    void print(const std::string&) override {}
};

// libtiff alone: the same tags, the same strip size, a copied scanline per row.
void encode_only(const std::string& name, const std::vector<std::uint8_t>& rgb, int side, int compress) {
    TIFF* tif = TIFFOpen(name.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compress ? COMPRESSION_LZW : COMPRESSION_NONE);
    if (compress) TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, static_cast<std::uint32_t>(-1)));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(side) * 3);
    for (int y = 0; y < side; ++y) {
        std::memcpy(row.data(), rgb.data() + static_cast<std::size_t>(y) * side * 3, row.size());
        TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0);
    }
    TIFFClose(tif);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The fastest of several runs of work, each after an untimed prepare.
template <typename Prepare, typename Work>
double best_of(int repetitions, Prepare prepare, Work work) {
    double best = 1e9;
    for (int i = 0; i < repetitions; ++i) {
        prepare();
        const auto start = Clock::now();
        work();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

// Peak resident memory of a child that converts the file once, minus that of
// a child that does nothing, in KiB.
long conversion_peak_kib(const std::string& path, int compress) {
    auto child_peak = [&](bool convert) {
        const pid_t child = fork();
        if (child == 0) {
            if (convert) {
                dozaru::ScanInfo info;
                QuietReporter reporter;
                dozaru::EngineState state;
                dozaru::convert_scan_file(path, {.compress = compress}, true, info, reporter, state);
            }
            _exit(0);
        }
        int status = 0;
        struct rusage usage {};
        wait4(child, &status, 0, &usage);
        return usage.ru_maxrss;
    };
    return child_peak(true) - child_peak(false);
}

// A single-image scan of a smooth surface, as the instruments write them.
std::string write_scan(const std::string& path, int side, unsigned seed) {
    dozaru::fixtures::ScanFile scan;
    scan.header_lines = dozaru::fixtures::standard_header(40960, side, 1, 150.0);
    scan.padded_header_length = 40960;
    scan.images = {dozaru::fixtures::smooth_surface(side, seed)};
    dozaru::fixtures::write_bytes(path, scan.bytes());
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    TIFFSetWarningHandler(nullptr);
    const auto folder = std::filesystem::temp_directory_path() / ("dozaru-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);

    std::printf("%-10s %-8s %12s %12s %7s %14s %14s\n", "side", "compress", "convert ms", "libtiff ms", "ratio",
                "peak KiB", "budget KiB");
    for (int side : {512, 2048}) {
        const std::string path = write_scan((folder / ("bench-" + std::to_string(side) + ".001")).string(), side, 7);

        for (int compress : {0, 1}) {
            QuietReporter reporter;
            dozaru::EngineState state;
            dozaru::ScanInfo info;
            const dozaru::ConversionSettings settings{.compress = compress};
            // Each conversion works out its colours anew, as the first file of a run does.
            // Both sides write a file that is not there yet, as converting a
            // new scan does; replacing an old file costs the file system more.
            const double convert = best_of(
                repetitions, [&] { std::filesystem::remove(path + ".TIF"); },
                [&] {
                dozaru::convert_scan_file(path, settings, true, info, reporter, state);
            });
            // The engine's own output is the image libtiff encodes alone.
            TIFF* tif = TIFFOpen((path + ".TIF").c_str(), "r");
            std::vector<std::uint8_t> rgb(static_cast<std::size_t>(side) * side * 3);
            for (int y = 0; y < side; ++y)
                TIFFReadScanline(tif, rgb.data() + static_cast<std::size_t>(y) * side * 3, static_cast<std::uint32_t>(y), 0);
            TIFFClose(tif);
            const std::string alone = (folder / "alone.TIF").string();
            const double encode = best_of(
                repetitions, [&] { std::filesystem::remove(alone); }, [&] { encode_only(alone, rgb, side, compress); });

            const long peak = conversion_peak_kib(path, compress);
            const long budget = (2L * side * side + 3L * side * side) / 1024 + 4 * 1024;
            std::printf("%-10d %-8d %12.2f %12.2f %7.3f %14ld %14ld\n", side, compress, convert * 1e3, encode * 1e3,
                        convert / encode, peak, budget);
        }
    }

    // The levelling steps on one large height image against the conversion
    // without them.
    std::printf("\n%-10s %-8s %12s %16s %7s\n", "side", "compress", "plain ms", "levelled ms", "ratio");
    for (int side : {2048}) {
        const std::string path = write_scan((folder / ("levelled-" + std::to_string(side) + ".001")).string(), side, 9);
        for (int compress : {0, 1}) {
            QuietReporter reporter;
            dozaru::EngineState state;
            dozaru::ScanInfo info;
            auto timed = [&](const dozaru::ConversionSettings& settings) {
                return best_of(
                    repetitions, [&] { std::filesystem::remove(path + ".TIF"); },
                    [&] {
                        dozaru::convert_scan_file(path, settings, true, info, reporter, state);
                    });
            };
            const double plain = timed({.compress = compress});
            const double levelled = timed({.compress = compress,
                                           .level = dozaru::LevelMethod::plane,
                                           .align = dozaru::AlignMethod::median,
                                           .autorange = 0.5});
            std::printf("%-10d %-8d %12.2f %16.2f %7.3f\n", side, compress, plain * 1e3, levelled * 1e3,
                        levelled / plain);
        }
    }
    std::filesystem::remove_all(folder);
    return 0;
}
