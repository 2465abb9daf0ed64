// Two inputs of one run never write the same file: each output is claimed
// by the first input that plans it, and a later input that would write it
// is refused, so the earlier one's output stays.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dozaru {

class OutputClaims {
public:
    struct Taken {
        std::size_t output;  // the position in the outputs asked for
        std::string by;      // the input that claimed it
    };

    // Claims every output for input (all as output_key gives them), unless
    // another input has one of them: then nothing is claimed and the first
    // such output is told.
    std::optional<Taken> claim(const std::string& input, const std::vector<std::string>& outputs);

private:
    std::map<std::string, std::string> written_by_;  // output -> input
};

}  // namespace dozaru
