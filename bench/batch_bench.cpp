// Whole dozaru-convert runs on a batch and on one large image, against the
// least work the job needs done serially with libtiff alone (read the
// file, look each sample up, flip, encode), and the peak memory of each run.
//   batch_bench [repetitions]
#include <fcntl.h>
#include <sys/stat.h>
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
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine_state.h"
#include "run_program.h"
#include "scan_builder.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int header_length = 40960;

void remove_outputs(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".TIF") != std::string::npos) fs::remove(entry.path());
}

// The lean job with libtiff alone, the reference the conversion is measured
// against: buffers taken once and reused, the file read with one read, the
// samples mapped through a grey table straight into strips, each strip
// written with TIFFWriteEncodedStrip. Same pixels and same bytes as
// dozaru-convert with its default settings.
struct Bare {
    std::vector<std::uint8_t> file;
    std::vector<std::uint8_t> strip;
    std::uint8_t grey[65536];
    Bare() {
        for (int i = 0; i < 65536; ++i) grey[i] = static_cast<std::uint8_t>(i * 255 / 65535);
    }

    void convert(const fs::path& input, const fs::path& output, int side, bool compress) {
        const int fd = open(input.c_str(), O_RDONLY);
        struct stat status {};
        fstat(fd, &status);
        file.resize(static_cast<std::size_t>(status.st_size));
        if (read(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) std::abort();
        close(fd);
        const std::uint8_t* samples = file.data() + header_length;

        TIFF* tif = TIFFOpen(output.c_str(), "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, compress ? COMPRESSION_LZW : COMPRESSION_NONE);
        if (compress) TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        const std::uint32_t rows_per_strip = TIFFDefaultStripSize(tif, static_cast<std::uint32_t>(-1));
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
        const std::size_t row_bytes = static_cast<std::size_t>(side) * 3;
        strip.resize(row_bytes * rows_per_strip);
        for (std::uint32_t first = 0, index = 0; first < static_cast<std::uint32_t>(side); first += rows_per_strip, ++index) {
            const std::uint32_t rows = std::min<std::uint32_t>(rows_per_strip, static_cast<std::uint32_t>(side) - first);
            for (std::uint32_t r = 0; r < rows; ++r) {
                // The first stored row is the picture's bottom row.
                const std::uint8_t* in = samples + static_cast<std::size_t>(side - 1 - (first + r)) * side * 2;
                std::uint8_t* out = strip.data() + r * row_bytes;
                for (int j = 0; j < side; ++j, in += 2, out += 3) out[0] = out[1] = out[2] = grey[(in[0] | (in[1] << 8)) ^ 0x8000];
            }
            TIFFWriteEncodedStrip(tif, index, strip.data(), static_cast<tmsize_t>(rows * row_bytes));
        }
        TIFFClose(tif);
    }
};

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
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
        if (child == 0) exec_convert(words, folder);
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
    Bare bare;
    for (int r = 0; r < repetitions; ++r) {
        remove_outputs(out);
        const auto start = Clock::now();
        for (const fs::path& input : inputs) bare.convert(input, out / (input.filename().string() + ".TIF"), side, compress);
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

    std::printf("%s\n", machine_state().c_str());
    // The libtiff column is one thread: with every core, 1 / cores of it is
    // the job spread perfectly, so the target 0.55 x on 2 cores is nearly that.
    std::printf("targets: batch all cores 0.55 x, batch -jobs=1 1.15 x of the libtiff program\n");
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
        // The reference must do the same job: the same bytes in every file.
        for (const fs::path& input : *c.inputs) {
            const fs::path ours = input.string() + ".TIF", theirs = bare_out / (input.filename().string() + ".TIF");
            if (contents(ours) != contents(theirs)) std::fprintf(stderr, "not the same file: %s\n", ours.c_str());
        }
        // One worker holds one file's samples (2 bytes) and picture (3 bytes).
        const long worker = 5L * c.side * c.side / 1024;
        std::printf("%-34s %10.3f %12.3f %7.3f %12ld %12ld\n", c.name, convert.seconds, bare, convert.seconds / bare,
                    convert.peak_kib, worker);
    }
    std::printf("after: %s\n", machine_state().c_str());
    fs::remove_all(root);
    return 0;
}
