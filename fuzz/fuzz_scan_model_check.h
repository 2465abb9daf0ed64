// What every reader of another family's files must give for any bytes: a
// model whose sizes agree with themselves (values = width x height, NaNs
// counted, curves' x and y of one length) and stay within a small multiple
// of the input, or a refusal with a reason. Every text is read, so a bad
// string is caught by the sanitizers.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <variant>

#include "formats/scan_model.h"
#include "fuzz_support.h"

namespace dozaru::fuzz {

// expansion: how many values a byte may give at most (a compressed archive
// gives many).
inline void check_model(const ModelResult& result, std::span<const std::uint8_t> bytes, std::size_t expansion = 2) {
    if (const auto* refusal = std::get_if<FormatRefusal>(&result)) {
        touch(refusal->reason);
        if (refusal->reason.empty()) __builtin_trap();
        return;
    }
    const ScanModel& model = std::get<ScanModel>(result);
    std::size_t held = 0;
    for (const ModelImage& image : model.images) {
        touch(image.channel);
        touch(image.direction);
        touch(image.unit);
        touch(image.xy_unit);
        if (image.values.size() != std::size_t{image.width} * image.height) __builtin_trap();
        std::int64_t missing = 0;
        for (const double value : image.values) missing += std::isnan(value);
        if (missing != image.missing) __builtin_trap();
        held += image.values.size();
    }
    for (const ModelCurve& curve : model.curves) {
        touch(curve.name);
        touch(curve.segment);
        touch(curve.x_unit);
        touch(curve.y_unit);
        if (curve.x.size() != curve.y.size()) __builtin_trap();
        held += 2 * curve.x.size();
    }
    for (const auto& [key, value] : model.metadata) {
        touch(key);
        touch(value);
    }
    if (model.acquired) touch(*model.acquired);
    // Each value comes from at least one byte of the file; a force wave's
    // shared x doubles it at most.
    if (held > expansion * bytes.size() + (std::size_t{1} << 20)) __builtin_trap();
}

}  // namespace dozaru::fuzz
