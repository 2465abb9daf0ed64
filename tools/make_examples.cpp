// Writes the example scan files and "color.par" into a folder:
//   dozaru-make-examples <folder>
#include <cstdio>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "scan_builder.h"

using namespace dozaru::fixtures;

int main(int argc, char** argv) {
    // Usage errors exit with 2 and write failures with 1, so a caller can tell the two apart.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];

    ScanFile single;
    // The header declares a header length of 8192 and padded_header_length matches it, so the 512
    // x 512 samples start exactly at the declared byte 8192.
    single.header_lines = standard_header(8192, 512, 1, 150.0);
    single.padded_header_length = 8192;
    single.images = {smooth_surface(512, 1)};

    ScanFile twin;
    // Two 256-square images, each declared as 2 * 256 * 256 = 131072 bytes, behind a 16384-byte
    // header with CR LF line ends.
    twin.header_lines = standard_header(16384, 256, 2, 150.0);
    twin.line_end = "\r\n";
    twin.padded_header_length = 16384;
    // Different seeds shift the sine phase by 0.5 * seed, so the two images differ.
    twin.images = {smooth_surface(256, 2), smooth_surface(256, 3)};

    // A recording of the newer header dialect as instruments write them: a
    // rectangular height image whose grains sit on a tilt, an offset and
    // row-to-row jumps, and its amplitude image.
    NewerDialectScan recording;
    recording.header_length = 8192;
    {
        // A fixed seed keeps every run's output identical, byte for byte.
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0.0, 25.0), jump(0.0, 120.0);
        std::uniform_real_distribution<double> place(0.0, 1.0);
        // Grain centres are uniform in the unit square, but y only reaches 191/256, so grains with
        // a larger y lie below the image and add only their tails.
        std::vector<std::pair<double, double>> grains(60);
        for (auto& grain : grains) grain = {place(random), place(random)};
        SectionImage height, amplitude;
        height.samples_per_line = amplitude.samples_per_line = 256;
        height.lines = amplitude.lines = 192;
        height.note = "grains on a tilted substrate";
        amplitude.data_type = "Amplitude";
        amplitude.z_scale_line = "V [Sens. Amplitude] (0.0000381470 V/LSB) 0.8232117 V";
        for (int row = 0; row < 192; ++row) {
            // One offset is drawn per row and added to every sample in it, which gives the
            // row-to-row jumps.
            const double row_offset = jump(random);
            for (int column = 0; column < 256; ++column) {
                // Both coordinates are divided by 256, so pixels stay square and the 192 rows span
                // y from 0 to about 0.75.
                const double x = column / 256.0, y = row / 256.0;
                double bumps = 0.0, slope = 0.0;
                for (const auto& [gx, gy] : grains) {
                    // With the factor 900, a grain's bump falls to 1/e at a distance of 1/30,
                    // about 8.5 pixels.
                    const double r2 = ((x - gx) * (x - gx) + (y - gy) * (y - gy)) * 900.0;
                    bumps += std::exp(-r2);
                    // slope is the x-derivative of bumps, so the amplitude image follows the
                    // grains' edges along each row.
                    slope += -2.0 * 900.0 * (x - gx) * std::exp(-r2);
                }
                const double z = 9000.0 + 7000.0 * x - 2500.0 * y + 450.0 * bumps + row_offset + noise(random);
                height.samples.push_back(static_cast<std::int32_t>(std::lround(z)));
                // The amplitude is clamped to the 16-bit range before rounding.
                amplitude.samples.push_back(static_cast<std::int32_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, 40.0 * slope + noise(random))))));
            }
        }
        recording.images = {height, amplitude};
    }

    std::string color_par = "Colour tables for Dozaru: a title line, then one line of red green blue per level.\n\n";
    color_par += "Color Table 1: copper\n";
    for (int level = 0; level < 256; ++level)
        color_par += std::to_string(level) + " " + std::to_string(level * 3 / 4) + " " + std::to_string(level / 2) + "\n";
    color_par += "\nColor Table 2: five bands\n";
    const char* bands[] = {"0 0 64", "0 128 255", "0 200 80", "255 220 0", "220 40 0"};
    // level * 5 / 256 splits the 256 levels into five bands: levels 0 to 51 give band 0, 52 to 102
    // give band 1, and 205 to 255 give band 4.
    for (int level = 0; level < 256; ++level) color_par += std::string(bands[level * 5 / 256]) + "\n";

    // && stops at the first failed write, so the later files are not attempted.
    const bool ok = write_bytes(folder + "/single-512.001", single.bytes()) &&
                    write_bytes(folder + "/double-256-crlf.002", twin.bytes()) &&
                    write_bytes(folder + "/recording-256x192.003", recording.bytes()) &&
                    write_bytes(folder + "/color.par", color_par);
    if (!ok) {
        std::fprintf(stderr, "%s: cannot write into %s\n", argv[0], folder.c_str());
        return 1;
    }
    return 0;
}
