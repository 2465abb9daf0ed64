// The machine's state, printed beside the ratios of a benchmark: other work
// on a shared machine slows every figure.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

// "2 cores, load average 0.12 0.30 0.41": the cores on line and the three
// load averages of /proc/loadavg.
inline std::string machine_state() {
    std::string load = "unknown";
    if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        double one = 0.0, five = 0.0, fifteen = 0.0;
        if (std::fscanf(file, "%lf %lf %lf", &one, &five, &fifteen) == 3) {
            char text[64];
            std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
            load = text;
        }
        std::fclose(file);
    }
    return std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores, load average " + load;
}
