// Times a batch of 512 x 512 files converted with a figure in each format
// against the same batch without, and with -gray16 against the batch with
// one more image a picture, on all cores, as dozaru-convert runs it,
// each ratio with its target and the machine's state (wall times swing with
// other work on the machine: read them with its load).
//   figure_bench [repetitions] [files]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "run/run.h"
#include "machine_state.h"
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

// What a word may cost against the batch without it; the page figure's is
// what today's default figure costs, measured in the same run.
struct Case {
    const char* word;
    std::optional<double> target;
    bool as_default_figure = false;
};

constexpr const char* default_figure = "-figure";
// A batch with -gray16 against the batch with one more image a picture.
constexpr double gray16_target = 1.15;

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int files = argc > 2 ? std::max(1, std::atoi(argv[2])) : 32;
    const auto folder = std::filesystem::temp_directory_path() / ("dozaru-figure-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const int side = 512;
    for (int i = 0; i < files; ++i) {
        dozaru::fixtures::ScanFile scan;
        scan.header_lines = dozaru::fixtures::standard_header(40960, side, 1, 150.0);
        scan.padded_header_length = 40960;
        scan.images = {dozaru::fixtures::smooth_surface(side, static_cast<unsigned>(i))};
        dozaru::fixtures::write_bytes((folder / ("scan" + std::to_string(100 + i) + ".001")).string(), scan.bytes());
    }

    QuietReporter reporter;
    auto batch = [&](std::vector<std::string> extra) {
        std::vector<std::string> words = {"dozaru-convert", "-level", "-align", "-autorange", "-color=viridis"};
        words.insert(words.end(), extra.begin(), extra.end());
        words.push_back(folder.string());
        return best_ms(repetitions, [&] {
            dozaru::ScanInfo info;
            dozaru::EngineState state;
            dozaru::run_conversion(dozaru::OptionList{words}, info, reporter, state);
        });
    };
    std::printf("%d files of 512 x 512, -level -align -autorange -color=viridis, all cores, best of %d\n", files,
                repetitions);
    std::printf("machine before: %s\n", machine_state().c_str());
    const double plain = batch({});
    std::printf("  %-40s %8.1f ms\n", "without a figure", plain);
    // The page figures against today's: one column at 600 dpi, and its PDF and SVG.
    const Case cases[] = {{default_figure, 2.0},
                          {"-figure=pdf", 3.0},
                          {"-figure=svg", 4.0},
                          {"-figure=tif", std::nullopt},
                          {"-figure=width=85mm,font=7pt,dpi=600", std::nullopt, true},
                          {"-figure=pdf,width=85mm,font=7pt", std::nullopt},
                          {"-figure=svg,width=85mm,font=7pt", std::nullopt}};
    double default_ratio = 0.0;
    bool all_met = true;
    for (const Case& entry : cases) {
        const double ratio = batch({entry.word}) / plain;
        if (entry.word == default_figure) default_ratio = ratio;
        const std::optional<double> target = entry.as_default_figure ? std::optional(default_ratio) : entry.target;
        std::printf("  %-40s %8.1f ms   %.2f x", entry.word, ratio * plain, ratio);
        if (target) {
            const bool met = ratio <= *target;
            all_met = all_met && met;
            std::printf("   target %.2f x%s: %s", *target, entry.as_default_figure ? " (-figure's)" : "",
                        met ? "met" : "missed");
        }
        std::printf("\n");
    }
    // The 16-bit PNG of each image against one more image written beside
    // each picture: -heights, its values as a float TIFF.
    const double heights = batch({"-heights"}), gray16 = batch({"-gray16"});
    const bool gray16_met = gray16 / heights <= gray16_target;
    all_met = all_met && gray16_met;
    std::printf("  %-40s %8.1f ms   %.2f x\n", "-heights (one more image a picture)", heights, heights / plain);
    std::printf("  %-40s %8.1f ms   %.2f x   %.2f x -heights, target %.2f x: %s\n", "-gray16", gray16, gray16 / plain,
                gray16 / heights, gray16_target, gray16_met ? "met" : "missed");
    std::printf("machine after: %s\ntargets %s\n", machine_state().c_str(), all_met ? "all met" : "missed (see above)");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
