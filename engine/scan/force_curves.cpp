#include "scan/force_curves.h"

#include <algorithm>
#include <cstring>

namespace dozaru {

namespace {

double sample_at(const std::uint8_t* bytes, int width) {
    if (width == 4) {
        std::int32_t value = 0;
        const std::uint32_t bits = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                   std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8));
}

}  // namespace

ForceCurves read_force_curves(const ForcePlan& plan, const SampleSource& source, std::int64_t held) {
    ForceCurves curves;
    curves.curves = plan.curves();
    curves.extend = plan.extend_points;
    curves.retract = plan.retract_points;
    const std::int64_t points = curves.points();
    const auto count = static_cast<std::size_t>(curves.curves * points);
    std::vector<std::uint8_t> bytes;
    for (const ForceChannelPlan& channel : plan.channels) {
        const int width = channel.bytes_per_sample;
        bytes.resize(count * static_cast<std::size_t>(width));
        source.read(channel.data_offset, bytes.size(), bytes.data());
        if (channel.data_offset + static_cast<std::int64_t>(bytes.size()) > held) curves.short_file = true;
        std::vector<double>& values = curves.channels.emplace_back(count);
        for (std::int64_t c = 0; c < curves.curves; ++c) {
            const std::size_t first = static_cast<std::size_t>(c * points);
            // Both segments are stored from the turn: the extend segment
            // last point first, the retract segment in its own order.
            for (std::int64_t j = 0; j < points; ++j) {
                const std::int64_t ramp = j < curves.extend ? curves.extend - 1 - j : j;
                values[first + static_cast<std::size_t>(ramp)] =
                    sample_at(bytes.data() + (first + static_cast<std::size_t>(j)) * static_cast<std::size_t>(width), width) *
                    channel.scale;
            }
        }
    }

    if (plan.z_source == ZSource::height_sensor) {
        curves.z = curves.channels[*plan.height_sensor];
    } else {
        // The ramp from its far end (0) to the turn, and back.
        std::vector<double> ramp(static_cast<std::size_t>(points));
        const double size = plan.z_source == ZSource::ramp ? *plan.ramp_size : 1.0;
        for (std::int32_t i = 0; i < curves.extend; ++i) {
            const double step = plan.z_source == ZSource::ramp ? size / std::max(1, curves.extend - 1) : 1.0;
            ramp[static_cast<std::size_t>(i)] = step * i;
        }
        for (std::int32_t i = 0; i < curves.retract; ++i) {
            const double top = plan.z_source == ZSource::ramp ? size : curves.retract - 1;
            const double step = plan.z_source == ZSource::ramp ? size / std::max(1, curves.retract - 1) : 1.0;
            ramp[static_cast<std::size_t>(curves.extend + i)] = top - step * i;
        }
        curves.z.resize(count);
        for (std::int64_t c = 0; c < curves.curves; ++c)
            std::copy(ramp.begin(), ramp.end(), curves.z.begin() + static_cast<std::ptrdiff_t>(c * points));
    }
    if (plan.force) {
        const std::vector<double>& deflection = curves.channels[*plan.deflection];
        curves.force.resize(count);
        for (std::size_t i = 0; i < count; ++i) curves.force[i] = deflection[i] * *plan.spring_constant;
    }
    return curves;
}

}  // namespace dozaru
