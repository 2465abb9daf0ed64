// A force volume's conversion on one core: the 16 x 16 recording of
// ../shared/real-force (or, without it, a built one of the same size) with
// its maps and -modulus, and the parts apart: reading and calibrating the
// curves, measuring them, the Hertz fits, the curves as text.
//   force_bench [repetitions]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/line_reader.h"
#include "force/curve_analysis.h"
#include "outputs/curves_csv.h"
#include "outputs/output_file.h"
#include "run/force_file.h"
#include "run/report.h"
#include "run/run.h"
#include "scan/force_curves.h"
#include "scan/force_plan.h"
#include "scan_builder.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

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
        best.wall = std::min(best.wall, std::chrono::duration<double>(Clock::now() - start).count());
        best.cpu = std::min(best.cpu, cpu_seconds() - cpu_start);
    }
    return best;
}

// 16 x 16 curves of 1024 + 1024 4-byte samples behind a 2-byte header.
std::string built_volume() {
    dozaru::fixtures::ForceFile file;
    file.extend = file.retract = 1024;
    file.columns = file.rows = 16;
    file.scan_lines = {"\\Scan Size: 2000 nm", "\\Tip Half Angle: 0.314159", "\\Modulus Fit Model: Sneddon (Conical)"};
    dozaru::fixtures::ForceChannel deflection;
    deflection.bytes_per_sample = 4;
    for (int c = 0; c < 256; ++c) {
        std::vector<std::int32_t> extend;
        for (int i = 0; i < 1024; ++i) extend.push_back(i < 700 ? 0 : (i - 700) * (i - 700) * 20 * 256 / (1 + c % 3));
        for (int i = 1023; i >= 0; --i) deflection.samples.push_back(extend[static_cast<std::size_t>(i)]);
        for (int i = 0; i < 1024; ++i)
            deflection.samples.push_back(i < 30 ? extend[static_cast<std::size_t>(1023 - i)] : i < 60 ? -2000 * 256 : 0);
    }
    file.channels = {deflection};
    return file.bytes();
}

class Quiet : public dozaru::Reporter {
public:
    void file_warning(const dozaru::FileWarning&) override {}
    void print(const std::string&) override {}
};

}  // namespace

int main(int argc, char** argv) {
    using namespace dozaru;
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path folder = fs::temp_directory_path() / ("dozaru-force-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path real = fs::path(DOZARU_REAL_FORCE) / "v9.20-force-volume-16x16.spm";
    const fs::path input = folder / "volume.spm";
    std::string what = "the real 16 x 16 recording";
    if (fs::exists(real)) {
        fs::copy_file(real, input);
    } else {
        what = "a built 16 x 16 volume (no " + real.string() + ")";
        fixtures::write_bytes(input.string(), built_volume());
    }
    std::vector<std::uint8_t> bytes;
    std::string reason;
    if (!read_regular_file(input.string(), bytes, reason)) {
        std::fprintf(stderr, "cannot read %s: %s\n", input.c_str(), reason.c_str());
        return 1;
    }
    const auto size = static_cast<std::int64_t>(bytes.size());
    const ForcePlanning planning = plan_force(bytes, size, 16, 16);
    if (!planning.plan) {
        std::fprintf(stderr, "the volume's curves cannot be read\n");
        return 1;
    }
    const ForcePlan& plan = *planning.plan;
    const MemorySource source(bytes);
    ConversionSettings settings;
    settings.modulus = ModulusOptions{};
    std::printf("%s, best of %d, one core (processor seconds; wall in brackets)\n", what.c_str(), repetitions);

    const auto report = [](const char* part, const Cost& cost) {
        std::printf("  %-44s %7.3f s  (%.3f s)\n", part, cost.cpu, cost.wall);
    };
    report("read and calibrate the curves", best_of(repetitions, [&] { read_force_curves(plan, source, size); }));
    const ForceCurves curves = read_force_curves(plan, source, size);
    report("adhesion and largest force of every curve", best_of(repetitions, [&] {
               for (std::int64_t c = 0; c < curves.curves; ++c)
                   curve_results(curves.curve(curves.force, c), curves.extend, curves.retract);
           }));
    const HertzTip tip = hertz_tip(ModulusOptions{}, plan);
    report("Hertz fit of every extend segment", best_of(repetitions, [&] {
               for (std::int64_t c = 0; c < curves.curves; ++c)
                   fit_hertz(curves.curve(curves.z, c).first(1024), curves.curve(curves.channels[0], c).first(1024),
                             *plan.spring_constant, tip, 0.5);
           }));
    set_outputs_synced(false);
    const std::string csv = (folder / "curves.csv").string();
    report("NAME.curves.csv", best_of(repetitions, [&] { write_curves_csv(csv, plan, curves); }));
    report("dozaru-convert -modulus -no-sync -jobs=1", best_of(repetitions, [&] {
               ScanInfo info;
               Quiet quiet;
               EngineState state;
               run_conversion(OptionList{{"dozaru-convert", "-jobs=1", "-no-sync", "-modulus", input.string()}}, info,
                              quiet, state);
           }));
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
