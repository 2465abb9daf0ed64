// Other families' force curves planned as this family's: which curve is the
// deflection and which the Z, where the ramp turns, the units, and what the
// calibration lacks.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "json_validation.h"
#include "outputs/output_plan.h"
#include "run/model_force.h"
#include "run/preview.h"
#include "run/run.h"
#include "test_support.h"

namespace dozaru::test {
namespace {

namespace fs = std::filesystem;

// Builds a curve whose x runs from 0 in steps of 0.001 (0, 0.001, 0.002, ...), one x per y, so x
// and y always have equal length and each test only has to vary the name, segment, units and y
// values. An empty segment marks an unlabelled recording.
ModelCurve curve(std::string name, std::string segment, std::string y_unit, std::vector<double> y,
                 std::string x_unit = "s") {
    ModelCurve out;
    out.name = std::move(name);
    out.segment = std::move(segment);
    out.x_unit = std::move(x_unit);
    out.y_unit = std::move(y_unit);
    out.y = std::move(y);
    for (std::size_t i = 0; i < out.y.size(); ++i) out.x.push_back(0.001 * static_cast<double>(i));
    return out;
}

// An Asylum force wave: one unlabelled recording that turns at the
// deflection's peak; Z sensor and deflection in metres.
ScanModel igor_wave() {
    ScanModel model;
    model.format = ScanFormat::igor;
    // The deflection peaks at index 2 (4e-9 m), so the turn puts points 0 to 2 in the extend and
    // points 3 and 4 in the retract, the 3 and 2 the first test expects; "Raw" is a third curve
    // that is neither the deflection nor the Z sensor.
    model.curves = {curve("Raw", "", "m", {1e-6, 2e-6, 3e-6, 2.5e-6, 1.5e-6}),
                    curve("Defl", "", "m", {0.0, 1e-9, 4e-9, 2e-9, -1e-9}),
                    curve("ZSnsr", "", "m", {1.1e-6, 2.1e-6, 3.1e-6, 2.6e-6, 1.6e-6})};
    // Spring constant in N/m and deflection sensitivity in m/V; 1e-7 m/V is the 100 nm/V the first
    // test checks.
    model.spring_constant = 0.5;
    model.deflection_sensitivity = 1e-7;
    return model;
}

// A JPK force file: labelled segments, a pause between them, the force in
// newtons, the height falling as the tip approaches.
ScanModel jpk_segments() {
    ScanModel model;
    model.format = ScanFormat::jpk_force;
    // Here the deflection curve holds force in newtons, and the height falls from 5e-6 to 3e-6 m
    // during the extend.
    std::vector<ModelCurve> extend = {curve("vDeflection", "extend", "N", {0.0, 1e-9, 3e-9}, "m"),
                                      curve("capacitiveSensorHeight", "extend", "m", {5e-6, 4e-6, 3e-6}, "m")};
    // The pause's two points must not appear in the plan, which counts only the 3 extend and 2
    // retract points.
    std::vector<ModelCurve> pause = {curve("vDeflection", "pause", "N", {3e-9, 3e-9}, "m"),
                                     curve("capacitiveSensorHeight", "pause", "m", {3e-6, 3e-6}, "m")};
    std::vector<ModelCurve> retract = {curve("vDeflection", "retract", "N", {3e-9, -2e-9}, "m"),
                                       curve("capacitiveSensorHeight", "retract", "m", {3e-6, 5e-6}, "m")};
    // Appends extend, pause and retract in that order, so the curves are listed in recording
    // order.
    for (auto* part : {&extend, &pause, &retract}) model.curves.insert(model.curves.end(), part->begin(), part->end());
    // No deflection sensitivity is set; the spring constant alone turns the stored force back into
    // a deflection: 3e-9 N / 0.02 N/m = 150 nm.
    model.spring_constant = 0.02;
    return model;
}

TEST(ModelForce, AnUnlabelledRecordingTurnsAtTheDeflectionsPeak) {
    // The wave has no segment labels, so the split into extend and retract comes from the
    // deflection's peak alone.
    const std::optional<ModelForce> force = model_force(igor_wave());
    ASSERT_TRUE(force);
    const ForcePlan& plan = force->plan;
    EXPECT_EQ(plan.extend_points, 3);
    EXPECT_EQ(plan.retract_points, 2);
    EXPECT_EQ(plan.z_source, ZSource::height_sensor);
    ASSERT_TRUE(plan.height_sensor && plan.deflection);
    EXPECT_EQ(plan.channels[*plan.height_sensor].name, "ZSnsr");
    EXPECT_EQ(plan.channels[*plan.deflection].name, "Defl");
    EXPECT_EQ(plan.deflection_unit, "nm");
    EXPECT_TRUE(plan.force);
    EXPECT_DOUBLE_EQ(*plan.deflection_sensitivity, 100.0);  // nm/V
    const ForceCurves& curves = force->curves;
    EXPECT_EQ(curves.points(), 5);
    // The Z sensor's 3.1e-6 m at the peak, expressed in nm.
    EXPECT_NEAR(curves.z[2], 3100.0, 1e-9);
    // 4e-9 m of deflection becomes 4 nm, and the force is 4 nm × 0.5 N/m = 2 nN.
    EXPECT_NEAR(curves.channels[*plan.deflection][2], 4.0, 1e-12);
    EXPECT_NEAR(curves.force[2], 2.0, 1e-12);  // 4 nm x 0.5 N/m
    EXPECT_TRUE(plan.missing.empty());
}

TEST(ModelForce, LabelledSegmentsSkipThePauseAndZGrowsTowardsTheSample) {
    const std::optional<ModelForce> force = model_force(jpk_segments());
    ASSERT_TRUE(force);
    const ForcePlan& plan = force->plan;
    EXPECT_EQ(plan.extend_points, 3);
    EXPECT_EQ(plan.retract_points, 2);
    const ForceCurves& curves = force->curves;
    // The height fell from 5 to 3 um on the way in: Z is its negative.
    const std::vector<double> z = {-5000.0, -4000.0, -3000.0, -3000.0, -5000.0}, nN = {0.0, 1.0, 3.0, 3.0, -2.0};
    ASSERT_TRUE(plan.force);
    ASSERT_EQ(curves.z.size(), z.size());
    ASSERT_EQ(curves.force.size(), nN.size());
    for (std::size_t i = 0; i < z.size(); ++i) {
        EXPECT_NEAR(curves.z[i], z[i], 1e-9);
        EXPECT_NEAR(curves.force[i], nN[i], 1e-12);
    }
    // The deflection is the force over the spring constant.
    EXPECT_NEAR(curves.channels[*plan.deflection][2], 150.0, 1e-9);
    EXPECT_EQ(plan.deflection_unit, "nm");
}

// What the calibration lacks decides which columns there are and what the
// user is told.
TEST(ModelForce, WhatTheCalibrationLacks) {
    // Each case starts from a fresh segmented model, or replaces it whole with the wave, then
    // states whether force and deflection exist, the deflection's unit, the calibrations reported
    // missing, and where Z comes from.
    struct Case {
        const char* name;
        std::function<void(ScanModel&)> change;
        bool force;
        bool deflection;
        std::string deflection_unit;
        std::vector<std::string> missing;
        ZSource z;
    };
    // A stored force needs no spring constant, so nothing is missing, but without one there is no
    // deflection. Deflection in m without one gives no force and names the spring constant. Volts
    // plus a sensitivity give nm and force. Volts alone stay in V and name the sensitivity. With
    // only the deflection curves left, Z comes from the ramp, and with no Z curve at all, from the
    // point index.
    const Case cases[] = {
        {"force without a spring constant", [](ScanModel& m) { m.spring_constant.reset(); }, true, false, "", {},
         ZSource::height_sensor},
        {"deflection in m without a spring constant",
         [](ScanModel& m) {
             // Assigns a whole new model, so the segmented model the loop built has no effect on
             // this case.
             m = igor_wave();
             m.spring_constant.reset();
         },
         false, true, "nm", {"spring constant"}, ZSource::height_sensor},
        {"deflection in volts with a sensitivity",
         [](ScanModel& m) {
             m = igor_wave();
             for (ModelCurve& c : m.curves)
                 if (c.name == "Defl") c.y_unit = "V";
         },
         true, true, "nm", {}, ZSource::height_sensor},
        {"deflection in volts alone",
         [](ScanModel& m) {
             m = igor_wave();
             m.deflection_sensitivity.reset();
             for (ModelCurve& c : m.curves)
                 if (c.name == "Defl") c.y_unit = "V";
         },
         false, true, "V", {"deflection sensitivity"}, ZSource::height_sensor},
        {"no Z sensor: the height plotted against",
         [](ScanModel& m) { std::erase_if(m.curves, [](const ModelCurve& c) { return c.name != "vDeflection"; }); },
         true, true, "nm", {}, ZSource::ramp},
        {"no Z at all",
         [](ScanModel& m) {
             m = igor_wave();
             // Removes "Raw" from the front and "ZSnsr" from the back, leaving only "Defl".
             m.curves.erase(m.curves.begin());
             m.curves.pop_back();
         },
         true, true, "nm", {"Z sensor"}, ZSource::point},
    };
    // Besides each case's expectations, every case must keep three rules: one curve column per
    // planned channel, one Z per planned point, and a force column only when the plan has force.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanModel model = jpk_segments();
        c.change(model);
        const std::optional<ModelForce> force = model_force(model);
        ASSERT_TRUE(force);
        EXPECT_EQ(force->plan.force, c.force);
        EXPECT_EQ(force->plan.deflection.has_value(), c.deflection);
        EXPECT_EQ(force->plan.deflection_unit, c.deflection_unit);
        EXPECT_EQ(force->plan.missing, c.missing);
        EXPECT_EQ(force->plan.z_source, c.z);
        EXPECT_EQ(force->curves.channels.size(), force->plan.channels.size());
        EXPECT_EQ(force->curves.z.size(), static_cast<std::size_t>(force->plan.points()));
        EXPECT_EQ(force->curves.force.size(), c.force ? force->curves.z.size() : 0u);
    }
}

// Curves that are no force curve stay out of the force outputs.
TEST(ModelForce, SpectraAndGraphsAreNoForceCurves) {
    // A lone current-against-voltage curve has no deflection or Z, so no force plan is returned.
    ScanModel spectrum;
    spectrum.curves = {curve("Current", "", "A", {1e-12, 2e-12, 3e-12}, "V")};
    EXPECT_FALSE(model_force(spectrum));
    ScanModel retract_only = jpk_segments();
    // Keeping only the retract segment leaves no extend, which is also refused.
    std::erase_if(retract_only.curves, [](const ModelCurve& c) { return c.segment != "retract"; });
    EXPECT_FALSE(model_force(retract_only));
    ScanModel no_points = igor_wave();
    // The comma clears both x and y, leaving every curve empty.
    for (ModelCurve& c : no_points.curves) c.x.clear(), c.y.clear();
    EXPECT_FALSE(model_force(no_points));
    ScanModel all_nan = igor_wave();
    for (ModelCurve& c : all_nan.curves)
        if (c.name == "Defl") c.y.assign(c.y.size(), NAN);
    EXPECT_FALSE(model_force(all_nan));
}

// The real force files convert to curves, a plot and a record whose force
// is the file's: the Igor deflection times its spring constant, the JPK
// force as stored.
TEST(ModelForce, RealForceFilesConvertToCurvesPlotAndRecord) {
    struct Case {
        const char* name;
        // Points expected in each segment; the curves file must have one row per point.
        int extend, retract;
        const char* first_line;
    };
    const Case cases[] = {
        {"ibw-force-curve-1261.ibw", 226, 1035, "curve,segment,point,z_nm,deflection_nm,force_nN,raw_nm"},
        {"jpk-force-curve-6000.jpk-force", 6000, 2400,
         "curve,segment,point,z_nm,deflection_nm,force_nN,cellhesion_height_nm"},
    };
    // The files are not part of the tests' own data, so the test is skipped rather than failed
    // when their folder is absent.
    if (!fs::is_directory(other_formats_dir()))
        GTEST_SKIP() << "needs the other instruments' files in " << other_formats_dir() << ", which is absent";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Converts a copy in a temporary folder so the outputs written next to it stay there; the
        // options also ask for the JSON record and the figure.
        const std::string path = convert_real_copy(dir, c.name, {"-json", "-figure", "-modulus=sphere:5000"},
                                                   other_formats_dir());
        // Reads the first curves output; its header line names the columns, and the last column is
        // the file's extra channel.
        std::ifstream csv(output_name(path, OutputKind::curves, 0));
        std::string line;
        ASSERT_TRUE(std::getline(csv, line));
        EXPECT_EQ(line, c.first_line);
        // Counts the data rows after the header, which must equal extend plus retract points.
        std::size_t rows = 0;
        while (std::getline(csv, line)) ++rows;
        EXPECT_EQ(rows, static_cast<std::size_t>(c.extend + c.retract));
        EXPECT_TRUE(fs::exists(output_name(path, OutputKind::figure, 0)));
        std::ifstream in(path + ".json");
        const nlohmann::json record = nlohmann::json::parse(in);
        const nlohmann::json& force = record["force"];
        EXPECT_EQ(force["extend_points"], c.extend);
        EXPECT_EQ(force["retract_points"], c.retract);
        EXPECT_EQ(force["z_source"], "height sensor");
        // Both a positive maximum force and a positive modulus must appear in the record.
        EXPECT_GT(force["curve"]["max_force"].get<double>(), 0.0);
        EXPECT_GT(force["curve"]["modulus_kPa"].get<double>(), 0.0);
        // The record must also conform to the scan-record schema.
        EXPECT_TRUE(valid_against("scan-record.schema.json", {path + ".json"}));
        // The window shows the plot the run writes.
        ScanInfo info;
        CapturingReporter reporter;
        EngineState state;
        // A preview of the same file must yield exactly one picture of nonzero width.
        const std::unique_ptr<ScanPreview> preview = run_preview(OptionList{{"dozaru", path}}, info, reporter, state);
        ASSERT_TRUE(preview) << reporter.log;
        ASSERT_EQ(preview->pictures.size(), 1u);
        EXPECT_GT(preview->pictures[0].width, 0u);
    }
}

}  // namespace
}  // namespace dozaru::test
