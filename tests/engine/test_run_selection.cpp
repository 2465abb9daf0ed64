// The run's choice of inputs: "-shard=I/N" and "-update".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <map>

#include "outputs/output_plan.h"
#include "run/options.h"
#include "run/run.h"
#include "scan/calibration.h"
#include "test_support.h"
#include "run/up_to_date.h"

using namespace dozaru;
using namespace dozaru::test;

namespace {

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


// ---- -update: what made each output ------------------------------------

// Whether files in folder can carry a mark at all.
bool keeps_marks(const std::string& folder) {
    const std::string probe = folder + "/probe";
    fixtures::write_bytes(probe, "");
    const bool kept = setxattr(probe.c_str(), "user.dozaru.probe", "1", 1, 0) == 0;
    fs::remove(probe);
    return kept;
}

// Every file in folder but input, with its modification time.
std::map<std::string, fs::file_time_type> outputs_of(const std::string& folder, const std::string& input) {
    std::map<std::string, fs::file_time_type> outputs;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path() != input) outputs[entry.path().string()] = entry.last_write_time();
    return outputs;
}

InputIdentity identity_of(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return input_identity(status);
}

class Update : public Selection {
protected:
    void SetUp() override {
        if (!keeps_marks(dir.path().string()))
            GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
    }
    // A scan of two images (Height, Phase) in a folder of its own.
    std::string two_images(const std::string& folder) {
        fs::create_directory(dir.file(folder));
        const std::string path = dir.file(folder + "/a.004");
        fixtures::write_bytes(path, fixtures::height_and_phase_scan().bytes());
        return path;
    }
};

// Outputs made by other words (those that change their bytes), by another
// version of the program or from an input changed since are made again;
// outputs the words would make as they are stay untouched. Words that only
// add outputs of their own change none of the others.
TEST_F(Update, ConvertsAgainWhatOtherWordsAnotherVersionOrAnotherInputMade) {
    enum class Between { nothing, touch_input, older_copy, other_version };
    const std::vector<std::string> gold = {"-level", "-align", "-color=gold"};
    struct Case {
        const char* what;
        std::vector<std::string> first;
        Between between;
        std::vector<std::string> second;
        bool up_to_date;
        const char* remade = ".TIF";  // an output the second run writes
    };
    const Case cases[] = {
        {"the same words", gold, Between::nothing, gold, true},
        {"every kind of output, all there", {"-split", "-heights", "-gray16", "-json", "-figure=pdf", "-scale"},
         Between::nothing, {"-split", "-heights", "-gray16", "-json", "-figure=pdf", "-scale"}, true},
        {"-heights left out: the rest as it was", {"-heights", "-level"}, Between::nothing, {"-level"}, true},
        {"colour, level and align changed", gold, Between::nothing, {"-level=poly2", "-align=mdiff", "-color=viridis"},
         false},
        {"colour changed", gold, Between::nothing, {"-level", "-align", "-color=copper"}, false},
        {"level changed", gold, Between::nothing, {"-level=poly2", "-align", "-color=gold"}, false},
        {"align changed", gold, Between::nothing, {"-level", "-align=mdiff", "-color=gold"}, false},
        {"an output asked for that is not there", {"-level"}, Between::nothing, {"-level", "-gray16"}, false, ".1.gray16.png"},
        {"split, then one channel: NAME.TIF is not there", {"-split"}, Between::nothing,
         {"-split", "-channel=Height"}, false},
        {"input touched", {}, Between::touch_input, {}, false},
        {"input replaced by an older copy", {}, Between::older_copy, {}, false},
        {"another program version", {}, Between::other_version, {}, false},
    };
    int number = 0;
    for (const Case& c : cases) {
        const std::string folder = dir.file(std::to_string(++number));
        const std::string path = two_images(std::to_string(number));
        std::vector<std::string> words = c.first;
        words.push_back(path);
        run(words);
        ASSERT_EQ(outcomes(), std::vector<FileOutcome>{FileOutcome::converted}) << c.what << "\n" << reporter.log;
        switch (c.between) {
        case Between::nothing: break;
        case Between::touch_input: {
            const InputIdentity before = identity_of(path);
            const timespec later[2] = {{0, UTIME_OMIT}, {before.modified_ns / 1'000'000'000 + 1, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
            break;
        }
        case Between::older_copy: {
            fixtures::write_bytes(path + ".copy", fixtures::height_and_phase_scan().bytes());
            const timespec earlier[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, (path + ".copy").c_str(), earlier, 0), 0);
            fs::rename(path + ".copy", path);
            break;
        }
        case Between::other_version:
            for (const auto& [output, time] : outputs_of(folder, path)) {
                const std::string made = made_fingerprint(ConversionSettings{}, ColorTable{}, identity_of(path));
                EXPECT_EQ(read_output_mark(output).made, made) << output;
                const std::string other = made_fingerprint("0.9", ConversionSettings{}, ColorTable{}, identity_of(path));
                ASSERT_NE(other, made);
                ASSERT_EQ(setxattr(output.c_str(), made_attribute, other.data(), other.size(), 0), 0);
            }
            break;
        }
        const auto before = outputs_of(folder, path);
        words = c.second;
        words.insert(words.begin(), "-update");
        words.push_back(path);
        run(words);
        if (c.up_to_date) {
            EXPECT_EQ(outcomes(), std::vector<FileOutcome>{FileOutcome::up_to_date}) << c.what << "\n" << reporter.log;
            EXPECT_NE(reporter.printed.find(path + ": up to date\n"), std::string::npos) << c.what;
            EXPECT_EQ(reporter.printed.find("Z-Scale"), std::string::npos) << c.what << ": no progress line";
            EXPECT_TRUE(outputs_of(folder, path) == before) << c.what << ": nothing rewritten";
            continue;
        }
        EXPECT_EQ(outcomes(), std::vector<FileOutcome>{FileOutcome::converted}) << c.what << "\n" << reporter.log;
        // Made again by these words.
        const std::string remade = folder + "/a.004" + c.remade;
        EXPECT_TRUE(read_output_mark(remade).made) << c.what << ": " << remade;
        EXPECT_TRUE(!before.count(remade) || before.at(remade) != fs::last_write_time(remade)) << c.what;
    }
}

// Where the file system keeps no marks, the record NAME.json vouches for the
// outputs it lists when it was written with the same fingerprint and none of
// them was rewritten after it; without a record nothing is up to date.
TEST_F(Update, WithoutMarksTheRecordVouches) {
    const std::string a = scan("a.001");
    const MarkReader no_marks = [](const std::string&) { return OutputMark{std::nullopt, true}; };
    ConversionSettings settings;
    settings.json = true;
    settings.level = LevelMethod::plane;
    settings.words = {"-json", "-level"};
    run({"-json", "-level", a});
    const std::string record = output_name(a, OutputKind::record, 0);
    ASSERT_TRUE(fs::exists(record));

    struct Case {
        const char* what;
        std::vector<std::string> words;
        bool json;
        bool expected;
    };
    const Case cases[] = {
        {"the same words", {"-json", "-level"}, true, true},
        {"the record not asked for, but there", {"-level"}, false, true},
        {"other words", {"-json", "-level=poly2"}, true, false},
    };
    for (const Case& c : cases) {
        ConversionSettings asked = settings;
        asked.words = c.words;
        asked.json = c.json;
        EXPECT_EQ(outputs_up_to_date(a, a, asked, state.color_table, no_marks), c.expected) << c.what;
    }

    // A picture rewritten after its record is not the one the record lists.
    const auto written = fs::last_write_time(record);
    fs::last_write_time(a + ".TIF", written + std::chrono::seconds(1));
    EXPECT_FALSE(outputs_up_to_date(a, a, settings, state.color_table, no_marks));
    fs::last_write_time(a + ".TIF", written);
    EXPECT_TRUE(outputs_up_to_date(a, a, settings, state.color_table, no_marks));

    fs::remove(record);
    EXPECT_FALSE(outputs_up_to_date(a, a, settings, state.color_table, no_marks)) << "no record";
    settings.json = false;
    EXPECT_FALSE(outputs_up_to_date(a, a, settings, state.color_table, no_marks)) << "no record";
}

// A record is read from whatever NAME.json holds: only its fingerprint and
// the names of its outputs count.
TEST(RecordOfOutputs, ReadsOnlyAFingerprintAndOutputNames) {
    for (const char* text : {"", "not json", "[]", "{}", R"({"made": 5})", R"({"made": null})", "{\"made\": \"x\""})
        EXPECT_FALSE(read_record_of_outputs(text)) << text;
    const std::optional<RecordOfOutputs> found = read_record_of_outputs(
        R"({"made": "f00", "outputs": [{"name": "a.TIF"}, 3, {"name": 4}, {"kind": "x"}, {"name": "a.json"}]})");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->made, "f00");
    EXPECT_EQ(found->outputs, (std::vector<std::string>{"a.TIF", "a.json"}));
    EXPECT_EQ(read_record_of_outputs(R"({"made": "f00", "outputs": "a.TIF"})")->outputs.size(), 0u);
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

    // A folder that cannot be made: it says why, each file fails with the
    // same reason, and nothing is left.
    fixtures::write_bytes(dir.file("blocked"), "a file where the folder should be");
    run({"-out=" + dir.file("blocked/inner"), a});
    ASSERT_EQ(reporter.warnings.size(), 2u) << reporter.log;
    EXPECT_EQ(reporter.warnings[0].kind, Failure::folder_not_made);
    EXPECT_EQ(reporter.warnings[1].kind, Failure::no_output_folder);
    for (const FileWarning& warning : reporter.warnings) EXPECT_EQ(warning.reason, "Not a directory");
}

// A file named twice in one run is judged by what its first mention wrote,
// whether a worker is still writing it or not: converted, then up to date,
// as one worker would tell it.
TEST_F(Update, AFileNamedTwiceIsJudgedOnceItsFirstConversionIsWritten) {
    // Large enough that its first conversion is still in work when the
    // second mention is judged.
    constexpr int side = 1024;
    fixtures::ScanFile file;
    file.header_lines = fixtures::standard_header(40960, side, 1, 150.0);
    file.padded_header_length = 40960;
    file.images = {fixtures::smooth_surface(side, 3)};
    const std::string a = dir.file("a.001");
    fixtures::write_bytes(a, file.bytes());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path() != a) fs::remove(entry.path());
        run({"-jobs=2", "-update", "-level=poly3", "-align=mdiff", "-figure", "-json", a, a});
        EXPECT_EQ(outcomes(), (std::vector<FileOutcome>{FileOutcome::converted, FileOutcome::up_to_date}));
    }
}
