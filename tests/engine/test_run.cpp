/*
 * Tests for the run driver, which takes a list of words, turns option words into settings,
 * converts each named scan file or folder to a TIFF and returns the thumbnail of the first file
 * that converts. Each test runs inside a fresh temporary folder that becomes the current folder.
 * One reporter, scan info and engine state are shared by every run call within a test, so
 * settings, colour tables and captured output carry over between calls unless a test resets them.
 * The tests check the captured text, the warning boxes, the outcome of each file and the bytes of
 * the TIFFs left on disk.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "run/run.h"
#include "run/scan_file.h"
#include "test_support.h"
#include "picture/tone_map.h"

using namespace dozaru;
using namespace dozaru::test;

namespace {

// Builds the two-line settings text a run prints, fields joined by " \t ". For example, the
// defaults give "Contrast = 1.000000 \t Darkness = 1.000000 \t Z-Range = -1.000000 \nSplit = 0 \t
// Color = 0\n".
std::string settings_line(const char* contrast, const char* darkness, const char* z_range, int split, int color) {
    return std::string("Contrast = ") + contrast + " \t Darkness = " + darkness + " \t Z-Range = " + z_range +
           " \nSplit = " + std::to_string(split) + " \t Color = " + std::to_string(color) + "\n";
}
// Expected settings text when no option has changed anything; many tests check that the output
// starts with it.
const std::string default_line = settings_line("1.000000", "1.000000", "-1.000000", 0, 0);

// Counts matches of part in text, overlapping ones included, because each search resumes one
// character after the last match; count("aaa", "aa") is 2.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class RunTest : public ::testing::Test {
protected:
    // Saves the starting folder so TearDown can go back to it, since chdir changes the folder for
    // the whole test process.
    void SetUp() override {
        ASSERT_NE(getcwd(previous_directory, sizeof previous_directory), nullptr);
        // "color.par" is looked up in the current folder.
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    // Fails the test if any run left the current folder somewhere other than the test folder, then
    // restores the folder saved in SetUp.
    void TearDown() override {
        char now[4096];
        ASSERT_NE(getcwd(now, sizeof now), nullptr);
        EXPECT_EQ(std::string(now), dir.path().string()) << "a run must never move the current folder";
        ASSERT_EQ(chdir(previous_directory), 0);
    }

    // Puts a program name in slot zero, because the driver skips the first word as the program's
    // own name.
    std::unique_ptr<Thumbnail> run(std::vector<std::string> words) {
        words.insert(words.begin(), "dozaru.exe");
        return run_conversion(OptionList{words}, info, reporter, state);
    }
    // A valid 2 x 2 scan file named `name` in the test folder, samples from `base` on.
    std::string scan(const std::string& name, std::int16_t base = 0) {
        // Replaces any earlier file of that name, so calling scan again resets the samples.
        fixtures::write_bytes(dir.file(name), tiny_scan(base).bytes());
        return dir.file(name);
    }

    char previous_directory[4096];
    TempDir dir;
    CapturingReporter reporter;
    ScanInfo info;
    // Kept across run calls, so a colour table or a folder list set by one call is still in effect
    // for the next.
    EngineState state;
};

TEST_F(RunTest, NothingButWordZeroDoesNothing) {
    EXPECT_FALSE(run({}));
    EXPECT_EQ(reporter.log, "");
    // A null word array with a count of one must not be read, because the only word it would hold
    // is word zero.
    EXPECT_FALSE(run_conversion(1, nullptr, info, reporter, state));
}

TEST_F(RunTest, WordZeroIsNeverRead) {
    const std::string a = scan("a.001");
    const char* words[] = {"-split", a.c_str()};
    run_conversion(2, words, info, reporter, state);
    // Split = 0 in the printed settings shows that "-split" in slot zero was never taken as an
    // option.
    EXPECT_EQ(reporter.printed.substr(0, default_line.size()), default_line);
}

TEST_F(RunTest, PlaceholdersAndUnknownDashWords) {
    run({"-nothing", "-Nothing", "-nothingness", "-nothin"});
    EXPECT_EQ(reporter.log, "") << "placeholders print nothing and name nothing";
    // Short or misspelt dash words are not options, so they fall through to file names and each
    // one gets its own bad-name box.
    run({"-x", "-splits", "-nothi"});
    EXPECT_EQ(reporter.boxes, (std::vector<std::string>{"WARNING: Bad file name: -x\n", "WARNING: Bad file name: -splits\n",
                                                        "WARNING: Bad file name: -nothi\n"}));
}

TEST_F(RunTest, OptionWordsIgnoreCaseAndMatchWholeOrByPrefix) {
    const std::string a = scan("a.001");
    // Upper case, a hyphen inside "Z-RANGE" and a value after "=" are all accepted; the settings
    // text must start with contrast 2, Z-Range 5 and Split 1.
    run({"-COMPRESS", "-Split", "-Z-RANGE=5", "-contrast=2", a});
    EXPECT_EQ(reporter.printed.find(settings_line("2.000000", "1.000000", "5.000000", 1, 0)), 0u);
    EXPECT_EQ(read_tiff(a + ".TIF").compression, COMPRESSION_LZW);
    // Removing the output means the next check reads a TIFF written by the second run and not the
    // one left from the first.
    std::filesystem::remove(a + ".TIF");
    run({"-compression", a});
    EXPECT_EQ(read_tiff(a + ".TIF").compression, COMPRESSION_LZW);
}

TEST_F(RunTest, SettingsLineIsPrintedWhenTheSettingsChanged) {
    const std::string a = scan("a.001"), b = scan("b.001");
    // Compression is not part of the settings text, so switching it between a and b prints no
    // second settings line.
    run({a, "-compress", b});
    EXPECT_EQ(count(reporter.printed, "Contrast = "), 1u);
    EXPECT_EQ(reporter.printed.find(default_line), 0u);
    EXPECT_EQ(read_tiff(a + ".TIF").compression, COMPRESSION_NONE);
    EXPECT_EQ(read_tiff(b + ".TIF").compression, COMPRESSION_LZW);

    reporter.printed.clear();
    // A Z-Range change between two files prints a fresh settings text just before b's line, with
    // no blank line between them.
    run({a, "-zrange=10", b});
    EXPECT_EQ(reporter.printed, default_line + a + ": Z-Scale = 2.000000 \t Size: 2x2 \n" +
                                    settings_line("1.000000", "1.000000", "10.000000", 0, 0) + b +
                                    ": Z-Scale = 2.000000 \t Size: 2x2 \n");
}

TEST_F(RunTest, NewSettingsNeverReuseColoursOfTheOldOnes) {
    // Same samples and z ratio: only the settings line's cache clearing keeps
    // b from being painted with a's grey levels.
    const std::string a = scan("a.001"), b = scan("b.001");
    // Both files hold the same samples; only the colour setting differs between them.
    run({a, "-color=red", b});
    const TiffImage grey = read_tiff(a + ".TIF"), red = read_tiff(b + ".TIF");
    // Sample 32767 at the top right: level 255, which the red ramp paints
    // (255, 192, 166) in channel order 2.
    EXPECT_EQ(grey.at(1, 0)[0], 255);
    EXPECT_EQ(grey.at(1, 0)[1], 255);
    EXPECT_EQ(red.at(1, 0)[0], 255);
    EXPECT_EQ(red.at(1, 0)[1], 166);
    EXPECT_EQ(red.at(1, 0)[2], 192);
}

TEST_F(RunTest, ColourTablesAreLookedUpFolderByFolderAndAMissingOneIsAFailure) {
    const std::string a = scan("a.001");
    run({a});
    const std::string earlier = read_file(a + ".TIF");
    // A fresh reporter drops the log of the first run, so the counts below cover only the second
    // one.
    reporter = CapturingReporter();
    // Table 3 is asked for while no color.par exists, so a is skipped; "-bw" then returns to grey
    // and a converts again.
    run({"-color=3", a, "-bw", a});
    // The file that would use the table fails and keeps its picture; in
    // grey it converts again.
    ASSERT_EQ(reporter.warnings.size(), 2u) << reporter.log;
    EXPECT_EQ(reporter.boxes[1], "WARNING: No color table 3 for file: " + a + ". Skipping.\n");
    ASSERT_EQ(reporter.outcomes.size(), 2u);
    EXPECT_EQ(reporter.outcomes[0].second, FileOutcome::skipped);
    EXPECT_EQ(reporter.outcomes[1].second, FileOutcome::converted);
    // The grey run writes the same bytes as the first run, so an unchanged file shows that the
    // skipped conversion did not write anything.
    EXPECT_EQ(read_file(a + ".TIF"), earlier);
    EXPECT_EQ(reporter.warnings[0].kind, Failure::color_table_unreadable);
    EXPECT_EQ(reporter.boxes[0], "WARNING: Couldn't read color table 3 from " + dir.file("color.par") + "\n");
    // The reason is the system's text for a missing file, passed on from the failed open.
    EXPECT_EQ(reporter.warnings[0].reason, "No such file or directory");
    EXPECT_NE(reporter.printed.find("WARNING: Could not find color table 3 in file color.par\n"), std::string::npos);

    // The first folder that holds a color.par is used.
    std::filesystem::create_directories(dir.file("config"));
    std::filesystem::create_directories(dir.file("data"));
    fixtures::write_bytes(dir.file("data/color.par"), "Color Table 3\n10 20 30\n");
    fixtures::write_bytes(dir.file("config/color.par"), "Color Table 3\n40 50 60\n");
    // "here" does not exist and config comes before data, so the table in config is used even
    // though data also holds one; its first value, 40, becomes the red channel.
    state.color_table_folders = {dir.file("here"), dir.file("config"), dir.file("data")};
    reporter = CapturingReporter();
    run({"-color=3", a});
    EXPECT_TRUE(reporter.warnings.empty()) << reporter.log;
    EXPECT_EQ(read_tiff(a + ".TIF").at(0, 0)[0], 40);

    std::filesystem::remove(dir.file("config/color.par"));
    std::filesystem::remove(dir.file("data/color.par"));
    reporter = CapturingReporter();
    run({"-color=3", a});
    // With no color.par in any listed folder, the table warning names every folder searched, in
    // list order.
    ASSERT_EQ(reporter.warnings.size(), 2u) << "the table, then the file";
    EXPECT_EQ(reporter.warnings[0].subject, "color.par (looked in " + dir.file("here") + ", " + dir.file("config") +
                                                ", " + dir.file("data") + ")");
}

TEST_F(RunTest, BrightnessBecomesDarkness) {
    const std::string a = scan("a.001");
    // The expected values fit darkness = 100 / brightness − 1: 25 gives 100 / 25 − 1 = 3, 100
    // gives 0 and 0 gives an infinite darkness, printed as "inf".
    const std::pair<const char*, const char*> cases[] = {
        {"-brightness=50", "1.000000"}, {"-brightness=25", "3.000000"}, {"-brightness=100", "0.000000"},
        {"-brightness=0", "inf"},       {"-darkness=2.5", "2.500000"},
    };
    for (const auto& [word, darkness] : cases) {
        reporter.printed.clear();
        run({word, a});
        // Only the first line of the settings text is compared, up to and including its first
        // newline; the Z-Range and Color fields on the next line are not checked.
        EXPECT_EQ(reporter.printed.substr(0, reporter.printed.find('\n') + 1),
                  settings_line("1.000000", darkness, "-1.000000", 0, 0).substr(0, reporter.printed.find('\n') + 1))
            << word;
    }
}

TEST_F(RunTest, NamedColoursAndUnknownOnes) {
    const std::string a = scan("a.001");
    run({"-color=purple", a});
    const TiffImage purple = read_tiff(a + ".TIF");
    // Colour names ignore case, and "violet" paints the same pixels as "purple".
    run({"-color=VIOLET", a});
    EXPECT_EQ(read_tiff(a + ".TIF").pixels, purple.pixels);
    EXPECT_EQ(state.color_table.entries[150].blue, 150);
    EXPECT_EQ(reporter.printed.find("WARNING"), std::string::npos);

    for (const char* name : {"pink", "0"}) {
        reporter.printed.clear();
        // Clearing the table first shows that the orange ramp is set again by the unknown name and
        // is not just left over from the run before.
        state.color_table = {};
        run({std::string("-color=") + name, a});
        EXPECT_EQ(reporter.printed.find(std::string("WARNING: Unknown color '") + name + "'\n"), 0u);
        EXPECT_EQ(state.color_table.entries[150].green, 76) << "orange ramp";
    }
    // The last sample is 32767: level 255 of the orange ramp.
    const TiffImage orange = read_tiff(a + ".TIF");
    EXPECT_EQ((std::vector<int>{orange.at(1, 0)[0], orange.at(1, 0)[1], orange.at(1, 0)[2]}),
              (std::vector<int>{255, 192, 166}));
}

TEST_F(RunTest, ColourMapsPaintThePictureAndIgnoreTheChannelOrder) {
    const std::string a = scan("a.001");
    // A table file exists here, so "-color=3" reads it once before the map replaces it.
    fixtures::write_bytes(dir.file("color.par"), "Color Table 3\n10 20 30\n");
    // The last sample is 32767: level 255 of the map.
    const std::pair<const char*, std::vector<int>> rows[] = {
        {"-color=Viridis", {253, 231, 37}}, {"-color=inferno", {252, 255, 164}},
        {"-color=CIVIDIS", {254, 232, 56}}, {"-color=gold", {255, 255, 255}},
    };
    for (const auto& [word, top] : rows) {
        reporter.printed.clear();
        // A table chosen before the map is not read again by a later -ct=.
        run({"-color=3", word, "-ct=2", a});
        const TiffImage picture = read_tiff(a + ".TIF");
        EXPECT_EQ((std::vector<int>{picture.at(1, 0)[0], picture.at(1, 0)[1], picture.at(1, 0)[2]}), top) << word;
        EXPECT_EQ(count(reporter.printed, "Using Color Table 3:\n"), 1u) << word;
        EXPECT_EQ(reporter.printed.find("WARNING"), std::string::npos) << word;
        // A colour map still prints Color = 1 in the settings text.
        EXPECT_NE(reporter.printed.find("Color = 1\n"), std::string::npos) << word;
    }
}

TEST_F(RunTest, ColourTablesAndChannelOrder) {
    fixtures::write_bytes(dir.file("color.par"), "Color Table 7\n10 20 30\n");
    // Changing the channel order after a table was chosen reads that table again; with order 2 the
    // file's second value, 20, goes to blue.
    run({"-color=7", "-ct=2"});
    EXPECT_EQ(count(reporter.printed, "Using Color Table 7:\n"), 2u);
    EXPECT_EQ(state.color_table.entries[0].red, 10);
    EXPECT_EQ(state.color_table.entries[0].blue, 20) << "second read with channel order 2";

    reporter.printed.clear();
    // With the order set first, the table is read only once, and order 3 puts the first value, 10,
    // into green.
    run({"-ct=3", "-color=7"});
    EXPECT_EQ(reporter.printed, "Using Color Table 7:\n");
    EXPECT_EQ(state.color_table.entries[0].green, 10);

    // After a named colour the number is the ramp's order: red, then -ct=3, reads table 2.
    reporter.printed.clear();
    run({"-color=red", "-ct=3"});
    // Only table 7 exists in color.par, so asking for table 2 prints a warning that it could not
    // be found.
    EXPECT_EQ(reporter.printed, "WARNING: Could not find color table 2 in file color.par\n");

    reporter.printed.clear();
    const std::string a = scan("a.001");
    // A channel order with no colour chosen reads no table.
    run({"-ct=4", a});
    EXPECT_EQ(reporter.printed.find("Using"), std::string::npos);
    EXPECT_NE(reporter.printed.find("Color = 0\n"), std::string::npos) << "-ct= alone leaves the output grey";

    reporter.printed.clear();
    // "-bw" after an unreadable table still leaves the settings at Color = 0.
    run({"-color=9", "-bw", a});
    EXPECT_NE(reporter.printed.find("Color = 0\n"), std::string::npos);
}

TEST_F(RunTest, QuotesAroundNamesAreDropped) {
    const std::string a = scan("a.001");
    run({"\"" + a + "\""});
    EXPECT_TRUE(std::filesystem::exists(a + ".TIF"));
    const std::string b = scan("b.001");
    // A single leading quote with no closing one is dropped as well.
    run({"\"" + b});
    EXPECT_TRUE(std::filesystem::exists(b + ".TIF"));
    const std::string c = scan("c\"d.001");
    run({"\"" + c + "\""});
    EXPECT_TRUE(std::filesystem::exists(c + ".TIF")) << "quotes inside a name stay";
    reporter.boxes.clear();
    // A lone quote and a pair of quotes both leave an empty name, which gets a bad-name box.
    run({"\"", "\"\""});
    EXPECT_EQ(reporter.boxes, (std::vector<std::string>{"WARNING: Bad file name: \n", "WARNING: Bad file name: \n"}));
}

TEST_F(RunTest, FoldersAreListedInNameOrderWithoutTheirTiffs) {
    std::filesystem::create_directory(dir.file("f"));
    // Samples from 100 and 200 make the two files' outputs differ; s2 is written before s1 to show
    // that creation order is not listing order.
    scan("f/s2.001", 100);
    scan("f/s1.001", 200);
    // A stray TIFF beside s1, which must be overwritten and never read as an input.
    fixtures::write_bytes(dir.file("f/s1.001.TIF"), "not read back");
    // Passed over without a word: hidden entries, subfolders (also through
    // a link) and files that are plainly no scan, in any case.
    scan("f/.hidden.001", 100);
    for (const char* other : {"x.tif", "notes.TXT", "photo.Png", "plot.jpg", "paper.pdf", "bar.svg", "record.json",
                              "table.csv", "color.par", "scan.TIFF"})
        fixtures::write_bytes(dir.file("f/") + other, "no scan header");
    std::filesystem::create_directory(dir.file("f/sub"));
    std::filesystem::create_directory_symlink(dir.file("f/sub"), dir.file("f/sub-link"));
    // A link to a scan is a scan.
    scan("elsewhere.001", 100);
    // s3.001 is a link to a scan that lies outside the folder; it is still converted, after s1 and
    // s2 in name order.
    std::filesystem::create_symlink(dir.file("elsewhere.001"), dir.file("f/s3.001"));
    auto thumbnail = run({"\"" + dir.file("f") + "\""});
    const std::string f = dir.file("f");
    // The quotes around the folder name are dropped before it is printed, and s1 is the first file
    // reported.
    EXPECT_EQ(reporter.printed.find(default_line + "Reading files from " + f + "\n" + f + "/s1.001: Z-Scale"), 0u);
    EXPECT_LT(reporter.printed.find("s1.001:"), reporter.printed.find("s2.001:"));
    EXPECT_LT(reporter.printed.find("s2.001:"), reporter.printed.find("s3.001:"));
    EXPECT_TRUE(reporter.boxes.empty()) << reporter.log;
    EXPECT_EQ(reporter.outcomes.size(), 3u) << reporter.log;
    EXPECT_FALSE(std::filesystem::exists(f + "/.hidden.001.TIF"));
    // "II" is the little-endian TIFF byte order mark, so the junk text was overwritten with a real
    // TIFF.
    EXPECT_EQ(read_file(f + "/s1.001.TIF").substr(0, 2), "II") << "the stray .TIF was replaced by a real one";
    EXPECT_TRUE(std::filesystem::exists(f + "/s2.001.TIF"));
    EXPECT_FALSE(std::filesystem::exists(f + "/x.tif.TIF"));
    EXPECT_FALSE(std::filesystem::exists(f + "/s1.001.TIF.TIF"));
    // The thumbnail is the first entry's.
    ScanInfo alone;
    CapturingReporter quiet;
    EngineState other;
    // Converting s1 alone with a fresh reporter, info and state gives the same bytes as the
    // folder's thumbnail.
    EXPECT_EQ(thumbnail->bytes, convert_scan_file(f + "/s1.001", {}, true, alone, quiet, other)->bytes);

    std::filesystem::create_directory(dir.file("empty"));
    reporter.printed.clear();
    // An empty folder converts nothing, so no thumbnail is returned; only the settings text and
    // the "Reading files from" line are printed.
    EXPECT_FALSE(run({dir.file("empty")}));
    EXPECT_EQ(reporter.printed, default_line + "Reading files from " + dir.file("empty") + "\n");
}

TEST_F(RunTest, TheThumbnailComesFromTheFirstFileThatConverts) {
    const std::string good1 = scan("good1.001", -30000), good2 = scan("good2.001", 20000);
    // The first name does not exist, so it is skipped and the thumbnail has to come from good1,
    // whose samples start far from good2's.
    auto thumbnail = run({dir.file("bad"), good1, good2});
    ASSERT_TRUE(thumbnail);
    // Top left of the picture: the first sample of the file's second row.
    EXPECT_EQ(thumbnail->bytes[0], read_tiff(good1 + ".TIF").at(0, 0)[0]);
    EXPECT_NE(thumbnail->bytes[0], read_tiff(good2 + ".TIF").at(0, 0)[0]);
    // The scan info holds the bare name of the last file converted, not of the file the thumbnail
    // came from.
    EXPECT_EQ(info.file_name, "good2.001");
    EXPECT_EQ(reporter.outcomes.size(), 3u);
    EXPECT_EQ(reporter.outcomes[0].second, FileOutcome::skipped);
}

TEST_F(RunTest, OverlongNamesAreRefusedWhole) {
    // One character over the limit; the quoted name holds exactly the limit inside its two quotes.
    const std::string long_name(max_working_name + 1, 'n');
    run({long_name, "\"" + std::string(max_working_name, 'q') + "\""});
    ASSERT_EQ(reporter.boxes.size(), 2u);
    // Only the start of the box is checked, so the test holds however much of the long name the
    // message repeats.
    EXPECT_EQ(reporter.boxes[0].rfind("WARNING: Name too long (more than 8191 characters): nnn", 0), 0u);
    // The quoted name is measured after its quotes are removed, so it passes the length check and
    // then fails only because no such file exists.
    EXPECT_EQ(reporter.boxes[1], "WARNING: Bad file name: " + std::string(max_working_name, 'q') + "\n")
        << "a quoted name of exactly the limit fits";
}

}  // namespace

// Two inputs of one run that would write the same file: the later one is
// refused and the earlier one's output stays, on one worker or several.
TEST_F(RunTest, AnOutputIsNeverWrittenByTwoInputsOfOneRun) {
    // With "-heights", x writes its heights to x.heights.TIF, which is the same path the input
    // x.heights converts to.
    const std::string x = scan("x", 100), x_heights = scan("x.heights", 200);
    for (const char* jobs : {"-jobs=1", "-jobs=3"}) {
        SCOPED_TRACE(jobs);
        // Output files from the one-job pass stay on disk, so the clash seen in the three-job pass
        // comes from that run alone.
        reporter = CapturingReporter{};
        run({jobs, "-heights", x, x_heights});
        ASSERT_EQ(reporter.boxes.size(), 1u) << reporter.log;
        EXPECT_EQ(reporter.boxes[0], "WARNING: Output written by another file of this run: " + x + ".heights.TIF. Skipping.\n");
        ASSERT_EQ(reporter.outcomes.size(), 2u);
        EXPECT_EQ(reporter.outcomes[0].second, FileOutcome::converted);
        EXPECT_EQ(reporter.outcomes[1].second, FileOutcome::skipped);
        // One sample per pixel shows that the surviving file holds x's heights and not the colour
        // picture of x.heights.
        EXPECT_EQ(read_tiff(x + ".heights.TIF").samples_per_pixel, 1) << "the heights of x, not a picture";
    }
}

// Force curves lie beside the images of a day at the instrument: met in a
// folder they are passed over with a lesser warning; named, they fail.
TEST_F(RunTest, ForceCurvesInAFolderArePassedOverNamedTheyFail) {
    std::filesystem::create_directory(dir.file("day"));
    const std::string image = scan("day/a.001", 100);
    const std::string force = dir.file("day/b.001");
    // Only a force-file header with no image, so the file is recognised as force curves.
    fixtures::write_bytes(force, "\\*Force file list\r\n\\Data length: 40\r\n");
    run({dir.file("day")});
    ASSERT_EQ(reporter.outcomes.size(), 2u);
    EXPECT_EQ(reporter.outcomes[0], std::make_pair(image, FileOutcome::converted));
    EXPECT_EQ(reporter.outcomes[1], std::make_pair(force, FileOutcome::passed_over));
    // In a folder the warning is only printed, no box appears, and the outcome is "passed over",
    // not "skipped".
    EXPECT_TRUE(reporter.boxes.empty()) << reporter.log;
    EXPECT_NE(reporter.printed.find("WARNING: No image in file (force curves): " + force + ". Skipping.\n"),
              std::string::npos)
        << reporter.printed;

    reporter = CapturingReporter{};
    run({force});
    EXPECT_EQ(reporter.boxes, (std::vector<std::string>{"WARNING: No image in file (force curves): " + force +
                                                        ". Skipping.\n"}));
    // Named directly, the same file gets a warning box and counts as skipped.
    EXPECT_EQ(reporter.outcomes.back().second, FileOutcome::skipped);
}

// A force file with curves is converted in a folder like the images beside
// it; one whose curves cannot be read fails like an image that cannot be.
TEST_F(RunTest, ForceCurvesInAFolderAreConvertedUnreadableOnesFail) {
    std::filesystem::create_directory(dir.file("day"));
    const std::string image = scan("day/a.001", 100);
    fixtures::ForceFile curve;
    fixtures::ForceChannel deflection;
    deflection.samples = {400, 300, 100, 0, 380, 200, -100, 0};
    curve.channels = {deflection};
    const std::string force = dir.file("day/b.001");
    fixtures::write_bytes(force, curve.bytes());
    // Set after b.001 is written, so only c.001 gets offsets that point about a megabyte past the
    // end of its data.
    curve.offset_shift = 1 << 20;
    const std::string broken = dir.file("day/c.001");
    fixtures::write_bytes(broken, curve.bytes());
    run({dir.file("day")});
    ASSERT_EQ(reporter.outcomes.size(), 3u);
    EXPECT_EQ(reporter.outcomes[0], std::make_pair(image, FileOutcome::converted));
    EXPECT_EQ(reporter.outcomes[1], std::make_pair(force, FileOutcome::converted));
    // A converted force file writes its curves to a .curves.csv file beside it instead of a TIFF.
    EXPECT_TRUE(std::filesystem::exists(force + ".curves.csv"));
    EXPECT_EQ(reporter.outcomes[2], std::make_pair(broken, FileOutcome::skipped));
    EXPECT_EQ(reporter.boxes, (std::vector<std::string>{"WARNING: Couldn't read force curves (curves past the file's end): " +
                                                        broken + ". Skipping.\n"}));
}
