// The bad-file corpus: what lands on a lab share. Every file is made here at
// test time; the table says what must be printed for it and whether a TIFF
// is written. The whole corpus is one folder, so each row also shows that the
// run goes on with the next entry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <random>

#include "run/run.h"
#include "test_support.h"

using namespace dozaru;
using namespace dozaru::test;
using fixtures::ScanFile;

namespace {

// A scan file that converts: 4 x 4 samples after a header padded to 256 bytes.
ScanFile good_scan(const std::string& line_end = "\n") {
    ScanFile scan;
    scan.header_lines = {"\\Data length: 256", "\\Scan size: 1 um", "\\Z scale: 2", "\\Data length: 32"};
    scan.line_end = line_end;
    scan.padded_header_length = 256;
    scan.images = {std::vector<std::int16_t>(16)};
    for (int k = 0; k < 16; ++k) scan.images[0][k] = static_cast<std::int16_t>(k * 4000 - 30000);
    return scan;
}

std::string with_long_line(std::size_t length) {
    ScanFile scan = good_scan();
    scan.header_lines.insert(scan.header_lines.begin() + 1, std::string(length, 'x'));
    scan.padded_header_length = 8192;
    scan.header_lines[0] = "\\Data length: 8192";
    return scan.bytes();
}

std::string garbage(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    // Never a line that starts with a header key.
    for (char& c : bytes)
        if (c == '\\') c = '/';
    return bytes;
}

enum class Kind { bytes, folder, fifo, dangling_link };

struct BadFile {
    const char* name;
    Kind kind;
    std::string bytes;
    std::string printed;  // the file's lines on standard output; %s is its path
    std::string box;      // its message-box text, empty for none
    bool written;         // a TIFF comes out
};

const std::string no_z = "WARNING: Couldn't find z-scale in file: %s. Ignoring z-scale.\n";
const std::string no_header = "WARNING: Couldn't find header size in file: %s. Assuming 8k\n";
const std::string no_image = "WARNING: Couldn't find image size in file: %s. Skipping.\n";
const std::string exceeds = "WARNING: Image size exceeds file size: %s. Skipping.\n";
const std::string shorter = "WARNING: File is shorter than its header says: %s. Missing samples set to 0.\n";
const std::string bad_name = "WARNING: Bad file name: %s\n";
const std::string not_a_scan = "WARNING: Not a scan file (no header keys): %s. Skipping.\n";
const std::string converted = "%s: Z-Scale = 2.000000 \t Size: 4x4 \n";

std::vector<BadFile> corpus() {
    const std::string good = good_scan().bytes();
    // Header lines are C strings to their readers: the value after a NUL is not seen.
    ScanFile z_with_nul = good_scan();
    z_with_nul.header_lines[2] = std::string("\\Z scale:\0 2", 12);
    return {
        {"header-only", Kind::bytes, good.substr(0, 256), "", exceeds, false},
        {"cut-short", Kind::bytes, good.substr(0, 256 + 16), converted + shorter, "", true},
        {"no-data-length", Kind::bytes, "\\Scan size: 1 um\n\\Z scale: 2\n" + std::string(300, 'a'), no_header, no_image, false},
        {"line-1022", Kind::bytes, with_long_line(1022), converted, "", true},
        {"line-1023", Kind::bytes, with_long_line(1023), converted, "", true},
        {"line-5000", Kind::bytes, with_long_line(5000), converted, "", true},
        {"no-line-feeds", Kind::bytes, "\\Data length: 64 \\Z scale: 2 \\Data length: 32 " + std::string(2000, ' '), no_z,
         no_image, false},
        // Met in a folder, a file that is no scan is passed over with one line.
        {"all-nul", Kind::bytes, std::string(10000, '\0'), not_a_scan, "", false},
        // The NUL leaves no number: a Z scale of 0 would give a flat picture, so it counts as none.
        {"nul-in-key-line", Kind::bytes, z_with_nul.bytes(),
         "WARNING: Couldn't find z-scale in file: %s. Ignoring z-scale.\n%s: Z-Scale = -1.000000 \t Size: 4x4 \n", "",
         true},
        // A CR alone ends no line: the first line runs on past the header length.
        {"lone-cr", Kind::bytes, good_scan("\r").bytes(), no_z, no_image, false},
        {"crlf", Kind::bytes, good_scan("\r\n").bytes(), converted, "", true},
        {"binary-garbage", Kind::bytes, garbage(10000), not_a_scan, "", false},
        {"a-folder", Kind::folder, "", "", bad_name, false},
        {"a-fifo", Kind::fifo, "", "", bad_name, false},
        {"dangling-link", Kind::dangling_link, "", "", bad_name, false},
    };
}

std::string expand(std::string text, const std::string& path) {
    for (std::size_t at; (at = text.find("%s")) != std::string::npos;) text.replace(at, 2, path);
    return text;
}

void make_corpus(const fs::path& folder) {
    for (const BadFile& file : corpus()) {
        const fs::path path = folder / file.name;
        switch (file.kind) {
        case Kind::bytes: ASSERT_TRUE(fixtures::write_bytes(path.string(), file.bytes)); break;
        case Kind::folder: fs::create_directory(path); break;
        case Kind::fifo: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); break;
        case Kind::dangling_link: fs::create_symlink("nowhere/at/all", path); break;
        }
    }
}

// Splits what the run reports by file: everything since the previous file.
class PerFileReporter : public Reporter {
public:
    struct Record {
        std::string printed, box;
        FileOutcome outcome;
    };
    void file_warning(const FileWarning& warning) override { box_ += file_warning_text(warning); }
    void print(const std::string& text) override {
        if (text.starts_with("Contrast = ") || text.starts_with("Reading files from "))
            preamble += text;
        else
            printed_ += text;
    }
    void file_finished(const std::string& path, FileOutcome outcome) override {
        files[path] = {printed_, box_, outcome};
        printed_.clear();
        box_.clear();
    }
    std::map<std::string, Record> files;
    std::string preamble;

private:
    std::string printed_, box_;
};

TEST(BadFiles, EachSaysWhyAndTheRunGoesOn) {
    TempDir dir;
    const fs::path folder = dir.path() / "share";
    fs::create_directory(folder);
    make_corpus(folder);

    PerFileReporter reporter;
    ScanInfo info;
    EngineState state;
    run_conversion(OptionList{{"dozaru-convert", folder.string()}}, info, reporter, state);

    EXPECT_EQ(reporter.preamble, "Contrast = 1.000000 \t Darkness = 1.000000 \t Z-Range = -1.000000 \nSplit = 0 \t "
                                 "Color = 0\nReading files from " + folder.string() + "\n");
    ASSERT_EQ(reporter.files.size(), corpus().size() - 1) << "every entry but the subfolder was taken";
    for (const BadFile& file : corpus()) {
        const std::string path = (folder / file.name).string();
        SCOPED_TRACE(file.name);
        if (file.kind == Kind::folder) {
            EXPECT_FALSE(reporter.files.count(path)) << "a folder run passes over subfolders";
            continue;
        }
        ASSERT_TRUE(reporter.files.count(path));
        const auto& record = reporter.files[path];
        EXPECT_EQ(record.printed, expand(file.printed, path));
        EXPECT_EQ(record.box, expand(file.box, path));
        // A file refused says so in a box; one passed over only in a lesser line.
        const FileOutcome outcome = file.written     ? FileOutcome::converted
                                    : file.box.empty() ? FileOutcome::passed_over
                                                       : FileOutcome::skipped;
        EXPECT_EQ(record.outcome, outcome);
        EXPECT_EQ(fs::exists(path + ".TIF"), file.written);
        if (file.written) {
            EXPECT_EQ(read_tiff(path + ".TIF").width, 4u);
        }
    }
    // Nothing else appeared beside them: no temporary or stray output.
    std::ptrdiff_t expected = 0;
    for (const BadFile& file : corpus()) expected += file.written ? 2 : 1;
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), expected);
}

// The same folder through the command-line program: the boxes on standard
// error, the lines on standard output, exit status 1 for the skipped files.
TEST(BadFiles, TheCommandLineSaysTheSameAndExitsWithOne) {
    TempDir dir;
    const fs::path folder = dir.path() / "share";
    fs::create_directory(folder);
    make_corpus(folder);
    const std::string out = dir.file("out.txt"), err = dir.file("err.txt");
    const std::string command = std::string("'") + DOZARU_CONVERT + "' -compress '" + folder.string() + "' >'" + out +
                                "' 2>'" + err + "' </dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string printed = read_file(out), boxes = read_file(err);
    for (const BadFile& file : corpus()) {
        const std::string path = (folder / file.name).string();
        SCOPED_TRACE(file.name);
        if (file.kind == Kind::folder) {
            EXPECT_EQ(boxes.find(path), std::string::npos) << "a folder run passes over subfolders";
            continue;
        }
        EXPECT_NE(printed.find(expand(file.printed, path)), std::string::npos);
        EXPECT_NE(boxes.find(expand(file.box, path)), std::string::npos);
        EXPECT_EQ(fs::exists(path + ".TIF"), file.written);
        if (file.written) {
            EXPECT_EQ(read_tiff(path + ".TIF").compression, COMPRESSION_LZW);
        }
    }
}

}  // namespace
