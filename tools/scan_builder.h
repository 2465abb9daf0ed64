// Builds scan files in memory: for test fixtures, the examples, benchmark
// inputs and fuzz seeds. Header only, no dependency on the engine.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace dozaru::fixtures {

struct ScanFile {
    std::vector<std::string> header_lines;  // without line ends
    std::string line_end = "\n";
    // Pads the header text to this many bytes: a Ctrl-Z byte after the text,
    // then NUL bytes, as instruments write it. 0: no padding.
    std::size_t padded_header_length = 0;
    std::vector<std::vector<std::int16_t>> images;  // each side * side samples, file order

    std::string bytes() const {
        std::string out;
        for (const std::string& line : header_lines) out += line + line_end;
        if (padded_header_length > out.size()) {
            out.push_back('\x1a');
            out.resize(padded_header_length, '\0');
        }
        for (const auto& image : images)
            for (std::int16_t sample : image) {
                const auto value = static_cast<std::uint16_t>(sample);
                out.push_back(static_cast<char>(value & 0xFF));
                out.push_back(static_cast<char>(value >> 8));
            }
        return out;
    }
};

// The usual header of an instrument file: header length, one image length
// per image (the second marks a double image), Z scale and the shown facts.
inline std::vector<std::string> standard_header(std::size_t header_length, int side, int images, double z_scale) {
    std::vector<std::string> lines = {
        "\\*File list",
        "\\Version: 0x05120130",
        "\\Data length: " + std::to_string(header_length),
        "\\*Ciao scan list",
        "\\Scan size: 5000 nm",
        "\\Scan rate: 1.001",
        "\\Setpoint: 250",
    };
    for (int i = 0; i < images; ++i) {
        lines.push_back("\\*Ciao image list");
        lines.push_back("\\Data length: " + std::to_string(2 * side * side));
        lines.push_back("\\Samps/line: " + std::to_string(side));
        lines.push_back("\\Note: synthetic surface " + std::to_string(i + 1));
        lines.push_back("\\Z scale: " + std::to_string(z_scale));
    }
    lines.push_back("\\*File list end");
    return lines;
}

// A smooth synthetic surface (a few waves and a bump) with some noise.
inline std::vector<std::int16_t> smooth_surface(int side, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 300.0);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(side) * side);
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            const double x = static_cast<double>(j) / side, y = static_cast<double>(i) / side;
            const double bump = std::exp(-((x - 0.6) * (x - 0.6) + (y - 0.4) * (y - 0.4)) * 30.0);
            double v = 9000.0 * std::sin(6.0 * x + 0.5 * seed) * std::cos(4.0 * y) + 15000.0 * bump - 4000.0 * y +
                       noise(random);
            v = std::fmax(-32768.0, std::fmin(32767.0, v));
            samples[static_cast<std::size_t>(i) * side + j] = static_cast<std::int16_t>(std::lround(v));
        }
    return samples;
}

inline bool write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace dozaru::fixtures
