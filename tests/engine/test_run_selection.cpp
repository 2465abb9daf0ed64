// The run's choice of inputs: "-shard=I/N" and "-update".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "run/options.h"
#include "run/run.h"
#include "test_support.h"
#include "run/up_to_date.h"

using namespace dozaru;
using namespace dozaru::test;

namespace {

// ---- outputs told from their names -----------------------------------

class UpToDate : public ::testing::Test {
protected:
    // A file whose modification time is `second` seconds after an arbitrary start.
    void put(const std::string& name, int second) {
        fixtures::write_bytes(dir.file(name), "x");
        const timespec times[2] = {{1'700'000'000 + second, 0}, {1'700'000'000 + second, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, dir.file(name).c_str(), times, 0), 0);
    }
    bool up_to_date(int split, int heights) {
        ConversionSettings settings;
        settings.split = split;
        settings.heights = heights;
        return outputs_up_to_date(dir.file("s.001"), dir.file("s.001"), settings);
    }
    TempDir dir;
};

TEST_F(UpToDate, EveryOutputNewerThanTheInput) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, int>> outputs;  // name after "s.001", seconds
        int split, heights;
        bool expected;
    };
    const Case cases[] = {
        {"no output", {}, 0, 0, false},
        {"picture newer", {{".TIF", 20}}, 0, 0, true},
        {"picture as old as the input", {{".TIF", 10}}, 0, 0, false},
        {"picture older", {{".TIF", 5}}, 0, 0, false},
        {"split pictures of a file of two", {{".1.TIF", 20}, {".2.TIF", 20}}, 1, 0, true},
        {"one split picture older", {{".1.TIF", 20}, {".2.TIF", 5}}, 1, 0, false},
        {"split file of one image: NAME.TIF", {{".TIF", 20}}, 1, 0, true},
        {"a lone NAME.1.TIF is no split of anything", {{".1.TIF", 20}, {".TIF", 20}}, 1, 0, false},
        {"side by side wanted, split found", {{".1.TIF", 20}, {".2.TIF", 20}}, 0, 0, false},
        {"heights of one image", {{".TIF", 20}, {".heights.TIF", 20}}, 0, 1, true},
        {"heights missing", {{".TIF", 20}}, 0, 1, false},
        {"heights older", {{".TIF", 20}, {".heights.TIF", 5}}, 0, 1, false},
        {"heights of two images side by side", {{".TIF", 20}, {".1.heights.TIF", 20}, {".2.heights.TIF", 20}}, 0, 1,
         true},
        {"heights of two, one older", {{".TIF", 20}, {".1.heights.TIF", 20}, {".2.heights.TIF", 5}}, 0, 1, false},
        {"split with as many heights",
         {{".1.TIF", 20}, {".2.TIF", 20}, {".1.heights.TIF", 20}, {".2.heights.TIF", 20}}, 1, 1, true},
        {"split of three with two heights",
         {{".1.TIF", 20}, {".2.TIF", 20}, {".3.TIF", 20}, {".1.heights.TIF", 20}, {".2.heights.TIF", 20}}, 1, 1,
         false},
        {"split file of one image with its heights", {{".TIF", 20}, {".heights.TIF", 20}}, 1, 1, true},
    };
    for (const Case& c : cases) {
        for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove(entry.path());
        put("s.001", 10);
        for (const auto& [suffix, second] : c.outputs) put(std::string("s.001") + suffix, second);
        EXPECT_EQ(up_to_date(c.split, c.heights), c.expected) << c.what;
    }
}

TEST_F(UpToDate, OnlyRegularFilesCount) {
    put("s.001", 10);
    fs::create_directory(dir.file("s.001.TIF"));
    EXPECT_FALSE(up_to_date(0, 0)) << "a folder of the output's name";
    EXPECT_FALSE(outputs_up_to_date(dir.file("missing.001"), dir.file("missing.001"), {}));
}

// ---- the run ----------------------------------------------------------

class Selection : public ::testing::Test {
protected:
    std::string scan(const std::string& name) {
        fixtures::write_bytes(dir.file(name), tiny_scan().bytes());
        return dir.file(name);
    }
    void run(std::vector<std::string> words) {
        words.insert(words.begin(), "dozaru.exe");
        reporter = {};
        run_conversion(OptionList{words}, info, reporter, state);
    }
    std::vector<FileOutcome> outcomes() const {
        std::vector<FileOutcome> all;
        for (const auto& [path, outcome] : reporter.outcomes) all.push_back(outcome);
        return all;
    }
    TempDir dir;
    CapturingReporter reporter;
    ScanInfo info;
    EngineState state;
};

// Positions count every input of the run, names and folder entries alike,
// wherever the word stands; the others are reported as another shard's.
TEST_F(Selection, ShardKeepsEveryNthInputOfTheWholeRun) {
    const std::string a = scan("a.001");
    fs::create_directory(dir.file("f"));
    const std::string b = scan("f/b.001"), c = scan("f/c.001");
    const std::string d = scan("d.001");
    for (const char* jobs : {"-jobs=1", "-jobs=2"}) {
        run({jobs, a, dir.file("f"), d, "-shard=1/3"});
        const std::vector<FileOutcome> expected = {FileOutcome::other_shard, FileOutcome::converted,
                                                   FileOutcome::other_shard, FileOutcome::other_shard};
        EXPECT_EQ(outcomes(), expected) << jobs;
        EXPECT_TRUE(fs::exists(b + ".TIF"));
        EXPECT_FALSE(fs::exists(a + ".TIF") || fs::exists(c + ".TIF") || fs::exists(d + ".TIF"));
        fs::remove(b + ".TIF");
    }
}

// The window and the automation object may send any word: a shard that
// cannot be is left out with a lesser warning, and every file converts.
TEST_F(Selection, AShardThatCannotBeIsIgnored) {
    const std::string a = scan("a.001");
    run({"-shard=2/2", a});
    EXPECT_EQ(reporter.printed.find("WARNING: Shard must be I/N with I from 0 to N-1: '2/2'. Ignored.\n"), 0u);
    EXPECT_EQ(outcomes(), std::vector<FileOutcome>{FileOutcome::converted});
}

// An input whose outputs are newer is never read: a file that is no scan at
// all passes over without a warning.
TEST_F(Selection, UpdatePassesOverWithoutReading) {
    fixtures::write_bytes(dir.file("notes.001"), "no scan here");
    const std::string b = scan("b.001");
    const timespec past[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("notes.001").c_str(), past, 0), 0);
    fixtures::write_bytes(dir.file("notes.001.TIF"), "kept");
    run({"-update", dir.path().string()});
    EXPECT_EQ(outcomes(), (std::vector<FileOutcome>{FileOutcome::converted, FileOutcome::up_to_date}));
    EXPECT_NE(reporter.printed.find(dir.file("notes.001") + ": up to date\n"), std::string::npos) << reporter.printed;
    EXPECT_TRUE(reporter.warnings.empty());
    EXPECT_EQ(read_file(dir.file("notes.001.TIF")), "kept");

    // Without the word, the same run converts (and fails on) everything.
    run({dir.path().string()});
    EXPECT_EQ(outcomes(), (std::vector<FileOutcome>{FileOutcome::converted, FileOutcome::skipped}));
}

}  // namespace

// -out puts every output under the folder, each input under its own name
// (and with -recursive under its subfolder); two inputs that would write the
// same name there: the later is refused. The inputs' folders get nothing.
TEST_F(Selection, AnOutputFolderKeepsTheTreeAndRefusesASecondWriter) {
    for (const char* folder : {"in", "in/sub", "in/sub/deeper", "in/.hidden", "other"}) fs::create_directory(dir.file(folder));
    const std::string a = scan("in/a.001"), b = scan("in/sub/b.001"), c = scan("in/sub/deeper/c.001");
    scan("in/.hidden/d.001");
    const std::string again = scan("other/a.001");
    const std::string out = dir.file("out/converted");

    run({"-out=" + out, "-heights", "-json", dir.file("in"), again});
    EXPECT_EQ(reporter.outcomes.size(), 2u) << "without -recursive only the folder's own files: " << reporter.log;
    EXPECT_TRUE(fs::exists(out + "/a.001.TIF"));
    EXPECT_TRUE(fs::exists(out + "/a.001.heights.TIF"));
    EXPECT_TRUE(fs::exists(out + "/a.001.json"));
    EXPECT_FALSE(fs::exists(out + "/sub"));
    EXPECT_EQ(reporter.boxes, (std::vector<std::string>{"WARNING: Output written by another file of this run: " + out +
                                                         "/a.001.TIF. Skipping.\n"}));
    const std::string first_picture = read_file(out + "/a.001.TIF");

    fs::remove_all(dir.file("out"));
    run({"-recursive", "-out=" + out, dir.file("in"), again});
    std::vector<std::string> converted;
    for (const auto& [path, outcome] : reporter.outcomes)
        if (outcome == FileOutcome::converted) converted.push_back(path);
    EXPECT_EQ(converted, (std::vector<std::string>{a, b, c})) << "in name order, subfolders where they fall";
    EXPECT_EQ(reporter.outcomes.back(), std::make_pair(again, FileOutcome::skipped));
    for (const char* picture : {"/a.001.TIF", "/sub/b.001.TIF", "/sub/deeper/c.001.TIF"})
        EXPECT_TRUE(fs::exists(out + picture)) << picture;
    EXPECT_FALSE(fs::exists(out + "/.hidden"));
    EXPECT_EQ(read_file(out + "/a.001.TIF"), first_picture) << "the first writer's picture stays";
    for (const auto& entry : fs::recursive_directory_iterator(dir.file("in")))
        EXPECT_EQ(entry.path().string().find(".TIF"), std::string::npos) << entry.path();

    // -update looks for the outputs where -out puts them.
    run({"-update", "-recursive", "-out=" + out, dir.file("in")});
    EXPECT_EQ(outcomes(), (std::vector<FileOutcome>{FileOutcome::up_to_date, FileOutcome::up_to_date,
                                                     FileOutcome::up_to_date}));
    fs::remove(out + "/sub/b.001.TIF");
    run({"-update", "-recursive", "-out=" + out, dir.file("in")});
    EXPECT_EQ(outcomes(), (std::vector<FileOutcome>{FileOutcome::up_to_date, FileOutcome::converted,
                                                     FileOutcome::up_to_date}));

    // A folder that cannot be made: each file says why, and nothing is left.
    fixtures::write_bytes(dir.file("blocked"), "a file where the folder should be");
    run({"-out=" + dir.file("blocked/inner"), a});
    ASSERT_EQ(reporter.warnings.size(), 1u) << reporter.log;
    EXPECT_EQ(reporter.warnings[0].kind, Failure::tiff_not_written);
    EXPECT_EQ(reporter.warnings[0].reason, "Not a directory");
}
