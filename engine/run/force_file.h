// A force file's conversion beside the image path: its curves planned from
// the header, read, measured and written (the curves as text, a force
// volume's maps, a single curve's plot), and its part of the record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/records.h"
#include "force/curve_analysis.h"
#include "outputs/force_plot.h"
#include "outputs/output_plan.h"
#include "outputs/scan_record.h"
#include "picture/figure_panel.h"
#include "run/report.h"
#include "scan/force_curves.h"
#include "scan/scan_plan.h"

namespace dozaru {

// Plans the curves of a force file whose images the plan holds (a force
// volume's height image): sets plan.force, or the refusal and why; lesser
// warnings for what the calibration lacks go into plan.notices.
void plan_force_curves(ScanPlan& plan, std::span<const std::uint8_t> header, std::int64_t file_size,
                       const std::string& path);

// What a plan adds to the outputs.
ForceOutputs force_outputs(const ScanPlan& plan, const ConversionSettings& settings);

// Whether "-modulus" can fit the curves: their force is known in nN and
// the words or the header give a tip shape.
bool modulus_fitted(const ForcePlan& plan, const ConversionSettings& settings);

// The curves read and measured.
struct ForceAnalysis {
    ForceCurves curves;
    std::string result_unit;  // of adhesion and max_force: "nN", else the deflection's
    std::vector<CurveResults> results;
    bool modulus = false;  // fitted
    HertzTip tip;
    std::vector<std::optional<HertzFit>> fits;
};

// The plan's curves: read from the samples (held: how many of the file's
// bytes the source can give), or as they were read with the file. Throws
// std::bad_alloc.
ForceCurves plan_curves(const ScanPlan& plan, const SampleSource& source, std::int64_t held);

// Measures the curves (the modulus with -modulus), telling what keeps the
// modulus from being fitted. Throws std::bad_alloc.
ForceAnalysis analyse_force(const ForcePlan& plan, ForceCurves curves, const ConversionSettings& settings,
                            const std::string& path, FileReport& report);

// A force volume's map of one quantity: row y of the picture (top first;
// the first recorded row at the bottom, as the image) as floats, NaN where
// a curve gives none.
enum class ForceMap { adhesion, max_force, modulus };
std::vector<float> force_map(const ForcePlan& plan, const ForceAnalysis& analysis, ForceMap map);

// The maps as figure panels with colour bars, in the colours of the pictures.
std::vector<FigurePanel> force_map_panels(const ForcePlan& plan, const ForceAnalysis& analysis,
                                          const std::optional<PixelSize>& pixel, const ConversionSettings& settings,
                                          const ColorTable& table);

// A force volume's grid is a few pixels a side: its figure shows each
// panel enlarged, each pixel a square of factor x factor, so that its maps
// can be seen at 300 dots per inch.
std::uint32_t figure_enlargement(std::uint32_t width);
FigurePanel enlarged(FigurePanel panel, std::uint32_t factor);

// A single curve's plot: force (else deflection) against Z, its segments in
// two colours of the pictures' colour map.
ForcePlot force_plot(const ForcePlan& plan, const ForceAnalysis& analysis, const std::string& title,
                     const ConversionSettings& settings, const ColorTable& table);

// The force part of the record.
ForceRecord force_record(const ForcePlan& plan, const ForceAnalysis& analysis, const ConversionSettings& settings);

}  // namespace dozaru
