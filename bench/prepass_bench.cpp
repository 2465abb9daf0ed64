// The levelling steps on one 2048 x 2048 height image: the whole conversion
// without words, with "-level -align -autorange", "-level -align" and
// "-scars -level -align" (LZW, one worker a core), and the steps alone
// (correct_image and the auto range) for each word set, on one thread and on
// every core, with the conversion they would be part of. "-scars -level
// -align" against "-level -align" is what mending scars adds (at most a
// tenth, on the scars' own threshold of 3); mend_scars alone closes.
//   prepass_bench [repetitions] [scars: mend_scars alone only]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "flatten/prepass.h"
#include "machine_state.h"
#include "base/records.h"
#include "run/report.h"
#include "run/run.h"
#include "scan_builder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int side = 2048;

class QuietReporter : public dozaru::Reporter {
public:
    void file_warning(const dozaru::FileWarning& warning) override {
        std::fputs(dozaru::file_warning_text(warning).c_str(), stderr);
    }
    void print(const std::string&) override {}
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

template <typename Work>
double best_of(int repetitions, Work work) {
    double best = 1e9;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

// A height image with a bow, row offsets and grains standing out of it, as
// the steps meet them.
std::vector<std::int16_t> height_image(unsigned seed) {
    std::vector<std::int16_t> samples = dozaru::fixtures::smooth_surface(side, seed);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double u = x / double(side) - 0.5, v = y / double(side) - 0.5;
            double value = samples[std::size_t(y) * side + x] + 6000.0 * (u * u + v * v) + (y * 37 % 23) * 40.0;
            if ((x / 40 + y / 40) % 9 == 0 && (x % 40 - 20) * (x % 40 - 20) + (y % 40 - 20) * (y % 40 - 20) < 120)
                value += 5000.0;
            samples[std::size_t(y) * side + x] = std::int16_t(std::clamp(value, -32768.0, 32767.0));
        }
    return samples;
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const auto folder = std::filesystem::temp_directory_path() / ("dozaru-prepass-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);

    const std::vector<std::int16_t> samples = height_image(9);
    // "prepass_bench N scars": mending scars alone, the quick measure of it;
    // "prepass_bench N steps WORDS": the steps alone of the word sets whose
    // name holds WORDS, for a profiler.
    const bool scars_only = argc > 2 && std::string(argv[2]) == "scars";
    const bool steps_only = argc > 3 && std::string(argv[2]) == "steps";
    dozaru::fixtures::ScanFile scan;
    scan.header_lines = dozaru::fixtures::standard_header(40960, side, 1, 150.0);
    scan.padded_header_length = 40960;
    scan.images = {samples};
    const std::string path = (folder / "levelled-2048.001").string();
    dozaru::fixtures::write_bytes(path, scan.bytes());

    std::vector<double> values(samples.size());
    // The values again, in strips on the threads as the renderer loads them.
    const dozaru::Parallel* loading = &dozaru::sequential();
    const auto reload = [&](std::span<double> out) {
        dozaru::for_blocks(*loading, 0, static_cast<std::int64_t>(out.size()), side,
                           [&](std::int64_t first, std::int64_t last, std::size_t) {
                               for (std::int64_t i = first; i < last; ++i)
                                   out[static_cast<std::size_t>(i)] = samples[static_cast<std::size_t>(i)];
                           });
    };
    using namespace dozaru;
    // Mending scars alone, on one thread and on every core.
    auto scars_alone = [&] {
        for (const int threads : {1, cores}) {
            PrepassScratch scratch;
            const ThreadsParallel parallel(threads);
            std::int64_t pieces = 0;
            double best = 1e9;
            for (int i = 0; i < repetitions; ++i) {
                reload(values);
                const auto start = Clock::now();
                pieces = mend_scars(values, side, side, 3.0, scratch, parallel);
                best = std::min(best, seconds_since(start));
            }
            std::printf("  %-44s %8.1f ms on %d thread(s), %lld pieces\n", "mend_scars alone", best * 1e3, threads,
                        static_cast<long long>(pieces));
        }
    };
    if (scars_only) {
        scars_alone();
        std::filesystem::remove_all(folder);
        return 0;
    }

    // The whole conversion, as a run of the command line does it.
    auto convert = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {"bench", "-compress"});
        words.push_back(path);
        return best_of(repetitions, [&] {
            std::filesystem::remove(path + ".TIF");
            QuietReporter reporter;
            dozaru::ScanInfo info;
            dozaru::EngineState state;
            dozaru::run_conversion(dozaru::OptionList{words}, info, reporter, state);
        });
    };
    double plain = 1.0;
    if (!steps_only) {
        plain = convert({});
        const double levelled = convert({"-level", "-align", "-autorange"});
        const double aligned = convert({"-level", "-align"});
        const double scarred = convert({"-scars", "-level", "-align"});
        std::printf("conversion of %d x %d, LZW, %d cores (after: %s)\n", side, side, cores, machine_state().c_str());
        std::printf("  %-40s %9.1f ms\n", "no words", plain * 1e3);
        std::printf("  %-40s %9.1f ms  %5.3f x  (target 1.3 x)\n", "-level -align -autorange", levelled * 1e3,
                    levelled / plain);
        std::printf("  %-40s %9.1f ms  %5.3f x\n", "-level -align", aligned * 1e3, aligned / plain);
        std::printf("  %-40s %9.1f ms  %5.3f x of -level -align  (target 1.10 x)\n\n", "-scars -level -align",
                    scarred * 1e3, scarred / aligned);
    }

    // The steps alone, from the values in 16-bit units as the renderer holds them.
    struct Words {
        const char* name;
        dozaru::ConversionSettings settings;
    };
    auto words = [](int level, int align, double mask, double autorange) {
        dozaru::ConversionSettings settings;
        settings.level = static_cast<dozaru::LevelMethod>(level);
        settings.align = static_cast<dozaru::AlignMethod>(align);
        if (mask > 0.0) settings.mask = mask;
        if (autorange >= 0.0) settings.autorange = autorange;
        return settings;
    };
    const Words sets[] = {
        {"-level -align -autorange", words(level_method::plane, align_method::median, -1.0, 0.5)},
        {"-level=poly2 -align=mdiff", words(level_method::poly2, align_method::mdiff, -1.0, -1.0)},
        {"-level=poly3 -align=mdiff -mask", words(level_method::poly3, align_method::mdiff, 1.0, -1.0)},
        {"-level=poly3 -align=mdiff -mask -autorange", words(level_method::poly3, align_method::mdiff, 1.0, 0.5)},
        {"-level -align", words(level_method::plane, align_method::median, -1.0, -1.0)},
        {"-scars -level -align", [&] {
             ConversionSettings settings = words(level_method::plane, align_method::median, -1.0, -1.0);
             settings.scars = 3.0;
             return settings;
         }()},
    };
    std::printf("the steps alone; estimate: (no words + steps on %d cores) / no words (target 1.5 x for\n"
                "-level=poly3 -align=mdiff -mask); %s\n",
                cores, machine_state().c_str());
    std::printf("  %-44s %11s %11s %9s\n", "words", "1 thread", "all cores", "estimate");
    for (const Words& set : sets) {
        if (steps_only && std::string(set.name).find(argv[3]) == std::string::npos) continue;
        auto steps = [&](const Parallel& parallel) {
            loading = &parallel;
            PrepassScratch scratch;
            if (!scratch.reserve(values.size(), set.settings, parallel.threads())) std::abort();
            double best = 1e9;
            for (int i = 0; i < repetitions; ++i) {
                reload(values);
                const auto start = Clock::now();
                correct_image(values, side, side, set.settings, scratch, parallel, reload);
                if (set.settings.autorange) find_auto_range(values, *set.settings.autorange, scratch, parallel);
                best = std::min(best, seconds_since(start));
            }
            return best;
        };
        const double one = steps(sequential());
        const double all = steps(ThreadsParallel(cores));
        std::printf("  %-44s %8.1f ms %8.1f ms %8.3f x\n", set.name, one * 1e3, all * 1e3, (plain + all) / plain);
    }
    scars_alone();
    std::filesystem::remove_all(folder);
    return 0;
}
