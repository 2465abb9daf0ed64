// Force curves as text for spreadsheets and scripts: NAME.curves.csv, one
// row per point, numbers in the C locale.
#pragma once

#include <string>
#include <vector>

#include "outputs/write_result.h"
#include "scan/force_curves.h"
#include "scan/force_plan.h"

namespace dozaru {

// The names of the columns, in order: curve, (a force volume's) column and
// row, segment, point, Z, deflection and force in their units
// ("z_nm", "deflection_nm", "force_nN"), then each other channel
// ("height_sensor_nm" when Z is the ramp, "amplitude_V" ...).
std::vector<std::string> curves_csv_columns(const ForcePlan& plan);

// Writes every point of every curve under those columns, with a line of
// the column names first and nothing else.
WriteResult write_curves_csv(const std::string& target, const ForcePlan& plan, const ForceCurves& curves);

}  // namespace dozaru
