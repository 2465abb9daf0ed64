// Whole dozaru-convert runs on a batch and on one large image, against the
// least work the job needs done serially with libtiff alone (read the
// samples, look each up, flip, encode), and the peak memory of each run.
//   batch_bench [repetitions]
#include <fcntl.h>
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
#include <string>
#include <vector>

#include "scan_builder.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int header_length = 40960;

void remove_outputs(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".TIF") != std::string::npos) fs::remove(entry.path());
}

// The bare job for one file: no header scan, no checks, a grey lookup table.
void bare_convert(const fs::path& input, const fs::path& output, int side, bool compress) {
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(side) * side * 2);
    std::FILE* file = std::fopen(input.c_str(), "rb");
    std::fseek(file, header_length, SEEK_SET);
    if (std::fread(samples.data(), 1, samples.size(), file) != samples.size()) std::abort();
    std::fclose(file);
    static std::uint8_t grey[65536];
    for (int i = 0; i < 65536; ++i) grey[i] = static_cast<std::uint8_t>(i * 255 / 65535);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(side) * side * 3);
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            const std::size_t k = static_cast<std::size_t>(i) * side + j;
            const std::uint8_t level = grey[(samples[2 * k] | (samples[2 * k + 1] << 8)) ^ 0x8000];
            std::uint8_t* out = rgb.data() + (static_cast<std::size_t>(side - 1 - i) * side + j) * 3;
            out[0] = out[1] = out[2] = level;
        }
    TIFF* tif = TIFFOpen(output.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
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

struct Measure {
    double seconds = 1e9;
    long peak_kib = 0;
};

// dozaru-convert as a process: the best wall time and its peak memory.
Measure run_convert(const std::vector<std::string>& words, const fs::path& folder, int repetitions) {
    Measure best;
    for (int r = 0; r < repetitions; ++r) {
        remove_outputs(folder);
        const auto start = Clock::now();
        const pid_t child = fork();
        if (child == 0) {
            if (chdir(folder.c_str()) != 0) _exit(127);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            std::vector<char*> argv = {const_cast<char*>(DOZARU_CONVERT)};
            for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
            argv.push_back(nullptr);
            execv(DOZARU_CONVERT, argv.data());
            _exit(127);
        }
        int status = 0;
        struct rusage usage {};
        wait4(child, &status, 0, &usage);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "dozaru-convert failed\n");
        best.seconds = std::min(best.seconds, seconds);
        best.peak_kib = std::max(best.peak_kib, usage.ru_maxrss);
    }
    return best;
}

double run_bare(const std::vector<fs::path>& inputs, const fs::path& out, int side, bool compress, int repetitions) {
    double best = 1e9;
    for (int r = 0; r < repetitions; ++r) {
        remove_outputs(out);
        const auto start = Clock::now();
        for (const fs::path& input : inputs) bare_convert(input, out / (input.filename().string() + ".TIF"), side, compress);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

fs::path make_folder(const fs::path& folder, int files, int side) {
    fs::create_directories(folder);
    for (int i = 0; i < files; ++i) {
        dozaru::fixtures::ScanFile scan;
        scan.header_lines = dozaru::fixtures::standard_header(header_length, side, 1, 150.0);
        scan.padded_header_length = header_length;
        scan.images = {dozaru::fixtures::smooth_surface(side, static_cast<unsigned>(i))};
        char name[32];
        std::snprintf(name, sizeof name, "scan%04d.001", i);
        dozaru::fixtures::write_bytes((folder / name).string(), scan.bytes());
    }
    return folder;
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    TIFFSetWarningHandler(nullptr);
    const fs::path root = fs::temp_directory_path() / ("dozaru-batch-" + std::to_string(getpid()));
    const fs::path batch = make_folder(root / "batch", 60, 512), big = make_folder(root / "big", 1, 4096);
    const fs::path bare_out = root / "bare";
    fs::create_directories(bare_out);
    std::vector<fs::path> batch_files, big_files;
    for (const auto& entry : fs::directory_iterator(batch)) batch_files.push_back(entry.path());
    for (const auto& entry : fs::directory_iterator(big)) big_files.push_back(entry.path());

    std::printf("cores: %u\n", std::max(1u, static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN))));
    std::printf("%-34s %10s %12s %7s %12s %12s\n", "case", "convert s", "libtiff s", "ratio", "peak KiB",
                "worker KiB");
    struct Case {
        const char* name;
        std::vector<std::string> words;
        const std::vector<fs::path>* inputs;
        int side;
        bool compress;
    };
    const Case cases[] = {
        {"batch 60 x 512^2, -compress", {"-compress", "."}, &batch_files, 512, true},
        {"batch 60 x 512^2, -compress -jobs=1", {"-compress", "-jobs=1", "."}, &batch_files, 512, true},
        {"batch 60 x 512^2, uncompressed", {"."}, &batch_files, 512, false},
        {"one 4096^2, -compress", {"-compress", "."}, &big_files, 4096, true},
        {"one 4096^2, -compress -jobs=1", {"-compress", "-jobs=1", "."}, &big_files, 4096, true},
    };
    for (const Case& c : cases) {
        const fs::path folder = c.inputs->front().parent_path();
        const Measure convert = run_convert(c.words, folder, repetitions);
        const double bare = run_bare(*c.inputs, bare_out, c.side, c.compress, repetitions);
        // One worker holds one file's samples (2 bytes) and picture (3 bytes).
        const long worker = 5L * c.side * c.side / 1024;
        std::printf("%-34s %10.3f %12.3f %7.3f %12ld %12ld\n", c.name, convert.seconds, bare, convert.seconds / bare,
                    convert.peak_kib, worker);
    }
    fs::remove_all(root);
    return 0;
}
