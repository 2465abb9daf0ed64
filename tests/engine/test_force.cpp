// Force curves: the layout and calibration rules on small built files, the
// Hertz fit on synthetic curves, the outputs, and the real recordings
// against Gwyddion's import of them.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include <nlohmann/json.hpp>

#include "force/curve_analysis.h"
#include "gwy_reading.h"
#include "json_validation.h"
#include "outputs/curves_csv.h"
#include "outputs/force_plot.h"
#include "run/preview.h"
#include "run/force_file.h"
#include "scan/force_curves.h"
#include "scan/force_plan.h"
#include "test_support.h"

namespace dozaru::test {
namespace {

using fixtures::ForceChannel;
using fixtures::ForceFile;

// The deflection of the fixtures: stored from the turn (400 first), the
// retract dipping below its baseline before it ends at 0.
ForceChannel deflection_channel(int bytes = 2, int labelled = 2) {
    ForceChannel channel;
    channel.bytes_per_sample = bytes;
    channel.labelled_bytes = labelled;
    // When the samples are 4 bytes wide but labelled as 2, each value is stored 256 times larger,
    // so reading them back gives the same nm as the 2-byte fixture: 400 is stored as 102400.
    const int factor = bytes == 4 && labelled == 2 ? 256 : 1;
    // The extend is stored from the turn and read back reversed, while the retract is kept in
    // order. At 0.01875 nm a sample, 400, 300, 100, 0 become 0, 1.875, 5.625, 7.5, and 380, 200,
    // -100, 0 become 7.125, 3.75, -1.875, 0.
    for (const int sample : {400, 300, 100, 0, 380, 200, -100, 0}) channel.samples.push_back(sample * factor);
    return channel;
}

// A Z channel read at 0.15 nm a sample, as the two_channels case shows. The extend 2000…500 reads
// reversed as 75, 150, 225, 300 nm, and the retract 2000…800 as 300, 240, 180, 120 nm.
ForceChannel height_sensor_channel() {
    ForceChannel channel;
    channel.type = "ZSensor";
    channel.name = "Height Sensor";
    channel.z_scale_line = "V [Sens. ZsensSens] (0.0003750000 V/LSB) 5.119550 V";
    channel.spring_constant = "90";  // the deflection's own constant holds
    channel.samples = {2000, 1500, 1000, 500, 2000, 1600, 1200, 800};
    return channel;
}

// Leaves columns and rows at their defaults, so the built file holds one curve.
ForceFile single_curve(std::vector<ForceChannel> channels) {
    ForceFile file;
    file.channels = std::move(channels);
    return file;
}

// One expected outcome of planning and reading a built file. z, deflection and force are per point
// in the plan's units. missing lists the calibration items the plan must report. stored_bytes is
// the sample width the plan must settle on.
struct CalibrationCase {
    const char* name;
    ForceFile file;
    std::vector<double> z, deflection, force;  // force empty: not known
    std::string z_unit, deflection_unit;
    std::vector<std::string> missing;
    int stored_bytes = 2;
};

// 0.000375 V/LSB x 50 nm/V = 0.01875 nm a sample; spring constant 0.5 N/m;
// the ramp 10 V x 20 nm/V = 200 nm over 4 points.
const std::vector<double> ramp_z = {0, 200.0 / 3, 400.0 / 3, 200, 200, 400.0 / 3, 200.0 / 3, 0};
// Each stored sample times 0.01875 nm, in the order of the read curve: 7.5 is 400 x 0.01875.
const std::vector<double> deflection_nm = {0, 1.875, 5.625, 7.5, 7.125, 3.75, -1.875, 0};
// Deflection in nm times 0.5 N/m gives nN: 7.5 nm x 0.5 = 3.75 nN.
const std::vector<double> force_nN = {0, 0.9375, 2.8125, 3.75, 3.5625, 1.875, -0.9375, 0};

std::vector<CalibrationCase> calibration_cases() {
    std::vector<CalibrationCase> cases;
    cases.push_back({"one_channel", single_curve({deflection_channel()}), ramp_z, deflection_nm, force_nN, "nm", "nm", {}});
    // 0.000375 V/LSB x 400 nm/V = 0.15 nm a sample of the height sensor.
    cases.push_back({"two_channels", single_curve({deflection_channel(), height_sensor_channel()}),
                     {75, 150, 225, 300, 300, 240, 180, 120}, deflection_nm, force_nN, "nm", "nm", {}});
    // Same nm as the 2-byte case, because deflection_channel(4, 2) scales each sample by 256.
    CalibrationCase wide{"int32_behind_2_byte_header", single_curve({deflection_channel(4, 2)}), ramp_z, deflection_nm,
                         force_nN, "nm", "nm", {}};
    wide.stored_bytes = 4;
    cases.push_back(wide);
    ForceFile no_spring = single_curve({deflection_channel()});
    no_spring.channels[0].spring_constant.clear();
    // Without a spring constant the deflection is still in nm, but no force can be formed.
    cases.push_back({"missing_spring_constant", no_spring, ramp_z, deflection_nm, {}, "nm", "nm", {"spring constant"}});
    // A deflection sensitivity written without its unit is still nm/V.
    ForceFile bare = single_curve({deflection_channel()});
    bare.general_lines[1] = "\\@Sens. DeflSens: V 50.00000";
    cases.push_back({"sensitivity_without_unit", bare, ramp_z, deflection_nm, force_nN, "nm", "nm", {}});
    ForceFile no_sensitivity = single_curve({deflection_channel()});
    // Removing the sensitivity line leaves the deflection in volts, each nm value over 50 nm/V
    // (7.5 nm becomes 0.15 V). Force is then unknown too.
    no_sensitivity.general_lines.erase(no_sensitivity.general_lines.begin() + 1);
    std::vector<double> volts;
    for (const double nm : deflection_nm) volts.push_back(nm / 50.0);
    cases.push_back({"missing_deflection_sensitivity", no_sensitivity, ramp_z, volts, {}, "nm", "V",
                     {"deflection sensitivity"}});
    ForceFile no_ramp = single_curve({deflection_channel()});
    no_ramp.ramp_line.clear();
    // Without a ramp size, Z falls back to the point index with an empty unit, while deflection
    // and force stay calibrated.
    cases.push_back({"missing_ramp", no_ramp, {0, 1, 2, 3, 3, 2, 1, 0}, deflection_nm, force_nN, "", "nm", {"ramp size"}});
    return cases;
}

class ForceCalibration : public ::testing::TestWithParam<CalibrationCase> {};

TEST_P(ForceCalibration, LayoutAndUnitsFollowTheHeader) {
    const CalibrationCase& c = GetParam();
    const std::string bytes = c.file.bytes();
    // Zero columns and rows ask for a single-curve plan.
    const ForcePlanning planning = plan_force(bytes_of(bytes), static_cast<std::int64_t>(bytes.size()), 0, 0);
    // The plan and the problem are looked at as alternatives, so the refusal reason is printed
    // when no plan comes back.
    ASSERT_TRUE(planning.plan) << "refused as " << static_cast<int>(*planning.problem);
    const ForcePlan& plan = *planning.plan;
    EXPECT_EQ(plan.extend_points, 4);
    EXPECT_EQ(plan.retract_points, 4);
    EXPECT_EQ(plan.curves(), 1);
    EXPECT_EQ(plan.channels.front().bytes_per_sample, c.stored_bytes);
    EXPECT_EQ(plan.z_unit, c.z_unit);
    EXPECT_EQ(plan.deflection_unit, c.deflection_unit);
    // A plan promises force exactly when the case expects force values.
    EXPECT_EQ(plan.force, !c.force.empty());
    EXPECT_EQ(plan.missing, c.missing);

    const ForceCurves curves = read_force_curves(plan, MemorySource(bytes_of(bytes)), static_cast<std::int64_t>(bytes.size()));
    EXPECT_FALSE(curves.short_file);
    ASSERT_EQ(curves.z.size(), c.z.size());
    for (std::size_t i = 0; i < c.z.size(); ++i) {
        EXPECT_NEAR(curves.z[i], c.z[i], 1e-9) << "z of point " << i;
        // The deflection is found among the read channels through the index the plan chose.
        EXPECT_NEAR(curves.channels[*plan.deflection][i], c.deflection[i], 1e-9) << "deflection of point " << i;
        if (!c.force.empty()) {
            EXPECT_NEAR(curves.force[i], c.force[i], 1e-9) << "force of point " << i;
        }
    }
    // The force vector must also be empty, not merely skipped, when the plan has no force.
    EXPECT_EQ(curves.force.empty(), c.force.empty());
}

// Each case's name becomes the test name suffix, so the names keep to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, ForceCalibration, ::testing::ValuesIn(calibration_cases()),
                         [](const ::testing::TestParamInfo<CalibrationCase>& info) { return info.param.name; });

// Files whose curves cannot be read, each with the reason it gives.
TEST(ForcePlan, RefusesCurvesItCannotRead) {
    struct Case {
        const char* name;
        ForceFile file;
        ForceProblem problem;
    };
    ForceFile no_points = single_curve({deflection_channel()});
    // A zero point count leaves nothing to read.
    no_points.points_text = "0";
    ForceFile short_length = single_curve({deflection_channel()});
    // Five samples for eight points makes the labelled data length too short.
    short_length.channels[0].samples.resize(5);
    ForceFile past_end = single_curve({deflection_channel()});
    // Shifting the data offset by 1 MiB puts the curves beyond the file's bytes.
    past_end.offset_shift = 1 << 20;
    ForceFile odd_bytes = single_curve({deflection_channel()});
    // Only widths the reader accepts pass; 3 bytes a sample is refused as a size fault.
    odd_bytes.channels[0].labelled_bytes = 3;
    ForceFile huge_points = single_curve({deflection_channel()});
    // Point counts this large are refused as no_points rather than as a size fault.
    huge_points.points_text = "2000000000 2000000000";
    ForceFile claims_more = single_curve({deflection_channel()});
    // 8000 samples claimed against the eight the fixture holds.
    claims_more.points_text = "4000 4000";
    const Case cases[] = {
        {"no points", no_points, ForceProblem::no_points},
        {"no channel", single_curve({}), ForceProblem::no_channel},
        {"data length too short", short_length, ForceProblem::bad_sizes},
        {"data past the end", past_end, ForceProblem::past_file_end},
        {"3 bytes a sample", odd_bytes, ForceProblem::bad_sizes},
        {"points beyond any ramp", huge_points, ForceProblem::no_points},
        {"more samples than the file holds", claims_more, ForceProblem::bad_sizes},
    };
    // Every case must give no plan and exactly its own problem.
    for (const Case& c : cases) {
        const std::string bytes = c.file.bytes();
        const ForcePlanning planning = plan_force(bytes_of(bytes), static_cast<std::int64_t>(bytes.size()), 0, 0);
        EXPECT_FALSE(planning.plan) << c.name;
        ASSERT_TRUE(planning.problem) << c.name;
        EXPECT_EQ(*planning.problem, c.problem) << c.name;
    }
}

class ForceConversion : public ConversionTest {};

// A force file whose curves cannot be read is refused in one line, as an
// image that cannot be read is.
TEST_F(ForceConversion, UnreadableCurvesAreRefusedInOneLine) {
    // The same past-the-end file as in the plan test, now taken through the whole conversion.
    ForceFile file = single_curve({deflection_channel()});
    file.offset_shift = 1 << 20;
    const std::string path = put("curve.001", file.bytes());
    convert(path);
    // The problem's reason appears in brackets inside the single warning box.
    EXPECT_EQ(reporter.boxes, std::vector<std::string>{"WARNING: Couldn't read force curves (curves past the file's end): " +
                                                       path + ". Skipping.\n"});
    EXPECT_FALSE(fs::exists(path + ".curves.csv"));
}

TEST_F(ForceConversion, SingleCurveWritesItsCurvesRecordAndPlot) {
    // With the height sensor present, Z comes from it rather than from the ramp.
    ForceFile file = single_curve({deflection_channel(), height_sensor_channel()});
    const std::string path = put("curve.001", file.bytes());
    ConversionSettings settings;
    settings.json = true;
    settings.figure = FigureOptions{};
    settings.figure->more_formats = {FigureFormat::svg};
    convert(path, settings);
    EXPECT_TRUE(reporter.boxes.empty()) << reporter.log;
    // A single curve reports its points as extend+retract.
    EXPECT_EQ(reporter.printed, path + ": Force curve \t Points: 4+4\n");
    // A single curve makes no image of its own.
    EXPECT_FALSE(fs::exists(path + ".TIF"));
    // The rows match the two_channels calibration case, with the extend and retract numbered
    // separately from 0.
    EXPECT_EQ(read_file(path + ".curves.csv"),
              "curve,segment,point,z_nm,deflection_nm,force_nN\n"
              "0,extend,0,75,0,0\n0,extend,1,150,1.875,0.9375\n0,extend,2,225,5.625,2.8125\n0,extend,3,300,7.5,3.75\n"
              "0,retract,0,300,7.125,3.5625\n0,retract,1,240,3.75,1.875\n0,retract,2,180,-1.875,-0.9375\n"
              "0,retract,3,120,0,0\n");
    EXPECT_TRUE(fs::exists(path + ".figure.png"));
    EXPECT_TRUE(fs::exists(path + ".figure.svg"));
    EXPECT_TRUE(valid_against("scan-record.schema.json", {path + ".json"}));
    const nlohmann::json record = nlohmann::json::parse(read_file(path + ".json"));
    const nlohmann::json& force = record["force"];
    EXPECT_EQ(force["extend_points"], 4);
    EXPECT_EQ(force["z_source"], "height sensor");
    // 0.5 is the deflection channel's spring constant; the height sensor's 90 is not used.
    EXPECT_DOUBLE_EQ(force["spring_constant"]["value"].get<double>(), 0.5);
    EXPECT_DOUBLE_EQ(force["deflection_sensitivity"]["value"].get<double>(), 50.0);
    EXPECT_EQ(force["channels"].size(), 2u);
    // The retract's minimum is 0.9375 nN below its last point; the extend rises 3.75 nN.
    EXPECT_DOUBLE_EQ(force["curve"]["adhesion"].get<double>(), 0.9375);
    // The largest force is the extend's 3.75 nN at the turn.
    EXPECT_DOUBLE_EQ(force["curve"]["max_force"].get<double>(), 3.75);
    EXPECT_EQ(force["curve"]["unit"], "nN");
}

TEST_F(ForceConversion, MissingCalibrationIsToldAndTheColumnLeftOut) {
    ForceFile file = single_curve({deflection_channel()});
    file.channels[0].spring_constant.clear();
    const std::string path = put("curve.001", file.bytes());
    convert(path);
    // A missing spring constant is a printed warning, not a refusal box, and the conversion still
    // writes the curves.
    EXPECT_NE(reporter.printed.find("WARNING: Couldn't find the spring constant in file: " + path +
                                    ". Curves written without it.\n"),
              std::string::npos)
        << reporter.printed;
    const std::string csv = read_file(path + ".curves.csv");
    // Without force, the CSV header ends at the deflection column.
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "curve,segment,point,z_nm,deflection_nm");
}

TEST_F(ForceConversion, ForceVolumeWritesMapsAndEveryCurve) {
    ForceFile file;
    file.columns = 3;
    file.rows = 2;
    // Four-byte samples with a 2-byte label, scaled by 256 as the real volume stores them.
    ForceChannel channel = deflection_channel(4, 2);
    std::vector<std::int32_t> one = channel.samples;
    channel.samples.clear();
    // Curve k is the fixture's curve scaled by k + 1.
    for (int k = 0; k < 6; ++k)
        for (const std::int32_t sample : one) channel.samples.push_back(sample * (k + 1));
    file.channels = {channel};
    const std::string path = put("volume.spm", file.bytes());
    ConversionSettings settings;
    settings.json = true;
    settings.scale = true;
    convert(path, settings);
    EXPECT_TRUE(reporter.boxes.empty()) << reporter.log;
    EXPECT_TRUE(fs::exists(path + ".TIF"));
    const std::string csv = read_file(path + ".curves.csv");
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "curve,column,row,segment,point,z_nm,deflection_nm,force_nN");
    // Curve 5 sits at column 2, row 1 (1 x 3 + 2) and is scaled by 6. Its extend point 3 has 7.5 x
    // 6 = 45 nm, 22.5 nN, and ramp Z 200 nm.
    EXPECT_NE(csv.find("\n5,2,1,extend,3,200,45,22.5\n"), std::string::npos);
    // The first recorded row at the bottom, as the height image has it.
    const TiffImage adhesion = read_tiff(path + ".adhesion.TIF");
    ASSERT_EQ(adhesion.width, 3u);
    ASSERT_EQ(adhesion.height, 2u);
    const std::vector<float>& values = adhesion.values;
    // values[0] is the top left pixel: the second recorded row, curve 3, scaled by 4.
    EXPECT_FLOAT_EQ(values[0], 0.9375f * 4);
    // values[5] is the bottom right pixel: curve 2, scaled by 3.
    EXPECT_FLOAT_EQ(values[5], 0.9375f * 3);
    const TiffImage max_force = read_tiff(path + ".max-force.TIF");
    // values[3] is the bottom left pixel: curve 0, unscaled.
    EXPECT_FLOAT_EQ(max_force.values[3], 3.75f);
    EXPECT_TRUE(valid_against("scan-record.schema.json", {path + ".json"}));
    const nlohmann::json record = nlohmann::json::parse(read_file(path + ".json"));
    EXPECT_EQ(record["force"]["columns"], 3);
    EXPECT_EQ(record["force"]["maps"][0]["quantity"], "adhesion");
    // The map's maximum is the adhesion of curve 5, scaled by 6.
    EXPECT_DOUBLE_EQ(record["force"]["maps"][0]["maximum"].get<double>(), 0.9375 * 6);
}

// -update knows a force file's outputs: a single curve has no picture to
// look at first, a force volume its maps.
TEST_F(ForceConversion, UpdatePassesOverCurvesAlreadyConverted) {
    ForceFile volume;
    volume.columns = volume.rows = 1;
    volume.channels = {deflection_channel()};
    const std::string curve = put("curve.001", single_curve({deflection_channel()}).bytes());
    const std::string map = put("volume.spm", volume.bytes());
    // Runs a whole command line and returns each file's outcome in the order the reporter heard
    // them.
    const auto outcomes = [&](std::vector<std::string> words) {
        CapturingReporter heard;
        words.insert(words.begin(), "dozaru.exe");
        run_conversion(OptionList{words}, info, heard, state);
        std::vector<FileOutcome> out;
        for (const auto& [path, outcome] : heard.outcomes) out.push_back(outcome);
        return out;
    };
    // -modulus with no value takes the tip from the header, as read_modulus_options("") shows.
    const std::vector<std::string> words = {"-update", "-json", "-figure", "-modulus", curve, map};
    // The first run converts both files, and the second finds every output present.
    EXPECT_EQ(outcomes(words), (std::vector<FileOutcome>{FileOutcome::converted, FileOutcome::converted}));
    EXPECT_EQ(outcomes(words), (std::vector<FileOutcome>{FileOutcome::up_to_date, FileOutcome::up_to_date}));
    // Deleting one of the volume's maps makes only the volume convert again; the single curve
    // stays up to date.
    fs::remove(map + ".max-force.TIF");
    EXPECT_EQ(outcomes(words), (std::vector<FileOutcome>{FileOutcome::up_to_date, FileOutcome::converted}));

    // A modulus that cannot be fitted (no spring constant: no force) is no
    // output, so the volume is up to date without it.
    ForceFile unforced = volume;
    unforced.channels[0].spring_constant.clear();
    const std::string plain = put("unforced.spm", unforced.bytes());
    const std::vector<std::string> again = {"-update", "-modulus", plain};
    // A -modulus run with no force still converts the file but writes no modulus map.
    EXPECT_EQ(outcomes(again), std::vector<FileOutcome>{FileOutcome::converted});
    EXPECT_FALSE(fs::exists(plain + ".modulus.TIF"));
    EXPECT_EQ(outcomes(again), std::vector<FileOutcome>{FileOutcome::up_to_date});
}

// The window's preview of a force file writes nothing: a single curve's
// plot, a force volume's image and maps; the info panel's ramp and spring
// constant, gone again for the next image.
TEST_F(ForceConversion, PreviewShowsThePlotOrTheMaps) {
    ForceFile volume;
    volume.columns = 3;
    volume.rows = 1;
    ForceChannel channel = deflection_channel();
    const std::vector<std::int32_t> one = channel.samples;
    // Appends two more copies, making three identical curves for the 3 x 1 grid.
    for (int k = 1; k < 3; ++k) channel.samples.insert(channel.samples.end(), one.begin(), one.end());
    volume.channels = {channel};
    const std::string curve = put("curve.001", single_curve({deflection_channel()}).bytes());
    const std::string map = put("volume.spm", volume.bytes());
    // Counts the directory entries, to show the previews wrote no file.
    const auto files = [&] {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++count;
        return count;
    };
    const std::unique_ptr<ScanPreview> plot =
        run_preview(OptionList{{"dozaru.exe", curve}}, info, reporter, state);
    ASSERT_TRUE(plot) << reporter.log;
    ASSERT_EQ(plot->pictures.size(), 1u);
    EXPECT_EQ(plot->pictures[0].width, static_cast<std::uint32_t>(force_plot_width));
    // The ramp reads 200 nm, the 10 V x 20 nm/V of the fixture, with the point counts as extend +
    // retract.
    EXPECT_EQ(info.force_ramp, "200 nm at 1.5 Hz, 4 + 4 points");
    EXPECT_EQ(info.spring_constant, 0.5);
    const std::unique_ptr<ScanPreview> maps = run_preview(OptionList{{"dozaru.exe", map}}, info, reporter, state);
    ASSERT_TRUE(maps) << reporter.log;
    EXPECT_EQ(maps->pictures.size(), 3u) << "the height image, adhesion and largest force";
    // Only the two input files are there after both previews.
    EXPECT_EQ(files(), 2u);
    const std::string image = put("image.001", tiny_scan().bytes());
    // Previewing a plain image must clear the force fields that the previews above filled in.
    ASSERT_TRUE(run_preview(OptionList{{"dozaru.exe", image}}, info, reporter, state));
    EXPECT_EQ(info.force_ramp, "");
    EXPECT_FALSE(info.spring_constant);
}

// Hertz curves of a known modulus, with the cantilever's deflection and
// noise: the fit finds the modulus within 2 %.
TEST(HertzFit, RecoversAKnownModulusThroughNoise) {
    struct Case {
        const char* name;
        HertzTip tip;
        double modulus_kPa;
    };
    const Case cases[] = {
        {"sphere", {TipShape::sphere, 20.0}, 50.0},
        {"stiff sphere", {TipShape::sphere, 8.0}, 2000.0},
        {"cone", {TipShape::cone, 18.0 * std::numbers::pi / 180.0}, 30.0},
    };
    // k in N/m, Poisson's ratio, and the contact point in nm, all the same for every case.
    const double k = 0.1, poisson = 0.5, contact = 1200.0;
    for (const Case& c : cases) {
        for (const unsigned seed : {1u, 2u, 3u}) {
            std::mt19937 random(seed);
            // 1 kPa is 1e-6 nN/nm^2, so 50 kPa gives 5e-5 / 0.75 = 6.67e-5 nN/nm^2 once divided by
            // 1 - 0.25.
            const double reduced = c.modulus_kPa * 1e-6 / (1.0 - poisson * poisson);  // nN/nm^2
            // Hertz prefactors: 4/3 sqrt(R) for a sphere of radius R in nm, and 2/pi tan(half
            // angle) for a cone given in radians.
            const double geometry = c.tip.shape == TipShape::sphere ? 4.0 / 3.0 * std::sqrt(c.tip.size)
                                                                   : 2.0 / std::numbers::pi * std::tan(c.tip.size);
            const double power = c.tip.shape == TipShape::sphere ? 1.5 : 2.0;
            // The deflection at each Z solves k d = reduced geometry (z - contact - d)^power.
            std::vector<double> z, deflection;
            std::vector<double> clean;
            // 1024 evenly spaced Z values from 0 to 2000 nm, contact at 1200.
            for (int i = 0; i < 1024; ++i) {
                const double zi = 2000.0 * i / 1023.0;
                // The deflection lies between 0 and the Z travel past contact. Before contact both
                // bounds are 0, so d stays 0.
                double low = 0.0, high = std::max(0.0, zi - contact);
                // 200 halvings shrink the bracket far below double precision. The update below
                // raises low when the spring force is still under the Hertz force.
                for (int step = 0; step < 200; ++step) {
                    const double d = (low + high) / 2.0;
                    const double indentation = zi - contact - d;
                    (k * d < reduced * geometry * std::pow(std::max(0.0, indentation), power) ? low : high) = d;
                }
                z.push_back(zi);
                clean.push_back((low + high) / 2.0);
            }
            // The largest force in nN, at the deepest point.
            const double top = clean.back() * k;
            std::normal_distribution<double> noise(0.0, 0.005 * top / k);  // 0.5 % of the largest force
            // A 3 nm baseline offset is added, so the fit must find the baseline as well as the
            // modulus.
            for (const double d : clean) deflection.push_back(d + 3.0 + noise(random));
            const std::optional<HertzFit> fit = fit_hertz(z, deflection, k, c.tip, poisson);
            ASSERT_TRUE(fit) << c.name;
            EXPECT_NEAR(fit->modulus, c.modulus_kPa, 0.02 * c.modulus_kPa) << c.name << ", seed " << seed;
            // The fitted contact point must lie within 25 nm of the true 1200 nm.
            EXPECT_NEAR(fit->contact_z, contact, 25.0) << c.name;
        }
    }
    // A flat curve shows no contact to fit.
    const std::vector<double> z = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, flat(10, 1.0);
    // A constant deflection gives fit_hertz nothing to fit, so it returns no result.
    EXPECT_FALSE(fit_hertz(z, flat, 0.1, {TipShape::sphere, 10.0}, 0.5));
}

TEST(ModulusOptions, ReadsTheTipWord) {
    // An empty value keeps the tip from the file header.
    EXPECT_EQ(read_modulus_options("")->tip, ModulusOptions::Tip::header);
    EXPECT_EQ(read_modulus_options("sphere:12.5")->tip, ModulusOptions::Tip::sphere);
    // The shape word is matched without regard to case.
    EXPECT_DOUBLE_EQ(read_modulus_options("Cone:18")->size, 18.0);
    // Refused: a missing or zero size, a cone at 90 degrees or below 0, an unknown shape, and
    // trailing characters after the number.
    for (const char* bad : {"sphere", "sphere:", "sphere:0", "cone:90", "cone:-3", "pyramid:10", "sphere:1x"})
        EXPECT_FALSE(read_modulus_options(bad)) << bad;
    // check_option_value returns the error text for a bad value and nothing for a good one;
    // Poisson 0.3 passes and 0.7 is refused.
    EXPECT_EQ(check_option_value("-modulus=cone:95"),
              "invalid value 'cone:95' for '-modulus': expected sphere:R with R a radius in nm above 0, or cone:DEG "
              "with DEG from above 0 to below 90");
    EXPECT_FALSE(check_option_value("-poisson=0.3"));
    EXPECT_TRUE(check_option_value("-poisson=0.7"));
}

// ---------------------------------------------------------------- the real recordings

std::string real_force_dir() { return DOZARU_REAL_FORCE; }

// Skips when the recordings or Gwyddion are absent. GTEST_SKIP returns from the enclosing
// function, so this goes straight in a test body; the do-while makes it one statement.
#define DOZARU_REQUIRE_REAL_FORCE()                                                                          \
    do {                                                                                                     \
        if (!fs::is_directory(real_force_dir()))                                                             \
            GTEST_SKIP() << "needs the real force files in " << real_force_dir() << ", which is absent";     \
        if (const std::optional<std::string> why = no_gwyddion()) GTEST_SKIP() << *why;                      \
    } while (false)

// The file's bytes together with the plan and the curves read from them.
struct RealForce {
    std::string bytes;
    ForcePlan plan;
    ForceCurves curves;
};

// Zero columns and rows plan a single curve; the volume passes its grid size.
RealForce read_real(const std::string& name, std::int32_t columns = 0, std::int32_t rows = 0) {
    RealForce real;
    real.bytes = read_file(real_force_dir() + "/" + name);
    const ForcePlanning planning = plan_force(bytes_of(real.bytes), static_cast<std::int64_t>(real.bytes.size()), columns, rows);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros work only in functions returning
    // void.
    EXPECT_TRUE(planning.plan);
    // On refusal the default plan and curves come back, so the caller's own asserts fail.
    if (!planning.plan) return real;
    real.plan = *planning.plan;
    real.curves = read_force_curves(real.plan, MemorySource(bytes_of(real.bytes)), static_cast<std::int64_t>(real.bytes.size()));
    return real;
}

::testing::AssertionResult close_relative(std::span<const double> ours, std::span<const double> theirs, double factor,
                                          double tolerance) {
    // Tolerance is measured against the largest scaled reference magnitude, not point by point.
    // With largest 300 and tolerance 1e-6, each point may differ by 3e-4.
    if (ours.size() != theirs.size())
        return ::testing::AssertionFailure() << ours.size() << " points against " << theirs.size();
    double largest = 0.0;
    for (const double value : theirs) largest = std::max(largest, std::fabs(value * factor));
    for (std::size_t i = 0; i < ours.size(); ++i)
        if (std::fabs(ours[i] - theirs[i] * factor) > tolerance * largest)
            return ::testing::AssertionFailure() << "point " << i << ": " << ours[i] << " against " << theirs[i] * factor;
    return ::testing::AssertionSuccess();
}

// The single curve: Gwyddion's graph has Z from the height sensor (m) and
// force (N), both segments from the far end; ours has the retract from the turn.
TEST(RealForce, SingleCurveMatchesGwyddion) {
    DOZARU_REQUIRE_REAL_FORCE();
    TempDir dir;
    std::string failure;
    const std::optional<GwyFile> gwy =
        gwyddion_import(dir.path(), real_force_dir() + "/v8.15-force-curve-512.001", failure);
    ASSERT_TRUE(gwy) << failure;
    const RealForce real = read_real("v8.15-force-curve-512.001");
    // The recording has a height sensor, so Z must come from it.
    ASSERT_EQ(real.plan.z_source, ZSource::height_sensor);
    ASSERT_TRUE(real.plan.force);
    EXPECT_DOUBLE_EQ(*real.plan.spring_constant, 90.0);
    ASSERT_EQ(real.curves.extend, 512);
    const std::string graph = "/0/graph/graph/1/curves/";
    for (const int segment : {0, 1}) {
        // Points 0–511 are the extend and 512–1023 the retract.
        std::vector<double> z(real.curves.z.begin() + segment * 512, real.curves.z.begin() + segment * 512 + 512);
        std::vector<double> force(real.curves.force.begin() + segment * 512,
                                  real.curves.force.begin() + segment * 512 + 512);
        // Our retract runs from the turn, so it is reversed to start from the far end as
        // Gwyddion's does.
        if (segment == 1) {
            std::reverse(z.begin(), z.end());
            std::reverse(force.begin(), force.end());
        }
        const std::string curve = graph + std::to_string(segment);
        // 1e9 turns Gwyddion's metres and newtons into nm and nN.
        EXPECT_TRUE(close_relative(z, gwy->arrays.at(curve + "/xdata"), 1e9, 1e-6)) << "Z of segment " << segment;
        EXPECT_TRUE(close_relative(force, gwy->arrays.at(curve + "/ydata"), 1e9, 1e-6)) << "force of segment " << segment;
    }
}

// The force volume: Gwyddion's curve map holds the deflection of every
// curve in the same order, scaled as 16-bit samples by the Z scale
// (2.5 V x 27.39 / 65536 a sample); ours takes the sample as 256 times its
// 16-bit count of 0.000375 V. The height image matches Gwyddion's.
TEST(RealForce, ForceVolumeMatchesGwyddion) {
    DOZARU_REQUIRE_REAL_FORCE();
    TempDir dir;
    std::string failure;
    const std::string name = "v9.20-force-volume-16x16.spm";
    const std::optional<GwyFile> gwy = gwyddion_import(dir.path(), real_force_dir() + "/" + name, failure);
    ASSERT_TRUE(gwy) << failure;
    const RealForce real = read_real(name, 16, 16);
    // A 16 x 16 grid gives 256 curves.
    ASSERT_EQ(real.curves.curves, 256);
    ASSERT_EQ(real.plan.channels.front().bytes_per_sample, 4);
    EXPECT_EQ(real.plan.z_source, ZSource::ramp);
    EXPECT_NEAR(*real.plan.ramp_size, 151.4807 * 13.203, 1e-9);
    const std::vector<double>& lawn = gwy->arrays.at("/lawn/0/data");
    // Gwyddion's map holds 2048 points for each of the 256 curves, flat in the same order as ours.
    ASSERT_EQ(lawn.size(), 256u * 2048u);
    // The ratio of our step per count to Gwyddion's maps its values onto ours, count for count.
    const double factor = (0.000375 / 256.0) / (2.5 / 65536.0);
    EXPECT_TRUE(close_relative(real.curves.channels.front(), lawn, factor, 1e-6));

    // The height image's samples, behind the same 2-byte header, are 256
    // times their 16-bit count like the curves' (every one a multiple of 256,
    // less one below 0), and the Z scale is the range of the counts
    // (439.9933 V x 13.203 nm/V). Gwyddion takes each 4-byte sample as a
    // count of 0.006713765 V: its heights reach -35.8 um, six times the
    // 5.8 um the Z scale spans, which no recording can hold. Ours are its
    // values / 256, -139.7 to -10.0 nm, rows top first as Gwyddion's.
    const std::string copy = convert_real_copy(dir, name, {"-heights"}, real_force_dir());
    const TiffImage heights = read_tiff(copy + ".heights.TIF");
    const std::vector<double>& image = gwy->arrays.at("/1/data/data");
    ASSERT_EQ(std::size_t{heights.width} * heights.height, image.size());
    const std::vector<double> ours(heights.values.begin(), heights.values.end());
    // Gwyddion's metres to nm, then divided by 256 for its reading of each 4-byte sample as a
    // plain count.
    EXPECT_TRUE(close_relative(ours, image, 1e9 / 256.0, 1e-6));
    const auto [lowest, highest] = std::minmax_element(ours.begin(), ours.end());
    EXPECT_NEAR(*lowest, -139.70, 0.01);
    EXPECT_NEAR(*highest, -10.02, 0.01);
    // The conversion of the real volume also writes both force maps.
    EXPECT_TRUE(fs::exists(copy + ".adhesion.TIF"));
    EXPECT_TRUE(fs::exists(copy + ".max-force.TIF"));
}

}  // namespace
}  // namespace dozaru::test
