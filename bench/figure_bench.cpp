// Times the figure of a 512 x 512 double image in each format against the
// conversion of the file itself, the cost a batch with -figure adds per file.
//   figure_bench [repetitions]
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "color_table.h"
#include "figure.h"
#include "run.h"
#include "scan_builder.h"

namespace {

using Clock = std::chrono::steady_clock;

class QuietReporter : public dozaru::Reporter {
public:
    void file_warning(const dozaru::FileWarning& warning) override {
        std::fputs(dozaru::file_warning_text(warning).c_str(), stderr);
    }
    void print(const std::string&) override {}
};

template <typename Work>
double best_ms(int repetitions, Work work) {
    double best = 1e9;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    TIFFSetWarningHandler(nullptr);
    const auto folder = std::filesystem::temp_directory_path() / ("dozaru-figure-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const int side = 512;
    const std::string path = (folder / "bench.001").string();
    dozaru::fixtures::ScanFile scan;
    scan.header_lines = dozaru::fixtures::standard_header(40960, side, 2, 150.0);
    scan.padded_header_length = 40960;
    scan.images = {dozaru::fixtures::smooth_surface(side, 7), dozaru::fixtures::smooth_surface(side, 8)};
    dozaru::fixtures::write_bytes(path, scan.bytes());

    QuietReporter reporter;
    const double convert = best_ms(repetitions, [&] {
        dozaru::ScanInfo info;
        dozaru::EngineState state;
        dozaru::run_conversion(dozaru::OptionList{{"dozaru-convert", "-jobs=1", "-color=viridis", path}}, info,
                               reporter, state);
    });

    // The picture just written, as two panels, with a bar through the same map.
    TIFF* tif = TIFFOpen((path + ".TIF").c_str(), "r");
    std::vector<std::uint8_t> rgb(std::size_t{2} * side * side * 3);
    for (int y = 0; y < side; ++y)
        TIFFReadScanline(tif, rgb.data() + std::size_t{2} * side * 3 * static_cast<std::size_t>(y),
                         static_cast<std::uint32_t>(y), 0);
    TIFFClose(tif);
    dozaru::ColorTable table;
    dozaru::make_color_map(dozaru::ColorMap::viridis, table);
    std::vector<dozaru::FigurePanel> panels(2);
    for (std::size_t k = 0; k < 2; ++k) {
        dozaru::FigurePanel& panel = panels[k];
        panel.title = k == 0 ? "Height" : "Amplitude";
        panel.width = panel.height = side;
        panel.rows = [&rgb, k](std::uint32_t row, std::uint8_t* out) {
            std::copy_n(rgb.data() + (std::size_t{row} * 2 * side + k * side) * 3, side * 3, out);
        };
        panel.pixel = dozaru::PixelSize{9.765625, 9.765625};
        panel.low = -75.0;
        panel.high = 75.0;
        panel.unit = "nm";
        panel.color_at = [&table](double value) {
            const double share = std::clamp((value + 75.0) / 150.0, 0.0, 1.0);
            return table.entries[static_cast<std::size_t>(std::min(255.0, share * 256.0))];
        };
    }

    std::printf("512 x 512 double image, best of %d\n", repetitions);
    std::printf("  %-24s %8.2f ms\n", "conversion (picture)", convert);
    const std::pair<const char*, dozaru::FigureFormat> formats[] = {
        {"png", dozaru::FigureFormat::png},
        {"pdf", dozaru::FigureFormat::pdf},
        {"svg", dozaru::FigureFormat::svg},
        {"tif", dozaru::FigureFormat::tif},
    };
    // The first figure of a thread also loads the font configuration, once.
    const double first = best_ms(1, [&] { dozaru::write_figure((folder / "first.png").string(), "bench.001", panels, {}); });
    std::printf("  %-24s %8.2f ms (once per thread)\n", "first figure", first);
    for (const auto& [name, format] : formats) {
        dozaru::FigureOptions options;
        options.format = format;
        const std::string output = dozaru::figure_name(path, 0, 1, format);
        const double figure = best_ms(repetitions, [&] { dozaru::write_figure(output, "bench.001", panels, options); });
        std::printf("  %-24s %8.2f ms   batch cost with it: %.2f x\n", (std::string("figure ") + name).c_str(), figure,
                    (convert + figure) / convert);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
