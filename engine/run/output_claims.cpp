/*
 * Keeps, for one run, which input first claimed each output, so that claim can refuse a different
 * input.
 */
#include "run/output_claims.h"

namespace dozaru {

std::optional<OutputClaims::Taken> OutputClaims::claim(const std::string& input,
                                                        const std::vector<std::string>& outputs) {
    // All outputs are checked before any is recorded, so a refused input claims nothing; an input
    // claiming its own outputs again is allowed.
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        const auto earlier = written_by_.find(outputs[k]);
        if (earlier != written_by_.end() && earlier->second != input) return Taken{k, earlier->second};
    }
    for (const std::string& output : outputs) written_by_[output] = input;
    return std::nullopt;
}

}  // namespace dozaru
