// What the format fuzz targets check on every model a reader gives: sizes
// that agree with the values, NaNs counted as missing, curves of one length,
// and every text touched.
#pragma once

#include <cmath>
#include <cstdlib>
#include <variant>

#include "formats/scan_model.h"
#include "fuzz_support.h"

namespace dozaru::fuzz {

inline void check_model(const ModelResult& result) {
    if (const FormatRefusal* refusal = std::get_if<FormatRefusal>(&result)) {
        if (refusal->reason.empty()) std::abort();
        touch(refusal->reason);
        return;
    }
    const ScanModel& model = std::get<ScanModel>(result);
    for (const ModelImage& image : model.images) {
        if (image.values.size() != std::size_t{image.width} * image.height || image.width == 0 || image.height == 0)
            std::abort();
        std::int64_t missing = 0;
        for (const double value : image.values) missing += std::isnan(value);
        if (missing != image.missing) std::abort();
        touch(image.channel);
        touch(image.direction);
        touch(image.unit);
        touch(image.xy_unit);
    }
    for (const ModelCurve& curve : model.curves) {
        if (curve.x.size() != curve.y.size()) std::abort();
        touch(curve.name);
        touch(curve.x_unit);
        touch(curve.y_unit);
    }
    for (const auto& [key, value] : model.metadata) {
        touch(key);
        touch(value);
    }
    if (model.acquired) touch(*model.acquired);
}

}  // namespace dozaru::fuzz
