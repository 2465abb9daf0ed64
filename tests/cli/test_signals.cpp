// Runs of dozaru-convert ended by a signal or by a reader that goes away:
// no temporary stays, and every TIFF present is whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <map>
#include <random>
#include <thread>

#include "program_launcher.h"
#include "test_support.h"

using namespace dozaru::test;
namespace fixtures = dozaru::fixtures;

namespace {

// Starts dozaru-convert in `cwd` with its standard output on `out` (-1:
// discarded) and its errors discarded; `ignored` is ignored as nohup ignores
// SIGHUP.
pid_t start_convert(const std::vector<std::string>& words, const std::string& cwd, int out, int ignored = 0) {
    ProgramLaunch launch;
    launch.folder = cwd;
    launch.output = out;
    launch.ignored_signal = ignored;
    return start_program(DOZARU_CONVERT, words, launch);
}

// A run to its end with standard output discarded.
int convert(const std::vector<std::string>& words, const std::string& cwd) {
    return wait_for_program(start_convert(words, cwd, -1));
}

// Waits until the child has created its n-th temporary in the folder that
// `watch` (an inotify descriptor) watches, or has ended.
void wait_for_temporary(int watch, pid_t child, int n) {
    alignas(inotify_event) char buffer[4096];
    for (int seen = 0; seen < n;) {
        siginfo_t ended{};
        if (waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == child)
            return;
        pollfd ready{watch, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        const ssize_t length = read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && std::string_view(event->name).find(".part-") != std::string_view::npos) ++seen;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

bool is_temporary(const std::string& name) { return name.find(".part-") != std::string::npos; }

std::vector<std::string> temporaries_in(const TempDir& dir) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (is_temporary(entry.path().filename().string())) found.push_back(entry.path().filename().string());
    return found;
}

// Forty scan files of five sizes: a run over them creates and renames many
// temporaries, and the larger ones are often cut in the middle of a write.
std::map<std::string, std::string> forty_scans() {
    std::map<std::string, std::string> scans;
    for (int i = 0; i < 40; ++i) {
        const int side = 48 + 52 * (i % 5);
        fixtures::ScanFile scan;
        scan.header_lines = fixtures::standard_header(8192, side, 1, 150.0);
        scan.padded_header_length = 8192;
        scan.images = {fixtures::smooth_surface(side, static_cast<unsigned>(i))};
        scans[(i < 10 ? "scan0" : "scan") + std::to_string(i) + ".001"] = scan.bytes();
    }
    return scans;
}

void write_all(const TempDir& dir, const std::map<std::string, std::string>& files) {
    for (const auto& [name, bytes] : files) ASSERT_TRUE(fixtures::write_bytes(dir.file(name), bytes)) << name;
}

}  // namespace

// Signals at random moments of a run over many files on four workers: half
// at a random time, half the moment a random one of its temporaries is
// created, when a worker is at its most delicate. A run ends by its signal
// (or, when the signal came too late, normally) and leaves no temporary, and
// each TIFF is either the earlier file, untouched, or the new one, byte for
// byte.
TEST(CliSignals, RandomInterruptionsLeaveEarlierOrNewFilesOnly) {
    const std::map<std::string, std::string> scans = forty_scans();
    const std::vector<std::string> words = {"-jobs=4", "-compress", "."};

    // The earlier files come from other settings, so that they differ from
    // the new ones; only every other scan has one.
    std::map<std::string, std::string> earlier, fresh;
    {
        TempDir dir;
        write_all(dir, scans);
        ASSERT_EQ(convert({"-jobs=4", "-color=red", "."}, dir.path().string()), 0);
        int i = 0;
        for (const auto& [name, bytes] : scans)
            if (i++ % 2 == 0) earlier[name + ".TIF"] = read_file(dir.file(name + ".TIF"));
    }
    std::chrono::duration<double> whole_run{};
    {
        TempDir dir;
        write_all(dir, scans);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(convert(words, dir.path().string()), 0);
        whole_run = std::chrono::steady_clock::now() - start;
        for (const auto& [name, bytes] : scans) fresh[name + ".TIF"] = read_file(dir.file(name + ".TIF"));
    }
    // Byte for byte one of these is whole as libtiff reads it.
    for (const auto* files : {&earlier, &fresh})
        for (const auto& [name, bytes] : *files) {
            TempDir check;
            fixtures::write_bytes(check.file(name), bytes);
            ASSERT_TRUE(read_tiff(check.file(name)).opened) << name;
            if (files == &earlier) {
                ASSERT_NE(bytes, fresh[name]) << name;
            }
        }

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("random seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> moment(0.0, whole_run.count());
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    int interrupted = 0;
    for (int run = 0; run < 30; ++run) {
        TempDir dir;
        write_all(dir, scans);
        write_all(dir, earlier);
        const int signal = signals[random() % 3];
        const auto wait = std::chrono::duration<double>(moment(random));
        const int creation = 1 + static_cast<int>(random() % scans.size());
        const int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        inotify_add_watch(watch, dir.path().c_str(), IN_CREATE);
        const pid_t child = start_convert(words, dir.path().string(), -1);
        if (run % 2)
            wait_for_temporary(watch, child, creation);
        else
            std::this_thread::sleep_for(wait);
        kill(child, signal);
        const int status = wait_for_program(child);
        close(watch);
        const std::string trace = "run " + std::to_string(run) + ", signal " + std::to_string(signal) +
                                  (run % 2 ? " at temporary " + std::to_string(creation)
                                           : " after " + std::to_string(wait.count()) + " s");
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), signal) << trace;
            ++interrupted;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << trace << ": status " << status;
        }
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(is_temporary(name)) << trace << ": " << name;
            if (!fresh.contains(name)) continue;
            const std::string bytes = read_file(entry.path().string());
            const bool is_earlier = earlier.contains(name) && bytes == earlier.at(name);
            EXPECT_TRUE(is_earlier || bytes == fresh.at(name)) << trace << ": " << name << " is neither";
            if (WIFEXITED(status)) {
                EXPECT_EQ(bytes, fresh.at(name)) << trace << ": " << name;
            }
        }
        for (const auto& [name, bytes] : earlier) EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << trace;
    }
    // Most signals come before the run's end; a test that never interrupts tests nothing.
    EXPECT_GE(interrupted, 10);
}

// `dozaru-convert ... | head -n 3`: the reader goes away after the settings
// lines, while four workers write. The run ends as SIGPIPE ends a program and
// leaves no temporary; the TIFFs finished before are whole.
TEST(CliSignals, AReaderThatGoesAwayLeavesNoTemporaries) {
    const std::map<std::string, std::string> scans = forty_scans();
    int cut_short = 0;
    for (int round = 0; round < 5; ++round) {
        TempDir dir;
        write_all(dir, scans);
        int pipe_ends[2];
        ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
        const pid_t child = start_convert({"-jobs=4", "-compress", "."}, dir.path().string(), pipe_ends[1]);
        close(pipe_ends[1]);
        // Three lines, as head -n 3 reads them, then the pipe is closed.
        int lines = 0;
        char c;
        while (lines < 3 && read(pipe_ends[0], &c, 1) == 1) lines += c == '\n';
        close(pipe_ends[0]);
        const int status = wait_for_program(child);
        EXPECT_EQ(lines, 3);
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), SIGPIPE);
            ++cut_short;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        }
        EXPECT_EQ(temporaries_in(dir), std::vector<std::string>{}) << "round " << round;
        for (const auto& [name, bytes] : scans) {
            if (std::filesystem::exists(dir.file(name + ".TIF"))) {
                EXPECT_TRUE(read_tiff(dir.file(name + ".TIF")).opened) << name;
            }
        }
    }
    EXPECT_GT(cut_short, 0) << "the run always ended before its reader went away";
}

// Interrupted in the middle of writing a large file, a run leaves no
// temporary and no half-written TIFF, and the earlier TIFF of that name stays.
TEST(CliSignals, AnInterruptedRunLeavesNoPartialFiles) {
    fixtures::ScanFile scan;
    scan.header_lines = fixtures::standard_header(8192, 2048, 1, 150.0);
    scan.padded_header_length = 8192;
    scan.images = {std::vector<std::int16_t>(2048 * 2048)};
    for (std::size_t i = 0; i < scan.images[0].size(); ++i)
        scan.images[0][i] = static_cast<std::int16_t>((i * 2654435761u) >> 16);  // noise: slow to compress
    const std::string bytes = scan.bytes();
    for (const char* jobs : {"-jobs=1", "-jobs=2"}) {
        for (int signal : {SIGINT, SIGTERM}) {
            TempDir dir;
            for (const char* name : {"a.001", "b.001"}) fixtures::write_bytes(dir.file(name), bytes);
            fixtures::write_bytes(dir.file("b.001.TIF"), "an earlier result");
            const pid_t child = start_convert({jobs, "-compress", "a.001", "b.001"}, dir.path().string(), -1);
            // Wait until a temporary is being written, then interrupt. The
            // bound only ends a run that never writes; a busy machine may
            // take seconds to get there.
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            bool writing = false;
            while (!writing && std::chrono::steady_clock::now() < give_up) {
                writing = !temporaries_in(dir).empty();
                if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            kill(child, signal);
            const int status = wait_for_program(child);
            EXPECT_TRUE(writing) << "no temporary was seen";
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << jobs;
            EXPECT_EQ(temporaries_in(dir), std::vector<std::string>{}) << jobs;
            if (std::filesystem::exists(dir.file("a.001.TIF"))) {
                EXPECT_EQ(read_tiff(dir.file("a.001.TIF")).height, 2048u) << "complete";
            }
            EXPECT_EQ(read_file(dir.file("b.001.TIF")), "an earlier result");
        }
    }
}

// Started under nohup, a run goes on when its terminal goes away.
TEST(CliSignals, ASignalIgnoredWhenTheRunStartedStaysIgnored) {
    const std::map<std::string, std::string> scans = forty_scans();
    TempDir dir;
    write_all(dir, scans);
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    inotify_add_watch(watch, dir.path().c_str(), IN_CREATE);
    const pid_t child = start_convert({"-jobs=4", "-compress", "."}, dir.path().string(), -1, SIGHUP);
    wait_for_temporary(watch, child, 1);
    close(watch);
    kill(child, SIGHUP);
    const int status = wait_for_program(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    for (const auto& [name, bytes] : scans) EXPECT_TRUE(read_tiff(dir.file(name + ".TIF")).opened) << name;
}
