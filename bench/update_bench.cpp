// A dozaru-convert -update run over an archive that is already converted:
// 1000 scan files of 128 x 128 samples (a 40 KiB header each) in one folder,
// each with the TIFF the words make. The whole process is timed (start,
// folder listing, each file's header and its outputs' marks, one line per
// file, exit) with the page cache warm, and every byte it read() is counted
// through /proc/<pid>/io: files this small are read whole for their header.
//   update_bench [repetitions] [files]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "scan_builder.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    double seconds = 0;
    long long read_bytes = -1;  // rchar of the process: every byte it read, -1 when unknown
    int status = -1;
};

// Runs dozaru-convert with words in folder; standard output goes to /dev/null.
Run run_convert(const std::vector<std::string>& words, const fs::path& folder) {
    Run run;
    int ready[2];
    if (pipe(ready) != 0) std::abort();
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        close(ready[1]);
        char go = 0;
        // Waits until the parent is ready to read its counters at the end.
        if (read(ready[0], &go, 1) != 1) _exit(127);
        exec_convert(words, folder);
    }
    close(ready[0]);
    if (write(ready[1], "g", 1) != 1) std::abort();
    close(ready[1]);
    // The counters of a process that has exited but is not yet reaped.
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::ifstream io("/proc/" + std::to_string(child) + "/io");
    for (std::string key; io >> key;) {
        long long value = 0;
        io >> value;
        if (key == "rchar:") run.read_bytes = value;
    }
    int status = 0;
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int files = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
    const fs::path root = fs::temp_directory_path() / ("dozaru-update-" + std::to_string(getpid()));
    fs::create_directories(root);

    dozaru::fixtures::ScanFile scan;
    scan.header_lines = dozaru::fixtures::standard_header(40960, 128, 1, 150.0);
    scan.padded_header_length = 40960;
    scan.images = {dozaru::fixtures::smooth_surface(128, 3)};
    const std::string bytes = scan.bytes();
    for (int i = 0; i < files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "scan%04d.001", i);
        dozaru::fixtures::write_bytes((root / name).string(), bytes);
    }
    const double archive_mib = static_cast<double>(bytes.size()) * files / (1 << 20);

    const Run first = run_convert({"-compress", "."}, root);
    std::printf("%d files of 128 x 128 (%.0f MiB), converted once in %.3f s (status %d)\n", files, archive_mib,
                first.seconds, first.status);

    std::printf("%-34s %9s %9s %12s\n", "case", "best s", "median s", "read bytes");
    struct Case {
        const char* name;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"-update, a folder", {"-compress", "-update", "."}},
        {"-update -jobs=1, a folder", {"-compress", "-update", "-jobs=1", "."}},
        {"-update -shard=0/4, a folder", {"-compress", "-update", "-shard=0/4", "."}},
    };
    for (const Case& c : cases) {
        std::vector<double> times;
        long long read_bytes = -1;
        for (int r = 0; r < repetitions; ++r) {
            const Run run = run_convert(c.words, root);
            if (run.status != 0) std::fprintf(stderr, "dozaru-convert failed: %d\n", run.status);
            times.push_back(run.seconds);
            read_bytes = std::max(read_bytes, run.read_bytes);
        }
        std::sort(times.begin(), times.end());
        std::printf("%-34s %9.3f %9.3f %12lld\n", c.name, times.front(), times[times.size() / 2], read_bytes);
    }
    std::printf("(read bytes: everything the process read, its own libraries included; one scan file is %zu)\n",
                bytes.size());
    fs::remove_all(root);
    return 0;
}
