// Another family's force curve (an Igor force wave, a JPK force file) as
// this family's force files are planned and read: one curve of extend and
// retract points, Z in nm growing towards the sample, deflection in nm and
// force in nN where the file's calibration tells them, so that the curves'
// text, plot, record and modulus come out as they do for our own files.
#pragma once

#include <optional>

#include "formats/scan_model.h"
#include "scan/force_curves.h"
#include "scan/force_plan.h"

namespace dozaru {

struct ModelForce {
    ForcePlan plan;
    ForceCurves curves;
};

// The model's force curve, or none when its curves hold no deflection (a
// spectrum, a graph) or no extend segment.
std::optional<ModelForce> model_force(const ScanModel& model);

}  // namespace dozaru
