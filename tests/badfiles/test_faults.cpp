// Faults around the files: a disk that fills up, a folder that cannot be
// written, an output name that is a link, a file cut short while it is read,
// a summary in a place no output may be or whose reader goes away.
#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <pthread.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "program_launcher.h"
#include "run/preview.h"
#include "run/run.h"
#include "run/scan_file.h"
#include "test_support.h"
#include "outputs/tiff_writer.h"
#include "picture/tone_map.h"

using namespace dozaru;
using namespace dozaru::test;
using fixtures::ScanFile;

namespace {

ScanFile noisy_scan(int side) {
    ScanFile scan;
    scan.header_lines = {"\\Data length: 256", "\\Z scale: 2", "\\Data length: " + std::to_string(2 * side * side)};
    scan.padded_header_length = 256;
    scan.images = {fixtures::smooth_surface(side, 3)};
    return scan;
}

// Runs body in a child process (limits and identities stay there) and hands
// back its exit status and what it wrote to the pipe.
struct ChildResult {
    int exit_code = -1;
    std::string output;
};

ChildResult in_child(const std::function<int(int fd)>& body) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        const int code = body(pipe_fds[1]);
        close(pipe_fds[1]);
        _exit(code);
    }
    close(pipe_fds[1]);
    ChildResult result;
    char buffer[4096];
    for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, static_cast<std::size_t>(got));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

void send(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A full disk: files may grow to 4 KiB only. A 64 x 64 picture (12 KiB) fails
// part-way, a 2 x 2 one still fits.
TEST(Faults, AFullDiskKeepsTheEarlierTiffAndTheRunGoesOn) {
    TempDir dir;
    const std::string big = dir.file("big.001"), small = dir.file("small.001");
    ASSERT_TRUE(fixtures::write_bytes(big, noisy_scan(64).bytes()));
    ASSERT_TRUE(fixtures::write_bytes(small, noisy_scan(2).bytes()));
    ASSERT_TRUE(fixtures::write_bytes(big + ".TIF", "an earlier result"));

    const ChildResult child = in_child([&](int fd) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
        std::vector<std::uint8_t> pixels(64 * 64 * 3, 7);
        const WriteResult direct = write_picture(dir.file("direct.TIF"), ImageDesc{64, 64, 3, pixels.data()}, 0);
        CapturingReporter reporter;
        ScanInfo info;
        EngineState state;
        run_conversion(OptionList{{"dozaru-convert", big, small}}, info, reporter, state);
        send(fd, reporter.log);
        if (direct) return 4;
        return direct.reason == "File too large" ? 0 : 5;
    });
    ASSERT_NE(child.exit_code, 3) << "could not set a file-size limit";
    EXPECT_NE(child.exit_code, 4) << "tiff_write reported success on a full disk";
    EXPECT_NE(child.exit_code, 5) << "a full disk gave another reason than the system's";
    EXPECT_NE(child.output.find("[box] WARNING: Couldn't write TIFF file: " + big + ".TIF\n"), std::string::npos)
        << child.output;
    EXPECT_NE(child.output.find(small + ": Z-Scale = 2.000000 \t Size: 2x2 \n"), std::string::npos);
    EXPECT_EQ(child.output.find("Couldn't write TIFF file: " + small), std::string::npos);
    EXPECT_EQ(read_file(big + ".TIF"), "an earlier result");
    EXPECT_EQ(read_tiff(small + ".TIF").width, 2u);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"big.001", "big.001.TIF", "small.001", "small.001.TIF"}))
        << "no partial file is left";
}

// Root writes anywhere: the conversion runs as "nobody" then.
TEST(Faults, AReadOnlyFolderWarnsForEveryFileAndConvertsNothing) {
    TempDir dir;
    const std::string first = dir.file("a.001"), second = dir.file("b.001");
    ASSERT_TRUE(fixtures::write_bytes(first, noisy_scan(4).bytes()));
    ASSERT_TRUE(fixtures::write_bytes(second, noisy_scan(4).bytes()));
    // Readable by anyone, so that "nobody" can read what it cannot write beside.
    for (const std::string& path : {first, second})
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

    const ChildResult child = in_child([&](int fd) {
        if (geteuid() == 0) {
            const uid_t nobody = 65534;
            if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) return 3;
        }
        if (access(dir.path().c_str(), W_OK) == 0) return 4;
        CapturingReporter reporter;
        ScanInfo info;
        EngineState state;
        run_conversion(OptionList{{"dozaru-convert", dir.path().string()}}, info, reporter, state);
        send(fd, reporter.log);
        return 0;
    });
    if (child.exit_code == 3) GTEST_SKIP() << "running as root and cannot become nobody: no read-only folder possible";
    if (child.exit_code == 4) GTEST_SKIP() << "the folder is still writable after removing write permission";
    ASSERT_EQ(child.exit_code, 0);
    for (const std::string& path : {first, second}) {
        EXPECT_NE(child.output.find(path + ": Z-Scale = 2.000000 \t Size: 4x4 \n[box] WARNING: Couldn't write TIFF file: " +
                                    path + ".TIF\n"),
                  std::string::npos)
            << child.output;
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.001", "b.001"}));
}

// Root reads and writes anywhere: permissions are tried as "nobody" then.
// False when that cannot be.
bool without_root() {
    if (geteuid() != 0) return true;
    const uid_t nobody = 65534;
    return setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0;
}

// What a run told, with each warning's reason after the log, and its count of failures.
std::string told(const std::vector<std::string>& words) {
    CapturingReporter reporter;
    ScanInfo info;
    EngineState state;
    const RunResult result = run_words(OptionList{words}, info, reporter, state);
    std::string text = reporter.log;
    for (const FileWarning& warning : reporter.warnings) text += "reason: " + warning.reason + "\n";
    return text + "failures: " + std::to_string(result.failures) + "\n";
}

const fs::perms open_to_all = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;

// A folder that cannot be listed, named or met with -recursive, is a failure
// with the system's reason, never a run that converted nothing and says so
// with exit status 0.
TEST(Faults, AFolderThatCannotBeListedFailsWithTheSystemsReason) {
    TempDir dir;
    fs::permissions(dir.path(), open_to_all);
    const std::string closed = dir.file("closed");
    fs::create_directory(closed);
    ASSERT_TRUE(fixtures::write_bytes(closed + "/x.001", noisy_scan(4).bytes()));
    fs::permissions(closed, fs::perms::owner_write | fs::perms::owner_exec);

    const ChildResult child = in_child([&](int fd) {
        if (!without_root()) return 3;
        send(fd, told({"dozaru-convert", closed}) + told({"dozaru-convert", "-recursive", dir.path().string()}));
        return 0;
    });
    if (child.exit_code == 3) GTEST_SKIP() << "running as root and cannot become nobody: every folder is readable";
    ASSERT_EQ(child.exit_code, 0);
    const std::string once = "Reading files from " + closed + "\n[box] WARNING: Couldn't read folder: " + closed +
                             "\nreason: Permission denied\nfailures: 1\n";
    const std::size_t named = child.output.find(once);
    ASSERT_NE(named, std::string::npos) << child.output;
    EXPECT_NE(child.output.find(once, named + 1), std::string::npos) << "met with -recursive\n" << child.output;
}

// Deeper than the system takes a path: the folder past it fails with the
// system's reason, its whole name given.
TEST(Faults, AFolderDeeperThanTheSystemTakesAPathFails) {
    TempDir dir;
    const std::string level(250, 'd');
    std::string deepest = dir.path().string();
    int parent = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(parent, 0);
    while (deepest.size() < PATH_MAX) {
        ASSERT_EQ(mkdirat(parent, level.c_str(), 0755), 0);
        const int child = openat(parent, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(parent);
        ASSERT_GE(child, 0);
        parent = child;
        deepest += "/" + level;
    }
    close(parent);

    const std::string text = told({"dozaru-convert", "-recursive", dir.path().string()});
    // fs::remove_all cannot reach that deep.
    EXPECT_EQ(std::system(("rm -rf '" + dir.path().string() + "/" + level + "'").c_str()), 0);
    EXPECT_NE(text.find("[box] WARNING: Couldn't read folder: " + deepest + "\nreason: File name too long\n"
                        "failures: 1\n"),
              std::string::npos)
        << text;
}

// An output folder that cannot be made is told once with its own reason;
// each file that would write there fails with it.
TEST(Faults, AnOutputFolderThatCannotBeMadeSaysWhyOnce) {
    TempDir dir;
    fs::permissions(dir.path(), open_to_all);
    const std::string first = dir.file("a.001"), second = dir.file("b.001"), locked = dir.file("locked");
    for (const std::string& path : {first, second}) {
        ASSERT_TRUE(fixtures::write_bytes(path, noisy_scan(4).bytes()));
        fs::permissions(path, open_to_all);
    }
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    const std::string out = locked + "/new";

    const ChildResult child = in_child([&](int fd) {
        if (!without_root()) return 3;
        if (access(locked.c_str(), W_OK) == 0) return 4;
        send(fd, told({"dozaru-convert", "-json", "-out=" + out, first, second}));
        return 0;
    });
    if (child.exit_code == 3) GTEST_SKIP() << "running as root and cannot become nobody: every folder can be made";
    if (child.exit_code == 4) GTEST_SKIP() << "the folder is still writable after removing write permission";
    ASSERT_EQ(child.exit_code, 0);
    EXPECT_NE(child.output.find("[box] WARNING: Couldn't make folder: " + out + "\n[box] WARNING: No output folder "
                                "for file: " + first + ". Skipping.\n"),
              std::string::npos)
        << child.output;
    EXPECT_NE(child.output.find("[box] WARNING: No output folder for file: " + second + ". Skipping.\n"),
              std::string::npos);
    EXPECT_EQ(child.output.find("Couldn't make folder", child.output.find("Couldn't make folder") + 1),
              std::string::npos)
        << "told once";
    EXPECT_NE(child.output.find("reason: Permission denied\nreason: Permission denied\nreason: Permission denied\n"
                                "failures: 2\n"),
              std::string::npos)
        << child.output;
    EXPECT_FALSE(fs::exists(out));
}

// Writing through a link would change a file that is not the output.
TEST(Faults, AnOutputNameThatIsALinkIsReplacedNotFollowed) {
    TempDir dir;
    const std::string scan = dir.file("s.001");
    ASSERT_TRUE(fixtures::write_bytes(scan, noisy_scan(4).bytes()));
    ASSERT_TRUE(fixtures::write_bytes(dir.file("victim.txt"), "not a picture"));
    fs::create_directory(dir.file("victim-folder"));
    struct Case {
        const char* what;
        std::string target;
    };
    const Case cases[] = {
        {"link to a file", dir.file("victim.txt")},
        {"link to a folder", dir.file("victim-folder")},
        {"dangling link", dir.file("no-such-folder/file")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(scan + ".TIF");
        fs::create_symlink(c.target, scan + ".TIF");
        CapturingReporter reporter;
        ScanInfo info;
        EngineState state;
        convert_scan_file(scan, ConversionSettings{}, false, info, reporter, state);
        EXPECT_TRUE(reporter.boxes.empty());
        EXPECT_FALSE(fs::is_symlink(scan + ".TIF"));
        EXPECT_EQ(read_tiff(scan + ".TIF").width, 4u);
    }
    EXPECT_EQ(read_file(dir.file("victim.txt")), "not a picture");
    EXPECT_TRUE(fs::is_empty(dir.file("victim-folder")));
    EXPECT_FALSE(fs::exists(dir.file("no-such-folder")));
}

// An output name of the longest length a folder allows (255 bytes) leaves no
// room for a temporary name made by appending to it; it is written all the same.
TEST(Faults, OutputNamesOfTheLongestAllowedLengthAreWritten) {
    TempDir dir;
    struct Case {
        std::size_t name_length;
        int split;
        std::vector<std::string> suffixes;
    };
    const Case cases[] = {
        {251, 0, {".TIF"}},
        {249, 1, {".1.TIF", ".2.TIF"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name_length);
        const std::string name(c.name_length, c.split ? 'd' : 's');
        ScanFile scan = noisy_scan(4);
        if (c.split) {
            scan.header_lines.push_back("\\Data length: 32");
            scan.images.push_back(scan.images[0]);
        }
        ASSERT_TRUE(fixtures::write_bytes(dir.file(name), scan.bytes()));
        CapturingReporter reporter;
        ScanInfo info;
        EngineState state;
        convert_scan_file(dir.file(name), ConversionSettings{.split = c.split}, false, info, reporter, state);
        EXPECT_TRUE(reporter.boxes.empty()) << reporter.log;
        std::vector<std::string> expected = {name};
        for (const std::string& suffix : c.suffixes) {
            EXPECT_EQ(read_tiff(dir.file(name + suffix)).width, 4u);
            expected.push_back(name + suffix);
        }
        EXPECT_EQ(names_in(dir.path()), expected) << "no temporary file is left";
        for (const std::string& file : expected) fs::remove(dir.file(file));
    }
}

// The file shrinks after its size was taken and its header read: the
// samples that are gone read as zero, with the short-file warning.
TEST(Faults, AFileCutShortWhileReadGivesTheShortFileWarning) {
    TempDir dir;
    const std::string path = dir.file("cut.001");
    ScanFile scan = noisy_scan(16);
    constexpr std::size_t known = std::size(default_greys);
    for (std::size_t k = 0; k < scan.images[0].size(); ++k) scan.images[0][k] = default_greys[k % known].sample;
    ASSERT_TRUE(fixtures::write_bytes(path, scan.bytes()));

    CapturingReporter reporter;
    ScanInfo info;
    // Read from the file as the pictures are written, not whole beforehand.
    ConversionLimits limits;
    limits.whole_file_limit = 0;
    FileReport report;
    std::unique_ptr<ScanJob> job = open_scan(path, ConversionSettings{}, false, nullptr, limits, info, report);
    ASSERT_NE(job, nullptr);
    ASSERT_EQ(truncate(path.c_str(), 256 + 16 * 16), 0);  // half the samples stay
    Palette palette;
    convert_scan(*job, palette, ColorTable{}, 1, report);
    deliver(report, reporter);

    EXPECT_EQ(reporter.printed, path + ": Z-Scale = 2.000000 \t Size: 16x16 \nWARNING: File is shorter than its header "
                                       "says: " + path + ". Missing samples set to 0.\n");
    const TiffImage image = read_tiff(path + ".TIF");
    ASSERT_EQ(image.width, 16u);
    // The file's rows come bottom first: rows 0-7 of the file stayed, 8-15 are gone.
    for (int row = 0; row < 16; ++row)
        for (int column = 0; column < 16; ++column) {
            // Sample 0, which the missing ones read as, is grey level 127.
            const int expected = row < 8 ? default_greys[(row * 16 + column) % known].grey : 127;
            EXPECT_EQ(image.at(column, 15 - row)[0], expected) << row << ',' << column;
        }
}

// Peak memory of a conversion in a child, above that of a child that only
// forks, in bytes.
long peak_bytes_of(const std::function<void()>& work) {
    auto child_peak = [&](bool convert) {
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            if (convert) work();
            _exit(0);
        }
        int status = 0;
        struct rusage usage {};
        wait4(child, &status, 0, &usage);
        return usage.ru_maxrss * 1024L;
    };
    return child_peak(true) - child_peak(false);
}

// A 4096 x 4096 scan of 2-byte samples (32 MiB of them), smooth as a
// surface is, for the memory tests.
constexpr long large_scan_bytes = 2L * 4096 * 4096;
bool write_large_scan(const std::string& path) {
    ScanFile scan;
    scan.header_lines = fixtures::standard_header(40960, 4096, 1, 150.0);
    scan.padded_header_length = 40960;
    scan.images = {fixtures::smooth_surface(4096, 5)};
    return fixtures::write_bytes(path, scan.bytes());
}

// Memory follows the image and the kind of output, not the number of words:
// the bounds the README states, each on 4096 x 4096 (32 MiB of samples).
TEST(Faults, MemoryStaysWithinTheBoundOfEachOutputKind) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory says nothing of the program's own";
#endif
    TempDir dir;
    const std::string path = dir.file("big.001");
    ASSERT_TRUE(write_large_scan(path));
    const long samples = large_scan_bytes;
    auto figure = [](FigureFormat format) { return FigureOptions{.format = format}; };
    struct Case {
        const char* what;
        ConversionSettings settings;
        double bound;  // times the sample bytes
    };
    const Case cases[] = {
        {"plain", {}, 3},
        {"compressed", {.compress = 1}, 3},
        {"16-bit PNG", {.gray16 = true}, 5},
        {"heights", {.heights = true}, 5},
        {"every correction and the heights",
         {.level = LevelMethod::plane, .align = AlignMethod::median, .autorange = 0.5, .heights = true}, 5},
        {"PNG figure", {.figure = figure(FigureFormat::png)}, 3},
        {"TIFF figure", {.figure = figure(FigureFormat::tif)}, 3},
        {"SVG figure", {.figure = figure(FigureFormat::svg)}, 4},
        {"PDF figure", {.figure = figure(FigureFormat::pdf)}, 7},
        {"every word, figures in every format",
         {.level = LevelMethod::plane,
          .align = AlignMethod::median,
          .autorange = 0.5,
          .heights = true,
          .gray16 = true,
          .figure = FigureOptions{.format = FigureFormat::svg, .more_formats = {FigureFormat::pdf, FigureFormat::png}}},
         10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const long peak = peak_bytes_of([&] {
            CapturingReporter reporter;
            ScanInfo info;
            EngineState state;
            convert_scan_file(path, c.settings, false, info, reporter, state);
        });
        EXPECT_LE(peak, c.bound * samples) << double(peak) / samples << " x the sample bytes";
        for (const std::string& name : names_in(dir.path()))
            if (name != "big.001") fs::remove(dir.file(name));
    }
}

// The window's preview of a large file keeps a screen's worth of each
// picture and figure: measured 1.3 x the sample bytes (1.9 x with a figure),
// where whole pictures took 2.6 x (5.4 x).
TEST(Faults, APreviewTakesAScreensWorthNotTheWholePicture) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory says nothing of the program's own";
#endif
    TempDir dir;
    const std::string path = dir.file("big.001");
    ASSERT_TRUE(write_large_scan(path));
    const long samples = large_scan_bytes;
    for (const char* words : {"", "-figure"}) {
        SCOPED_TRACE(words);
        const long peak = peak_bytes_of([&] {
            CapturingReporter reporter;
            ScanInfo info;
            EngineState state;
            OptionList list{{"dozaru", path}};
            if (*words != 0) list.words.insert(list.words.begin() + 1, words);
            run_preview(list, info, reporter, state, 1920);
        });
        EXPECT_LE(peak, 9 * samples / 4) << double(peak) / samples << " x the sample bytes";
    }
}

// The address space this process holds now, in bytes.
std::uint64_t address_space_in_use() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

// No exception leaves the program: threads that cannot be started make
// fewer workers, memory that cannot be had fails that file alone.
// Figures under an address-space limit: cairo, pango and GLib do not all
// survive an allocation that fails midway, so a figure whose memory cannot be
// had beforehand is "Not enough memory" for that figure alone; the run never
// crashes and leaves no temporary, whatever the room.
TEST(Faults, AFigureWithoutMemoryFailsAloneAndCleanly) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator ends the process when an allocation fails, as the program's never does";
#endif
    TempDir dir;
    const std::string scan = dir.file("wide.001");
    ScanFile wide;
    wide.header_lines = fixtures::standard_header(8192, 2048, 1, 150.0);
    wide.padded_header_length = 8192;
    wide.images = {fixtures::smooth_surface(2048, 7)};
    ASSERT_TRUE(fixtures::write_bytes(scan, wide.bytes()));
    for (std::uint64_t room_mib = 64; room_mib <= 448; room_mib += 64) {
        SCOPED_TRACE(std::to_string(room_mib) + " MiB of room");
        const ChildResult child = in_child([&](int fd) {
            const std::uint64_t room = address_space_in_use() + (room_mib << 20);
            const rlimit limit{room, room};
            if (setrlimit(RLIMIT_AS, &limit) != 0) return 3;
            CapturingReporter reporter;
            ScanInfo info;
            EngineState state;
            run_conversion(OptionList{{"dozaru-convert", "-jobs=1", "-figure=pdf,svg,png", scan}}, info, reporter, state);
            send(fd, reporter.log);
            return 0;
        });
        ASSERT_NE(child.exit_code, 3) << "could not limit the address space";
        EXPECT_EQ(child.exit_code, 0) << child.output;
        for (const char* format : {"pdf", "svg", "png"}) {
            const std::string figure = scan + ".figure." + format;
            EXPECT_TRUE(fs::exists(figure) || child.output.find("[box] WARNING: Couldn't write file: " + figure + "\n") !=
                                                  std::string::npos)
                << child.output;
            fs::remove(figure);
        }
        for (const std::string& name : names_in(dir.path())) EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
    }
}

TEST(Faults, LimitsMeanFewerThreadsOrAFailedFileNeverAnAbort) {
    TempDir dir;
    std::vector<std::string> words = {"dozaru-convert", "-jobs=256", "-level"};
    for (int i = 0; i < 24; ++i) {
        words.push_back(dir.file("s" + std::to_string(100 + i) + ".001"));
        ASSERT_TRUE(fixtures::write_bytes(words.back(), noisy_scan(64).bytes()));
    }
    // 8192 x 8192 samples claimed and held, in a sparse file: their values
    // alone would take 512 MiB.
    const std::string large = dir.file("s112.5.001");
    ScanFile big;
    big.header_lines = fixtures::standard_header(40960, 8192, 1, 150.0);
    big.padded_header_length = 40960;
    ASSERT_TRUE(fixtures::write_bytes(large, big.bytes()));
    fs::resize_file(large, 40960 + 2ull * 8192 * 8192);
    words.insert(words.begin() + 16, large);
    // 160 MiB of room: for one thread of 64 MiB stack or two, never for 256,
    // and for none of 200 MiB, when the calling thread does all the work. One
    // malloc arena keeps the threads from taking the small files' room with
    // an arena each: they would fail, fairly, but not this test's point.
    for (const std::size_t stack_mib : {64, 200}) {
        SCOPED_TRACE(std::to_string(stack_mib) + " MiB stacks");
        const ChildResult child = in_child([&](int fd) {
            pthread_attr_t attributes;
            if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, stack_mib << 20) != 0 ||
                pthread_setattr_default_np(&attributes) != 0)
                return 3;
            mallopt(M_ARENA_MAX, 1);
            const std::uint64_t room = address_space_in_use() + (std::uint64_t{160} << 20);
            const rlimit limit{room, room};
            if (setrlimit(RLIMIT_AS, &limit) != 0) return 3;
            CapturingReporter reporter;
            ScanInfo info;
            EngineState state;
            run_conversion(OptionList{words}, info, reporter, state);
            send(fd, reporter.log);
            return 0;
        });
        ASSERT_NE(child.exit_code, 3) << "could not limit the address space or size the threads";
        ASSERT_EQ(child.exit_code, 0) << child.output;
        EXPECT_NE(child.output.find("[box] WARNING: Not enough memory to convert file: " + large + ". Skipping.\n"),
                  std::string::npos)
            << child.output;
        for (std::size_t k = 3; k < words.size(); ++k)
            if (words[k] != large) {
                EXPECT_EQ(read_tiff(words[k] + ".TIF").width, 64u) << words[k] << '\n' << child.output;
                fs::remove(words[k] + ".TIF");
            }
        EXPECT_FALSE(fs::exists(large + ".TIF"));
        for (const std::string& name : names_in(dir.path())) EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
    }
}

}  // namespace

// The summary is an output: a name for one of the run's inputs, a link, a
// FIFO (which would wait for a reader before the first file) or a device is
// refused before anything is converted, and what it names is left as it was.
TEST(Faults, ASummaryThatIsNoPlaceForOneIsRefusedBeforeAnyFile) {
    struct Case {
        const char* what;
        std::vector<std::string> words;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"an input", {"-summary=a.007", "a.007", "b.007"}, 2, "is also an input of the run"},
        {"an input by a link", {"-summary=a.007", "to-a.007"}, 2, "is also an input of the run"},
        {"an input not made yet", {"-summary=new.007", "b.007", "new.007"}, 2, "is also an input of the run"},
        {"in a named folder", {"-summary=d/sub/run.007", "-recursive", "d"}, 2, "(in the folder 'd')"},
        {"a link", {"-summary=run.jsonl", "a.007"}, 2, "it is a symbolic link"},
        {"a FIFO", {"-summary=fifo", "a.007"}, 2, "it is a FIFO"},
        {"a device", {"-summary=/dev/full", "a.007"}, 2, "it is a device"},
        {"a subfolder the run does not read", {"-summary=d/sub/run.007", "d"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string scan = tiny_scan().bytes();
        for (const char* name : {"a.007", "b.007", "d/c.007", "d/sub/run.007"}) {
            fs::create_directories(fs::path(dir.file(name)).parent_path());
            ASSERT_TRUE(fixtures::write_bytes(dir.file(name), scan));
        }
        ASSERT_TRUE(fixtures::write_bytes(dir.file("notes.txt"), "notes\n"));
        fs::create_symlink("notes.txt", dir.file("run.jsonl"));
        fs::create_symlink("a.007", dir.file("to-a.007"));
        ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);

        ProgramInput given;
        given.folder = dir.path().string();
        given.timeout = std::chrono::seconds(20);
        const ProgramRun run = run_program(DOZARU_CONVERT, c.words, given);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        if (c.status != 2) continue;
        EXPECT_TRUE(run.err.starts_with("dozaru-convert: ")) << run.err;
        EXPECT_EQ(run.out, "");
        for (const char* name : {"a.007", "b.007", "d/c.007", "d/sub/run.007"}) {
            EXPECT_EQ(read_file(dir.file(name)), scan) << name;
            EXPECT_FALSE(fs::exists(dir.file(std::string(name) + ".TIF"))) << name;
        }
        EXPECT_EQ(read_file(dir.file("notes.txt")), "notes\n");
        EXPECT_FALSE(fs::exists(dir.file("new.007")));
    }
}

// The window's words are not checked as the command line's are: the run
// itself never reads its summary as an input.
TEST(Faults, TheRunNeverReadsItsOwnSummary) {
    TempDir dir;
    const std::string summary = dir.file("a.007"), other = dir.file("b.007");
    ASSERT_TRUE(fixtures::write_bytes(summary, noisy_scan(2).bytes()));
    ASSERT_TRUE(fixtures::write_bytes(other, noisy_scan(2).bytes()));
    CapturingReporter reporter;
    ScanInfo info;
    EngineState state;
    const RunResult result =
        run_words(OptionList{{"dozaru-convert", "-summary=" + summary, summary, other}}, info, reporter, state);
    EXPECT_EQ(result.failures, 1);
    EXPECT_NE(reporter.log.find("Output written by another file of this run: " + summary), std::string::npos)
        << reporter.log;
    EXPECT_FALSE(fs::exists(summary + ".TIF"));
    EXPECT_TRUE(fs::exists(other + ".TIF"));
}

// A summary line the disk takes only part of is cut back to the last whole
// line: the next run's lines start lines of their own, and every line of
// the file is JSON. The failure is told once.
TEST(Faults, ASummaryLineCutShortByAFullDiskIsTakenBack) {
    TempDir dir;
    const std::string summary = dir.file("run.jsonl");
    std::string earlier;
    while (earlier.size() < 8192) earlier += "{\"name\":\"earlier\",\"outcome\":\"converted\"}\n";
    ASSERT_TRUE(fixtures::write_bytes(summary, earlier));
    std::vector<std::string> words{"dozaru-convert", "-summary=" + summary};
    for (const char* name : {"a.001", "b.001", "c.001"}) {
        ASSERT_TRUE(fixtures::write_bytes(dir.file(name), noisy_scan(2).bytes()));
        words.push_back(dir.file(name));
    }

    // Room for the small TIFFs, and for 40 bytes more of the summary.
    const ChildResult child = in_child([&](int fd) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t size = static_cast<rlim_t>(earlier.size()) + 40;
        const rlimit limit{size, size};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
        CapturingReporter reporter;
        ScanInfo info;
        EngineState state;
        const RunResult result = run_words(OptionList{words}, info, reporter, state);
        send(fd, reporter.log);
        return result.failures;
    });
    ASSERT_NE(child.exit_code, 3) << "could not set a file-size limit";
    EXPECT_EQ(child.exit_code, 1) << child.output;
    std::size_t told = 0;
    for (std::size_t at = 0; (at = child.output.find("Couldn't write file: " + summary, at)) != std::string::npos; ++at)
        ++told;
    EXPECT_EQ(told, 1u) << child.output;
    EXPECT_EQ(read_file(summary), earlier);

    CapturingReporter reporter;
    ScanInfo info;
    EngineState state;
    EXPECT_EQ(run_words(OptionList{words}, info, reporter, state).failures, 0);
    const std::string after = read_file(summary);
    ASSERT_TRUE(after.starts_with(earlier));
    std::size_t lines = 0;
    for (std::size_t at = earlier.size(), end; at < after.size(); at = end + 1) {
        end = after.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the file ends in a fragment";
        EXPECT_TRUE(nlohmann::json::accept(after.substr(at, end - at))) << after.substr(at, end - at);
        ++lines;
    }
    EXPECT_EQ(lines, 4u) << "three inputs and the totals";
}

// "-summary=- | head -c 100": the reader goes away. The summary fails, once,
// and the run goes on: every file is converted, exit status 1, no SIGPIPE.
TEST(Faults, ASummaryReaderThatGoesAwayFailsTheSummaryNotTheRun) {
    TempDir dir;
    const std::string scan = noisy_scan(8).bytes();
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(fixtures::write_bytes(dir.file("s" + std::to_string(100 + i) + ".001"), scan));
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    std::FILE* errors = std::tmpfile();
    ASSERT_NE(errors, nullptr);
    ProgramLaunch launch;
    launch.folder = dir.path().string();
    launch.output = pipe_ends[1];
    launch.errors = fileno(errors);
    const pid_t child = start_program(DOZARU_CONVERT, {"-jobs=2", "-summary=-", "."}, launch);
    ASSERT_GT(child, 0);
    close(pipe_ends[1]);
    std::string got(100, '\0');
    std::size_t read_so_far = 0;
    for (ssize_t n; read_so_far < got.size() && (n = read(pipe_ends[0], got.data() + read_so_far, got.size() - read_so_far)) > 0;)
        read_so_far += static_cast<std::size_t>(n);
    close(pipe_ends[0]);
    const int status = wait_for_program(child);
    EXPECT_EQ(read_so_far, 100u);
    EXPECT_TRUE(got.starts_with("{\"name\":")) << "only summary lines on standard output: " << got;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string err(static_cast<std::size_t>(std::ftell(errors)), '\0');
    std::rewind(errors);
    err.resize(std::fread(err.data(), 1, err.size(), errors));
    std::fclose(errors);
    std::size_t told = 0;
    for (std::size_t at = 0; (at = err.find("Couldn't write file: -\n", at)) != std::string::npos; ++at) ++told;
    EXPECT_EQ(told, 1u) << err;
    EXPECT_NE(err.find("dozaru-convert: -: Broken pipe"), std::string::npos) << err;
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(fs::exists(dir.file("s" + std::to_string(100 + i) + ".001.TIF"))) << i;
}
