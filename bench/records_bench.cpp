// What the records cost beside a conversion of 512 x 512 files: the JSON
// record and a summary line per input against the conversion itself, and
// the 16-bit PNG of an image against one more picture written by libtiff.
// The run with -json and -summary against the run without them.
//   records_bench [repetitions]
#include <tiffio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "outputs/gray16_png.h"
#include "base/records.h"
#include "run/report.h"
#include "run/run.h"
#include "outputs/run_summary.h"
#include "machine_state.h"
#include "scan_builder.h"
#include "outputs/scan_record.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int side = 512;
constexpr int batch = 16;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The process's processor time (user and system): on a machine shared with
// other builds the wall time swings with their load, this far less.
double cpu_seconds() {
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

struct Cost {
    double wall = 1e9, cpu = 1e9;  // the least of the repetitions
};

template <typename Work>
Cost best_of(int repetitions, Work work) {
    Cost best;
    for (int i = 0; i < repetitions; ++i) {
        const double cpu_start = cpu_seconds();
        const auto start = Clock::now();
        work();
        best.wall = std::min(best.wall, seconds_since(start));
        best.cpu = std::min(best.cpu, cpu_seconds() - cpu_start);
    }
    return best;
}

Cost per(Cost cost, int count) { return {cost.wall / count, cost.cpu / count}; }

void report(const char* what, Cost cost, const char* comparison = "", double ratio_wall = 0.0, double ratio_cpu = 0.0) {
    std::printf("%-32s %9.3f ms %9.3f ms", what, cost.wall * 1e3, cost.cpu * 1e3);
    if (*comparison != '\0') std::printf("   %6.2f %6.2f %s", ratio_wall, ratio_cpu, comparison);
    std::printf("\n");
}

// The 16-bit PNG of an image may cost this much processor time against one
// more picture (the wall time adds the flush to disk that every output of a
// run makes, and this picture alone skips).
constexpr double gray16_target = 1.15;

class QuietReporter : public dozaru::Reporter {
public:
    void file_warning(const dozaru::FileWarning& warning) override {
        std::fputs(dozaru::file_warning_text(warning).c_str(), stderr);
    }
    void print(const std::string&) override {}
};

// A record as full as a two-image recording gives.
dozaru::ScanRecord full_record(const std::string& path) {
    dozaru::ScanRecord record;
    record.input = dozaru::input_record(path);
    record.header.dialect = dozaru::HeaderDialect::file_list;
    record.header.version = "0x05310001";
    record.header.scan_size = dozaru::scan_size_record("2 2 ~m");
    record.header.samples_per_line = side;
    record.header.lines = side;
    record.header.setpoint = dozaru::Quantity{0.25, "V"};
    record.header.scan_rate = dozaru::Quantity{1.00058, "Hz"};
    record.header.note = "grains on a tilted substrate";
    for (int index : {1, 2}) {
        dozaru::ImageRecord image;
        image.index = index;
        image.channel = index == 1 ? "Height" : "Amplitude";
        image.unit = index == 1 ? "nm" : "V";
        image.samples_per_line = image.lines = side;
        image.z_scale = dozaru::Quantity{82.4354, image.unit};
        image.pixel = dozaru::PixelSize{3.90625, 3.90625};
        image.corrections = {{"level", {{"method", std::string("plane")}}}, {"autorange", {{"percent", 0.5}}}};
        image.scale_low = -12.5;
        image.scale_high = 30.25;
        record.images.push_back(image);
        record.outputs.push_back({path + "." + std::to_string(index) + ".TIF", dozaru::OutputKind::picture});
    }
    record.settings = {"-level", "-autorange", "-split", "-json"};
    return record;
}

// One more 512 x 512 RGB picture, uncompressed, written by libtiff alone.
void write_picture(const std::string& name, const std::vector<std::uint8_t>& rgb) {
    TIFF* tif = TIFFOpen(name.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, static_cast<std::uint32_t>(-1)));
    for (int y = 0; y < side; ++y)
        TIFFWriteScanline(tif, const_cast<std::uint8_t*>(rgb.data()) + static_cast<std::size_t>(y) * side * 3,
                          static_cast<std::uint32_t>(y), 0);
    TIFFClose(tif);
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path folder = fs::temp_directory_path() / ("dozaru-records-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);

    // A batch of single-image files, converted on one thread.
    std::vector<std::string> words = {"dozaru-convert", "-jobs=1"};
    for (int i = 0; i < batch; ++i) {
        dozaru::fixtures::ScanFile scan;
        scan.header_lines = dozaru::fixtures::standard_header(40960, side, 1, 150.0);
        scan.padded_header_length = 40960;
        scan.images = {dozaru::fixtures::smooth_surface(side, static_cast<unsigned>(i + 1))};
        const std::string path = (folder / ("scan-" + std::to_string(i) + ".001")).string();
        dozaru::fixtures::write_bytes(path, scan.bytes());
        words.push_back(path);
    }
    QuietReporter reporter;
    const Cost convert = per(best_of(repetitions, [&] {
        dozaru::ScanInfo info;
        dozaru::EngineState state;
        dozaru::run_conversion(dozaru::OptionList{words}, info, reporter, state);
    }), batch);

    // The same run with its records and a summary, as a user runs it.
    std::vector<std::string> recorded = words;
    recorded.insert(recorded.begin() + 2, {"-json", "-summary=" + (folder / "batch.jsonl").string()});
    const Cost convert_recorded = per(best_of(repetitions, [&] {
        dozaru::ScanInfo info;
        dozaru::EngineState state;
        dozaru::run_conversion(dozaru::OptionList{recorded}, info, reporter, state);
    }), batch);

    // The record and the summary line of each input of the batch.
    const Cost records = per(best_of(repetitions, [&] {
        dozaru::RunSummary summary;
        std::string reason;
        fs::remove(folder / "run.jsonl");
        if (!summary.open((folder / "run.jsonl").string(), reason)) std::abort();
        for (int i = 0; i < batch; ++i) {
            const std::string& path = words[static_cast<std::size_t>(i) + 2];
            dozaru::ScanRecord record = full_record(path);
            record.outputs.push_back({dozaru::output_name(path, dozaru::OutputKind::record, 0), dozaru::OutputKind::record});
            if (!dozaru::write_record(dozaru::output_name(path, dozaru::OutputKind::record, 0), record)) std::abort();
            summary.add({path, dozaru::SummaryOutcome::converted, {}, record.outputs, 0.01});
        }
        summary.finish();
    }), batch);

    // One image's heights as the 16-bit PNG, against one more picture.
    std::vector<float> heights(static_cast<std::size_t>(side) * side);
    std::vector<std::uint8_t> rgb(heights.size() * 3);
    const std::vector<std::int16_t> surface = dozaru::fixtures::smooth_surface(side, 3);
    for (std::size_t i = 0; i < heights.size(); ++i) {
        heights[i] = static_cast<float>(surface[i] * (150.0 / 65536.0));
        rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = static_cast<std::uint8_t>((surface[i] + 32768) >> 8);
    }
    dozaru::Gray16Image image;
    image.width = image.height = side;
    image.low = -75.0;
    image.high = 75.0;
    image.value_unit = "nm";
    image.pixel = dozaru::PixelSize{3.90625, 3.90625};
    image.title = "Height";
    const std::string png = (folder / "scan.gray16.png").string(), tiff = (folder / "scan.TIF").string();
    const dozaru::ValueRowSource values = [&](std::uint32_t row, double* out) {
        const float* source = heights.data() + static_cast<std::size_t>(row) * side;
        for (int x = 0; x < side; ++x) out[x] = source[x];
        return true;
    };
    const Cost gray16 = best_of(repetitions, [&] {
        if (!dozaru::write_gray16_png(png, image, values)) std::abort();
    });
    const Cost picture = best_of(repetitions, [&] { write_picture(tiff, rgb); });
    const auto stored_size = static_cast<long long>(fs::file_size(png));
    image.compress = true;
    const Cost deflated = best_of(repetitions, [&] {
        if (!dozaru::write_gray16_png(png, image, values)) std::abort();
    });

    std::printf("%d x %d, %d files, the least of %d runs; %s\n", side, side, batch, repetitions,
                machine_state().c_str());
    std::printf("%-32s %12s %12s   %6s %6s\n", "", "wall", "processor", "wall", "proc.");
    report("conversion per file", convert);
    report("with -json -summary, per file", convert_recorded, "x conversion", convert_recorded.wall / convert.wall,
           convert_recorded.cpu / convert.cpu);
    report("record + summary line per file", records, "x conversion", records.wall / convert.wall,
           records.cpu / convert.cpu);
    report("one more picture (libtiff)", picture);
    report("16-bit PNG of one image", gray16, "x picture", gray16.wall / picture.wall, gray16.cpu / picture.cpu);
    std::printf("%-32s target %.2f x picture in processor time: %s\n", "", gray16_target,
                gray16.cpu / picture.cpu <= gray16_target ? "met" : "missed");
    std::printf("%-32s %lld bytes\n", "", stored_size);
    report("the same deflated (-compress)", deflated, "x picture", deflated.wall / picture.wall,
           deflated.cpu / picture.cpu);
    std::printf("%-32s %lld bytes\n", "", static_cast<long long>(fs::file_size(png)));
    fs::remove_all(folder);
    return 0;
}
