// Nothing a user can see depends on the number of workers: the same words
// with one and with four give the same files, lines, warnings, outcomes,
// thumbnail, header facts and colour table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <optional>

#include "run/run.h"
#include "test_support.h"

using namespace dozaru;
using namespace dozaru::test;
namespace fs = std::filesystem;

namespace {

// Everything one run leaves that a user could see; expect_same compares these field by field.
struct Outcome {
    std::string log;
    std::vector<std::pair<std::string, FileOutcome>> outcomes;
    std::map<std::string, std::string> files;  // every file of the folder after the run
    std::optional<Thumbnail> thumbnail;
    ScanInfo info;
    // Begins as a copy of the shared start state, so runs with one worker and with four start
    // alike and only their ends can differ.
    EngineState state;
};

// Runs words in folder (the current folder meanwhile) and takes in what it left.
Outcome run_in(const fs::path& folder, std::vector<std::string> words, int jobs, const EngineState& start) {
    char previous[4096];
    // getcwd returns null if the path does not fit in 4096 bytes; the EXPECT reports that but lets
    // the run go on.
    EXPECT_NE(getcwd(previous, sizeof previous), nullptr);
    // The words name files relative to the folder, such as "batch" or "single-512.001", so the run
    // must happen inside it.
    EXPECT_EQ(chdir(folder.c_str()), 0);
    // The program name and the worker count go in front, so the two runs differ only in -jobs.
    words.insert(words.begin(), {"dozaru-convert", "-jobs=" + std::to_string(jobs)});
    Outcome outcome;
    outcome.state = start;
    CapturingReporter reporter;
    auto thumbnail = run_conversion(OptionList{words}, outcome.info, reporter, outcome.state);
    if (thumbnail) outcome.thumbnail = *thumbnail;
    // The folders differ; where they are named, name them alike.
    outcome.log = reporter.log;
    // Each search resumes where the last replacement began, so this loop ends only while
    // "<folder>" does not itself contain the folder's path.
    for (std::size_t at = outcome.log.find(folder.string()); at != std::string::npos;
         at = outcome.log.find(folder.string(), at))
        outcome.log.replace(at, folder.string().size(), "<folder>");
    outcome.outcomes = reporter.outcomes;
    // Keys are paths relative to the folder, so both runs' maps share keys; only regular files
    // count, so the empty "sub" folder adds nothing.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) outcome.files[fs::relative(entry.path(), folder).string()] = read_file(entry.path());
    // Returning to the previous folder before returning means the next run_in starts from the same
    // place.
    EXPECT_EQ(chdir(previous), 0);
    return outcome;
}

void expect_same(const Outcome& one, const Outcome& many) {
    EXPECT_EQ(one.log, many.log);
    EXPECT_EQ(one.outcomes, many.outcomes);
    // With equal sizes, at() throws if a name from one run is missing from the other.
    ASSERT_EQ(one.files.size(), many.files.size());
    for (const auto& [name, bytes] : one.files) EXPECT_TRUE(many.files.at(name) == bytes) << name;
    // Stops the test on a mismatch, so many.thumbnail is dereferenced only when it holds a value.
    ASSERT_EQ(one.thumbnail.has_value(), many.thumbnail.has_value());
    if (one.thumbnail) {
        EXPECT_EQ(one.thumbnail->bytes, many.thumbnail->bytes);
    }
    EXPECT_EQ(one.info.file_name, many.info.file_name);
    EXPECT_EQ(one.info.scan_size, many.info.scan_size);
    EXPECT_EQ(one.info.note, many.info.note);
    EXPECT_EQ(one.info.setpoint, many.info.setpoint);
    EXPECT_EQ(one.info.z_scale, many.info.z_scale);
    EXPECT_EQ(one.info.samples_per_line, many.info.samples_per_line);
    EXPECT_EQ(one.info.number_of_lines, many.info.number_of_lines);
    EXPECT_EQ(one.info.image_count, many.info.image_count);
    // A byte compare: equal means the two colour tables match bit for bit.
    EXPECT_EQ(std::memcmp(&one.state.color_table, &many.state.color_table, sizeof(ColorTable)), 0);
}

// One folder of scans, bad files among them, copied for each run.
void fill(const fs::path& folder) {
    fs::create_directories(folder / "batch");
    for (const char* name : {"single-512.001", "double-256-crlf.002", "recording-256x192.003", "color.par"})
        fs::copy_file(fs::path(DOZARU_EXAMPLES) / name, folder / name);
    // Real scans are copied only where present; otherwise word list 3 names missing files, which
    // both runs report the same way.
    if (real_scans_present()) {
        for (const std::string& name : real_scan_names()) fs::copy_file(fs::path(real_scans_dir()) / name, folder / name);
    }
    for (int i = 0; i < 12; ++i) {
        fixtures::ScanFile scan;
        // For i = 0..3 this gives sides 8, 16, 32 and 64, and the cycle repeats three times.
        const int side = 8 << (i % 4);
        scan.header_lines = fixtures::standard_header(2048, side, 1 + i % 2, 10.0 + i % 3);
        scan.padded_header_length = 2048;
        // Adds one image for even i and two for odd i; the seed i + k gives each image its own
        // surface.
        for (int k = 0; k <= i % 2; ++k) scan.images.push_back(fixtures::smooth_surface(side, static_cast<unsigned>(i + k)));
        fixtures::write_bytes((folder / "batch" / ("s" + std::to_string(i) + ".001")).string(), scan.bytes());
    }
    // An empty file, a text file, a force file and an empty subfolder are inputs the run must
    // handle identically under any worker count.
    fixtures::write_bytes((folder / "batch" / "empty.001").string(), "");
    fixtures::write_bytes((folder / "batch" / "text.txt").string(), "\\Data length: 100\nnot a scan\n");
    fixtures::write_bytes((folder / "batch" / "force.001").string(), "\\*Force file list\r\n\\Data length: 40\r\n");
    fs::create_directory(folder / "batch" / "sub");
}

}  // namespace

TEST(ParallelRun, OneWorkerOrFourGiveTheSameEverything) {
    // The lists mix options placed between files, repeated files, a missing file, and folders
    // named with and without a slash.
    const std::vector<std::vector<std::string>> word_lists = {
        {"batch", "-compress", "single-512.001", "double-256-crlf.002"},
        {"-split", "-zrange=20", "batch/", "-color=2", "recording-256x192.003", "-level", "-align", "-autorange",
         "recording-256x192.003", "missing.001", "-bw", "batch/s3.001", "-color=teal", "batch"},
        {"-color=7", "batch/s1.001", "-ct=3", "-color=1", "batch/s2.001", "-coloroffset=9000", "batch/s5.001",
         "-contrast=2", "-brightness=70", "double-256-crlf.002", "batch/s5.001"},
        {"-compress", "-split", "v5.12-height-amplitude-512.001", "v4.32-height-amplitude-256.007", "-zrange=50",
         "v5.31-height-phase-256.007", "v5.31-height-amplitude-512.003", "-level", "-autorange=2",
         "v5.12-height-amplitude-512.001"},
    };
    EngineState start;
    for (std::size_t k = 0; k < word_lists.size(); ++k) {
        // Fresh folders for each list, so files left by earlier lists never count.
        TempDir one, many;
        fill(one.path());
        fill(many.path());
        SCOPED_TRACE("word list " + std::to_string(k));
        // Either run_in may be evaluated first; each uses its own folder and restores the working
        // folder.
        expect_same(run_in(one.path(), word_lists[k], 1, start), run_in(many.path(), word_lists[k], 4, start));
    }
}
