// Faults around the files: a disk that fills up, a folder that cannot be
// written, an output name that is a link, a file cut short while it is read.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <functional>

#include "run.h"
#include "scan_file.h"
#include "test_support.h"
#include "tiff_writer.h"
#include "tone_map.h"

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
        const TiffWrite direct = tiff_write(dir.file("direct.TIF"), ImageDesc{64, 64, 3, pixels.data()}, 0);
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
        auto cache = std::make_unique<ColorCache>();
        clear_color_cache(*cache);
        convert_scan_file(scan, *cache, ConversionSettings{}, false, info, reporter, state);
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
        auto cache = std::make_unique<ColorCache>();
        clear_color_cache(*cache);
        convert_scan_file(dir.file(name), *cache, ConversionSettings{.split = c.split}, false, info, reporter, state);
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
// samples that are gone read as zero, with the short-file warning. Reads come
// in small pieces, so the stream's buffer never holds more than the header.
struct ShrinkingFile {
    int fd;
    off_t header_end, cut_to;
    bool cut = false;
};

ssize_t shrinking_read(void* cookie, char* buffer, size_t size) {
    auto* file = static_cast<ShrinkingFile*>(cookie);
    if (!file->cut && lseek(file->fd, 0, SEEK_CUR) > file->header_end) {
        file->cut = true;
        if (ftruncate(file->fd, file->cut_to) != 0) return -1;
    }
    return read(file->fd, buffer, std::min<size_t>(size, 64));
}

int shrinking_seek(void* cookie, off64_t* offset, int whence) {
    const off_t at = lseek(static_cast<ShrinkingFile*>(cookie)->fd, *offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}

TEST(Faults, AFileCutShortWhileReadGivesTheShortFileWarning) {
    TempDir dir;
    const std::string path = dir.file("cut.001");
    ScanFile scan = noisy_scan(16);
    // Samples of known grey levels; the first, 10, is a line feed as its first
    // byte, which ends the header scan right there.
    constexpr std::size_t known = std::size(default_greys);
    for (std::size_t k = 0; k < scan.images[0].size(); ++k) scan.images[0][k] = default_greys[k % known].sample;
    const std::string bytes = scan.bytes();
    ASSERT_TRUE(fixtures::write_bytes(path, bytes));
    ShrinkingFile shrinking{open(path.c_str(), O_RDWR), 256, 256 + 16 * 16};  // half the samples stay
    ASSERT_GE(shrinking.fd, 0);
    std::FILE* file = fopencookie(&shrinking, "rb", {shrinking_read, nullptr, shrinking_seek, nullptr});
    ASSERT_NE(file, nullptr);

    CapturingReporter reporter;
    ScanInfo info;
    EngineState state;
    auto cache = std::make_unique<ColorCache>();
    clear_color_cache(*cache);
    convert_scan_stream(file, static_cast<std::int64_t>(bytes.size()), path, *cache, ConversionSettings{}, false, info,
                        reporter, state);
    std::fclose(file);
    close(shrinking.fd);

    ASSERT_TRUE(shrinking.cut);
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

}  // namespace
