// Arbitrary bytes as a scan file, all in memory (another family's file
// read into its model and planned as a run plans it): header scan in both
// dialects, the header's key lines, size checks, both layouts, the corrections, the thumbnail, the
// physical scale and the heights, every row of every picture made; a force
// file's curves read, measured and fitted. Nothing is written to disk.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "scan/calibration.h"
#include "fuzz_support.h"
#include "picture/render.h"
#include "scan/sample_source.h"
#include "run/scan_file.h"
#include "run/scan_values.h"
#include "run/force_file.h"
#include "formats/scan_model.h"
#include "outputs/curves_csv.h"
#include "run/other_format.h"

using namespace dozaru;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string path = "scan.001";
    // Side by side with a thumbnail; then split, compressed and Z-scaled in
    // colour; then every correction; last, the physical scale and the
    // heights, split.
    ConversionSettings settings[4];
    settings[1].split = 1;
    settings[1].compress = 1;
    settings[1].z_range = 3.0;
    settings[1].color = 1;
    settings[2].level = LevelMethod::plane;
    settings[2].align = AlignMethod::median;
    settings[2].autorange = 0.5;
    settings[3].scale = settings[3].heights = settings[3].split = 1;
    settings[3].align = AlignMethod::median;

    ScanInfo info;
    fuzz::QuietReporter reporter;
    FileReport report;
    ScanPlan plan;
    // Another family's file: its model planned as 4-byte samples, as a run
    // plans it, and rendered from those like any other.
    LargeBuffer samples;
    std::span<const std::uint8_t> stored = bytes;
    if (const std::optional<ScanFormat> format = detect_format(bytes)) {
        const ModelResult result = read_scan_model(*format, bytes);
        if (std::holds_alternative<FormatRefusal>(result)) return 0;
        std::int64_t held = 0;
        if (!plan_model(std::get<ScanModel>(result), plan, samples, held)) return 0;
        stored = {samples.bytes(), static_cast<std::size_t>(held)};
    } else {
        plan = read_scan_plan(bytes, static_cast<std::int64_t>(size), path, info, report, false);
        deliver(report, reporter);
        // The header's key lines, as the Python module reads them.
        for (const auto& [key, value] : header_lines(bytes, scan_header(bytes).header_length)) {
            fuzz::touch(key);
            fuzz::touch(value);
        }
    }
    if (plan.refusal) return 0;
    if (plan.images.empty() && !plan.force) return 0;
    report = FileReport{};
    announce_scan(plan, path, info, report);
    deliver(report, reporter);
    const MemorySource source(stored);
    RenderBuffers buffers;
    ColorTable table{};
    std::vector<std::uint8_t> row;
    std::size_t touched = 0;
    auto pull = [&](std::uint32_t width, std::uint32_t height, std::size_t bytes_per_pixel, const RowSource& rows) {
        row.resize(std::size_t{width} * bytes_per_pixel);
        for (std::uint32_t y = 0; y < height; ++y) {
            rows(y, row.data());
            touched += row.empty() ? 0 : row[y % row.size()];
        }
    };
    RenderSinks sinks;
    sinks.pictures = [&](std::size_t, std::size_t, std::uint32_t width, std::uint32_t height, const RowSource& rows,
                         std::size_t) { pull(width, height, 3, rows); };
    sinks.heights = [&](std::size_t, std::uint32_t width, std::uint32_t height, const RowSource& rows) {
        pull(width, height, 4, rows);
    };
    // A force file's curves: read, measured, fitted, mapped and plotted.
    if (plan.force) {
        ConversionSettings fit;
        fit.modulus = ModulusOptions{};
        fit.json = true;
        FileReport told;
        const ForceAnalysis force = analyse_force(*plan.force, plan_curves(plan, source, static_cast<std::int64_t>(size)), fit,
                                                  path, told);
        touched += force.curves.z.size() + curves_csv_columns(*plan.force).size();
        for (const FigurePanel& panel : force_map_panels(*plan.force, force, std::nullopt, fit, table))
            pull(panel.width, panel.height, 3, panel.rows);
        touched += force_record(*plan.force, force, fit).maps.size();
        touched += force_plot(*plan.force, force, path, fit, table).extend_x.size();
    }
    if (plan.images.empty()) return touched == 0xFFFFFFFF ? 1 : 0;
    for (int pass = 0; pass < 4; ++pass) {
        if (settings[pass].scale)
            for (const ImagePlan& image : plan.images)
                touched += pixel_size(image.scan_size, image.samples_per_line, image.lines).has_value();
        if (!reserve_render_memory(plan, settings[pass], buffers)) continue;
        Palette palette;
        Thumbnail thumbnail;
        render_scan(plan, settings[pass], source, palette, table, buffers, pass == 0 ? &thumbnail : nullptr, sinks);
    }
    return touched == 0xFFFFFFFF ? 1 : 0;
}
