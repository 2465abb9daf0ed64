// Writes the example scan files and "color.par" into a folder:
//   dozaru-make-examples <folder>
#include <cstdio>
#include <string>

#include "scan_builder.h"

using namespace dozaru::fixtures;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];

    ScanFile single;
    single.header_lines = standard_header(8192, 512, 1, 150.0);
    single.padded_header_length = 8192;
    single.images = {smooth_surface(512, 1)};

    ScanFile twin;
    twin.header_lines = standard_header(16384, 256, 2, 150.0);
    twin.line_end = "\r\n";
    twin.padded_header_length = 16384;
    twin.images = {smooth_surface(256, 2), smooth_surface(256, 3)};

    std::string color_par = "Colour tables for Dozaru: a title line, then one line of red green blue per level.\n\n";
    color_par += "Color Table 1: copper\n";
    for (int level = 0; level < 256; ++level)
        color_par += std::to_string(level) + " " + std::to_string(level * 3 / 4) + " " + std::to_string(level / 2) + "\n";
    color_par += "\nColor Table 2: five bands\n";
    const char* bands[] = {"0 0 64", "0 128 255", "0 200 80", "255 220 0", "220 40 0"};
    for (int level = 0; level < 256; ++level) color_par += std::string(bands[level * 5 / 256]) + "\n";

    const bool ok = write_bytes(folder + "/single-512.001", single.bytes()) &&
                    write_bytes(folder + "/double-256-crlf.002", twin.bytes()) &&
                    write_bytes(folder + "/color.par", color_par);
    if (!ok) {
        std::fprintf(stderr, "%s: cannot write into %s\n", argv[0], folder.c_str());
        return 1;
    }
    return 0;
}
