// A force-curve file's header: where each channel's curves are, how many
// points each segment holds, and what turns a sample into nanometres or
// nanonewtons. Pure: header bytes in, a plan out; nothing here reads samples.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dozaru {

// What a channel measures, for the calibration it gets.
enum class ForceRole { deflection, height_sensor, other };

// One "\*Ciao force image list" section: one channel of every curve.
struct ForceChannelPlan {
    std::string name;  // as its "Image Data" line quotes it: "Deflection Error"
    std::string type;  // as it brackets it: "DeflectionError", "ZSensor"
    ForceRole role = ForceRole::other;
    std::int64_t data_offset = 0;
    std::int64_t data_length = -1;  // -1: not given
    int bytes_per_sample = 2;       // as stored (the data length tells)
    int header_bytes = 2;           // as the header says
    // Volts of one sample, when the header gives its V/LSB; the sensitivity
    // that turns volts into a unit, as written ("nm/V"), when it names one.
    std::optional<double> volts_per_sample;
    std::optional<double> sensitivity;
    std::string sensitivity_unit;
    std::optional<double> spring_constant;  // N/m, the section's own
    // Decided once from the above: value = sample * scale, in unit ("nm",
    // "V"; empty: raw sample units).
    double scale = 1.0;
    std::string unit;
};

// Where the Z of each point comes from.
enum class ZSource { height_sensor, ramp, point };

// The tip shape the Hertz model takes.
enum class TipShape { none, sphere, cone };

struct ForcePlan {
    std::int32_t extend_points = 0, retract_points = 0;
    // Curves on a grid: a force volume has one per pixel of its image
    // (columns x rows, row 0 the first recorded), a single curve 1 x 1.
    std::int32_t columns = 1, rows = 1;
    bool volume = false;
    std::vector<ForceChannelPlan> channels;
    std::optional<std::size_t> deflection, height_sensor;  // indexes into channels

    // The calibration decided, and what it took from the header.
    ZSource z_source = ZSource::point;
    std::string z_unit;           // "nm", "V"; empty: the point's number
    std::string deflection_unit;  // "nm", "V"; empty: raw sample units
    bool force = false;           // force in nN is known
    std::optional<double> spring_constant;         // N/m
    std::optional<double> deflection_sensitivity;  // nm/V
    std::optional<double> ramp_size;               // in z_unit, when Z is the ramp
    std::optional<double> ramp_rate;               // Hz, the force list's "Scan rate"
    // What the calibration lacked, named for the user: "spring constant" ...
    std::vector<std::string> missing;

    // The tip for the Hertz model, as the header records it.
    TipShape tip_shape = TipShape::none;
    std::optional<double> tip_radius;      // nm
    std::optional<double> tip_half_angle;  // radians
    std::string fit_model;                 // as written ("Hertzian (Spherical)")

    std::int64_t curves() const { return std::int64_t{columns} * rows; }
    std::int64_t points() const { return std::int64_t{extend_points} + retract_points; }
};

// Why the curves of a force file cannot be read.
enum class ForceProblem { no_points, no_channel, bad_sizes, past_file_end };

struct ForcePlanning {
    std::optional<ForcePlan> plan;
    std::optional<ForceProblem> problem;
};

// Plans the curves of a force file of file_size bytes from its first bytes
// (at least its header). image_columns x image_rows: the file's image (a
// force volume's height image), 0 x 0 when it has none.
ForcePlanning plan_force(std::span<const std::uint8_t> header, std::int64_t file_size, std::int32_t image_columns,
                         std::int32_t image_rows);

// The parts of a "\@4:Z scale: V [Sens. DeflSens] (0.000375 V/LSB) 2.5 V"
// line: the sensitivity it names, its V/LSB and its own value.
struct ScaleLine {
    std::string sensitivity;  // "Sens. DeflSens"; empty when it names none
    std::optional<double> per_sample;
    std::string per_sample_unit;  // "V/LSB"
    std::optional<double> value;
    std::string unit;
};
ScaleLine read_scale_line(std::string_view text);

}  // namespace dozaru
