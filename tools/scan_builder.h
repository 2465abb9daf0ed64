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

// A file of the newer header dialect: a file list, the sensitivities, then
// one image section per image with its own offset and geometry.
struct SectionImage {
    int samples_per_line = 0;
    int lines = 0;
    int bytes_per_sample = 2;    // what is stored
    int labelled_bytes = 2;      // what "\Bytes/pixel:" says
    std::string data_type = "Height";
    std::string z_scale_line = "V [Sens. Zscan] (0.006713765 V/LSB) 7.237438 V";
    std::string note;
    std::string scan_size;  // its own "\Scan size:" line when not empty
    std::vector<std::int32_t> samples;  // stored order, row 0 first
};

struct NewerDialectScan {
    std::size_t header_length = 4096;
    std::vector<std::string> general_lines = {
        "\\@Sens. Zscan: V 11.39026 nm/V", "\\@Sens. Amplitude: V 1.000000 ", "\\@Sens. Phase: V 1.000000 ",
        "\\@2:SPMFeedbackList: S [SPMFb] \"Amplitude\"",
        "\\@2:TMSetAmplitude: V (0.0003051758 V/LSB) 0.6134647 V"};
    std::string first_line = "\\*File list";
    std::vector<SectionImage> images;
    // Moves every data offset by this many bytes (past the file's end, say).
    std::int64_t offset_shift = 0;

    std::string bytes() const {
        std::vector<std::string> lines = {first_line, "\\Version: 0x09000000",
                                          "\\Data length: " + std::to_string(header_length), "\\*Ciao scan list",
                                          "\\Scan Size: 2 2 ~m", "\\Scan rate: 0.5"};
        lines.insert(lines.end(), general_lines.begin(), general_lines.end());
        std::int64_t offset = static_cast<std::int64_t>(header_length);
        for (const SectionImage& image : images) {
            const std::int64_t length = std::int64_t{image.samples_per_line} * image.lines * image.bytes_per_sample;
            lines.push_back("\\*Ciao image list");
            lines.push_back("\\Data offset: " + std::to_string(offset + offset_shift));
            lines.push_back("\\Data length: " + std::to_string(length));
            lines.push_back("\\Bytes/pixel: " + std::to_string(image.labelled_bytes));
            lines.push_back("\\Note: " + image.note);
            lines.push_back("\\Samps/line: " + std::to_string(image.samples_per_line));
            lines.push_back("\\Number of lines: " + std::to_string(image.lines));
            if (!image.scan_size.empty()) lines.push_back("\\Scan size: " + image.scan_size);
            lines.push_back("\\@2:Image Data: S [" + image.data_type + "] \"" + image.data_type + "\"");
            lines.push_back("\\@2:Z scale: " + image.z_scale_line);
            offset += length;
        }
        lines.push_back("\\*File list end");
        std::string out;
        for (const std::string& line : lines) out += line + "\r\n";
        out.push_back('\x1a');
        if (out.size() < header_length) out.resize(header_length, '\0');
        for (const SectionImage& image : images)
            for (std::int32_t sample : image.samples) {
                const auto value = static_cast<std::uint32_t>(sample);
                for (int b = 0; b < image.bytes_per_sample; ++b) out.push_back(static_cast<char>((value >> (8 * b)) & 0xFF));
            }
        return out;
    }
};

// A height image with a bump and a tilt, and a 4-byte phase image, of a
// scan twice as wide as it is high.
inline NewerDialectScan height_and_phase_scan() {
    NewerDialectScan scan;
    for (const int bytes : {2, 4}) {
        SectionImage image;
        image.samples_per_line = 24;
        image.lines = 16;
        image.bytes_per_sample = image.labelled_bytes = bytes;
        image.scan_size = "2 1 ~m";
        if (bytes == 4) {
            image.data_type = "Phase";
            image.z_scale_line = "V [Sens. Phase] (0.000375 V/LSB) 24.576 V";
        }
        for (int y = 0; y < image.lines; ++y)
            for (int x = 0; x < image.samples_per_line; ++x) {
                const double bump = std::exp(-((x - 12) * (x - 12) + (y - 8) * (y - 8)) / 10.0);
                const double value = 900.0 * x - 400.0 * y + 20000.0 * bump + 37.0 * ((x * 7 + y * 3) % 5);
                image.samples.push_back(static_cast<std::int32_t>(bytes == 4 ? value * 65536.0 + 12345.0 : value));
            }
        scan.images.push_back(image);
    }
    return scan;
}

// A force-curve file: one "\*Ciao force image list" section per channel,
// each holding every curve (extend then retract, stored from the turn:
// the extend segment last point first), and for a force volume a height
// image of one pixel per curve.
struct ForceChannel {
    std::string type = "DeflectionError", name = "Deflection Error";
    std::string z_scale_line = "V [Sens. DeflSens] (0.0003750000 V/LSB) 2.500000 V";
    std::string spring_constant = "0.5";  // empty: no such line
    int bytes_per_sample = 2;             // what is stored
    int labelled_bytes = 2;               // what "\Bytes/pixel:" says
    std::vector<std::int32_t> samples;    // stored order, curve after curve
};

struct ForceFile {
    std::size_t header_length = 8192;
    int extend = 4, retract = 4;
    std::vector<std::string> general_lines = {
        "\\@Sens. Zsens: V 20.00000 nm/V", "\\@Sens. DeflSens: V 50.00000 nm/V", "\\@Sens. ZsensSens: V 400.0000 nm/V"};
    std::vector<std::string> scan_lines = {"\\Scan Size: 1000 nm", "\\Tip Radius: 10", "\\Tip Half Angle: 0.3",
                                           "\\Modulus Fit Model: Hertzian (Spherical)"};
    std::string ramp_line = "V [Sens. Zsens] (0.004780209 V/LSB) 10.00000 V";  // empty: none
    std::vector<ForceChannel> channels;
    // A force volume's grid: an image of columns x rows 4-byte heights; 0: a single curve.
    int columns = 0, rows = 0;
    std::int64_t offset_shift = 0;  // moves every data offset (past the file's end, say)
    std::string points_text;        // the "Samps/line" of the channels when not empty

    std::string bytes() const {
        std::vector<std::string> lines = {"\\*Force file list", "\\Version: 0x09200000",
                                          "\\Data length: " + std::to_string(header_length), "\\*Ciao scan list"};
        lines.insert(lines.end(), scan_lines.begin(), scan_lines.end());
        lines.insert(lines.end(), general_lines.begin(), general_lines.end());
        const std::string points =
            points_text.empty() ? std::to_string(extend) + " " + std::to_string(retract) : points_text;
        lines.push_back("\\*Ciao force list");
        lines.push_back("\\Samps/line: " + points);
        lines.push_back("\\Scan rate: 1.5");
        std::int64_t offset = static_cast<std::int64_t>(header_length);
        for (const ForceChannel& channel : channels) {
            const std::int64_t length = static_cast<std::int64_t>(channel.samples.size()) * channel.bytes_per_sample;
            lines.push_back("\\*Ciao force image list");
            lines.push_back("\\Data offset: " + std::to_string(offset + offset_shift));
            lines.push_back("\\Data length: " + std::to_string(length));
            lines.push_back("\\Bytes/pixel: " + std::to_string(channel.labelled_bytes));
            lines.push_back("\\Samps/line: " + points);
            lines.push_back("\\@4:Image Data: S [" + channel.type + "] \"" + channel.name + "\"");
            lines.push_back("\\@4:Z scale: " + channel.z_scale_line);
            if (!channel.spring_constant.empty()) lines.push_back("\\Spring Constant: " + channel.spring_constant);
            if (!ramp_line.empty()) lines.push_back("\\@4:Ramp size: " + ramp_line);
            offset += length;
        }
        if (columns > 0) {
            lines.push_back("\\*Ciao image list");
            lines.push_back("\\Data offset: " + std::to_string(offset + offset_shift));
            lines.push_back("\\Data length: " + std::to_string(columns * rows * 4));
            lines.push_back("\\Bytes/pixel: 2");
            lines.push_back("\\Samps/line: " + std::to_string(columns));
            lines.push_back("\\Number of lines: " + std::to_string(rows));
            lines.push_back("\\@2:Image Data: S [Height] \"Height\"");
            lines.push_back("\\@2:Z scale: V [Sens. Zsens] (0.006713765 V/LSB) 440.0000 V");
        }
        lines.push_back("\\*File list end");
        std::string out;
        for (const std::string& line : lines) out += line + "\r\n";
        out.push_back('\x1a');
        if (out.size() < header_length) out.resize(header_length, '\0');
        const auto put = [&out](std::uint32_t value, int bytes) {
            for (int b = 0; b < bytes; ++b) out.push_back(static_cast<char>((value >> (8 * b)) & 0xFF));
        };
        for (const ForceChannel& channel : channels)
            for (const std::int32_t sample : channel.samples)
                put(static_cast<std::uint32_t>(sample), channel.bytes_per_sample);
        for (int k = 0; k < columns * rows; ++k) put(static_cast<std::uint32_t>(k * 65536), 4);
        return out;
    }
};

inline bool write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace dozaru::fixtures
