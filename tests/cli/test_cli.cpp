#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "picture/color_table.h"
#include "program_launcher.h"
#include "run/options.h"
#include "test_support.h"

using namespace dozaru::test;
namespace fixtures = dozaru::fixtures;

namespace {

using Result = ProgramRun;

// Runs dozaru-convert with the words in the folder `cwd`, capturing both
// streams; `input` is its standard input.
Result convert(const std::vector<std::string>& words, const std::string& cwd, const std::string& input = "") {
    ProgramInput given;
    given.folder = cwd;
    given.input = input;
    return run_program(DOZARU_CONVERT, words, given);
}

const std::string default_line = "Contrast = 1.000000 \t Darkness = 1.000000 \t Z-Range = -1.000000 \nSplit = 0 \t Color = 0\n";

class Cli : public ::testing::Test {
protected:
    // A valid 2 x 2 scan file.
    std::string scan(const std::string& name, double z_scale = 2.0) {
        fixtures::write_bytes(dir.file(name), tiny_scan(0, z_scale).bytes());
        return name;
    }
    std::string line_for(const std::string& path) { return path + ": Z-Scale = 2.000000 \t Size: 2x2 \n"; }
    bool exists(const std::string& name) { return std::filesystem::exists(dir.file(name)); }
    Result run(const std::vector<std::string>& words, const std::string& input = "") {
        return convert(words, dir.path().string(), input);
    }

    TempDir dir;
};

TEST_F(Cli, UsageHelpAndVersion) {
    Result none = run({});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "Usage: dozaru-convert [OPTION-WORD | FILE | FOLDER]...\n"
                        "Try 'dozaru-convert --help' for more information.\n");

    Result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"-zrange=", "-z-range=", "-brightness=", "-darkness=", "-contrast=", "-coloroffset=", "-bw",
                             "-color ", "-color=NAME", "-color=N", "-ct=", "-split", "-compress", "-nothing", "-update", "-shard=I/N", "-files-from=LIST", "Examples:"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    // Every word of the option table has its entry: the help is made from it.
    for (const dozaru::Option& option : dozaru::option_table()) {
        const std::string stem(option.key.substr(0, option.key.find('=')));
        const std::regex entry("(\\n  |, )" + stem + "[=\\[ ,\\n]");
        EXPECT_TRUE(std::regex_search(help.out, entry)) << stem;
    }

    // -h is --help, and either wins wherever it stands, converting nothing.
    scan("a.001");
    for (const auto& words : std::vector<std::vector<std::string>>{{"-h"}, {"a.001", "--help"}, {"-compress", "-h", "a.001"}}) {
        Result result = run(words);
        EXPECT_EQ(result.status, 0) << words.back();
        EXPECT_EQ(result.out, help.out) << words.back();
        EXPECT_EQ(result.err, "");
    }
    EXPECT_FALSE(exists("a.001.TIF"));

    Result version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("dozaru-convert ") + DOZARU_VERSION + "\n");
}

// A misspelt option would otherwise be a bad file name and the files after it
// would be converted with the wrong settings. A word a small edit away from an
// option, or an option whose value came as the next word, gets a suggestion.
TEST_F(Cli, UnrecognizedOptionsStopTheRunBeforeAnyFile) {
    scan("a.001");
    scan("b.001");
    struct Case {
        std::vector<std::string> words;
        std::string culprit;
        std::string meant;  // "" for no suggestion
    };
    const Case cases[] = {
        {{"-zrnage=50", "a.001"}, "-zrnage=50", "-zrange=50"},
        {{"a.001", "--compress", "b.001"}, "--compress", "-compress"},
        {{"a.001", "b.001", "-colour=red"}, "-colour=red", "-color=red"},
        {{"-splits", "a.001"}, "-splits", "-split"},
        {{"-LEVLE", "a.001"}, "-LEVLE", "-level"},
        {{"-autorang", "a.001"}, "-autorang", "-autorange"},
        {{"-autorang=2", "a.001"}, "-autorang=2", "-autorange=2"},
        {{"-zrange", "20", "a.001"}, "-zrange", "-zrange=20"},
        {{"-jobs", "4", "a.001"}, "-jobs", "-jobs=4"},
        {{"-files-from", "list.txt"}, "-files-from", "-files-from=list.txt"},
        // The next word is no value for it: only the form is shown.
        {{"-zrange", "a.001"}, "-zrange", "-zrange=VALUE"},
        {{"a.001", "-brightness"}, "-brightness", "-brightness=VALUE"},
        {{"-update=1", "a.001"}, "-update=1", "-update"},
        {{"--versoin"}, "--versoin", "--version"},
        // Too far from every option, or too short to guess at.
        {{"-zoom=2", "a.001"}, "-zoom=2", ""},
        {{"-x", "--help"}, "-x", ""},  // the first of a help request and a bad word decides
        {{"-"}, "-", ""},
        {{"--"}, "--", ""},
    };
    for (const Case& c : cases) {
        Result result = run(c.words);
        EXPECT_EQ(result.status, 2) << c.culprit;
        EXPECT_EQ(result.out, "") << c.culprit;
        const std::string hint = c.meant.empty() ? "" : "; did you mean '" + c.meant + "'?";
        EXPECT_EQ(result.err, "dozaru-convert: unrecognized option '" + c.culprit + "'" + hint +
                                  "\nTry 'dozaru-convert --help' for more information.\n");
    }
    EXPECT_FALSE(exists("a.001.TIF"));
    EXPECT_FALSE(exists("b.001.TIF"));
}

TEST_F(Cli, AWordThatNamesAnExistingEntryIsAName) {
    scan("-x.001");
    std::filesystem::create_directory(dir.file("-folder"));
    scan("-folder/s.001");
    Result result = run({"-x.001", "-folder"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, default_line + line_for("-x.001") + "Reading files from -folder\n" + line_for("-folder/s.001"));
    EXPECT_TRUE(exists("-x.001.TIF"));
    EXPECT_TRUE(exists("-folder/s.001.TIF"));

    // A dangling link is an existing entry too: the engine reports it.
    std::filesystem::create_symlink("nowhere", dir.file("-link"));
    Result dangling = run({"-link"});
    EXPECT_EQ(dangling.status, 1);
    EXPECT_EQ(dangling.err, "WARNING: Bad file name: -link\ndozaru-convert: -link: No such file or directory\n");
}

TEST_F(Cli, OptionsAfterTheLastNameAreLeftOutWithAWarning) {
    scan("a.001");
    const auto no_effect = [](const std::string& word) {
        return "dozaru-convert: warning: '" + word + "' has no effect: no file or folder is named after it\n";
    };
    // "-jobs=N" is for the whole run, wherever it stands.
    Result trailing = run({"a.001", "-compress", "-nothing", "-Split", "-jobs=2"});
    EXPECT_EQ(trailing.status, 0);
    EXPECT_EQ(trailing.out, default_line + line_for("a.001"));
    EXPECT_EQ(trailing.err, no_effect("-compress") + no_effect("-Split")) << "the placeholder never has an effect";
    EXPECT_EQ(read_tiff(dir.file("a.001.TIF")).compression, COMPRESSION_NONE);

    // No name at all: nothing is read, not even the colour table file.
    Result alone = run({"-zrange=50", "-color=7"});
    EXPECT_EQ(alone.status, 0);
    EXPECT_EQ(alone.out, "");
    EXPECT_EQ(alone.err, no_effect("-zrange=50") + no_effect("-color=7"));

    // A failing file keeps its exit status.
    Result failing = run({"missing.001", "-compress"});
    EXPECT_EQ(failing.status, 1);
    EXPECT_EQ(failing.err, no_effect("-compress") +
                               "WARNING: Bad file name: missing.001\ndozaru-convert: missing.001: No such file or directory\n");
}

// The fixed line, then what the system said; either failure gives exit status 1.
TEST_F(Cli, FailuresSayWhy) {
    scan("a.001");
    ASSERT_EQ(run({"a.001"}).status, 0);
    const std::string earlier = read_file(dir.file("a.001.TIF"));
    // The table is looked for where the window looks; the file that would
    // use it fails, and its earlier picture stays.
    Result no_table = run({"-color=3", "a.001"});
    EXPECT_EQ(no_table.status, 1);
    std::string looked_in;
    for (const std::string& folder : dozaru::standard_color_table_folders())
        looked_in += (looked_in.empty() ? "" : ", ") + folder;
    const std::string subject = "color.par (looked in " + looked_in + ")";
    EXPECT_EQ(no_table.err, "WARNING: Couldn't read color table 3 from " + subject + "\ndozaru-convert: " + subject +
                                ": No such file or directory\nWARNING: No color table 3 for file: a.001. Skipping.\n");
    EXPECT_EQ(read_file(dir.file("a.001.TIF")), earlier);

    std::filesystem::remove(dir.file("a.001.TIF"));
    std::filesystem::create_directories(dir.file("a.001.TIF/keep"));
    Result blocked = run({"a.001"});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.err.find("WARNING: Couldn't write TIFF file: a.001.TIF\ndozaru-convert: a.001.TIF: "), 0u)
        << blocked.err;
    EXPECT_GT(blocked.err.size(), std::string("WARNING: Couldn't write TIFF file: a.001.TIF\ndozaru-convert: a.001.TIF: \n").size())
        << "a reason is given";
}

TEST_F(Cli, ProgressOnStandardOutputWarningsOnStandardError) {
    scan("a.001");
    Result good = run({"a.001"});
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.out, default_line + line_for("a.001"));
    EXPECT_EQ(good.err, "");

    Result missing = run({"a.001", "missing.001"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "WARNING: Bad file name: missing.001\ndozaru-convert: missing.001: No such file or directory\n");
    EXPECT_EQ(missing.out, default_line + line_for("a.001"));
}

TEST_F(Cli, FoldersPassOverTheirOutputsOtherPicturesAndSubfolders) {
    std::filesystem::create_directory(dir.file("scans"));
    std::filesystem::create_directory(dir.file("scans/sub"));
    scan("scans/s1.001");
    fixtures::write_bytes(dir.file("scans/s1.001.TIF"), "old");
    fixtures::write_bytes(dir.file("scans/x.tif"), "not a scan");
    fixtures::write_bytes(dir.file("scans/notes.txt"), "not a scan");
    Result result = run({"\"scans\""});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, default_line + "Reading files from scans\n" + line_for("scans/s1.001"));
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(exists("scans/s1.001.TIF"));
    EXPECT_FALSE(exists("scans/s1.001.TIF.TIF"));
    EXPECT_FALSE(exists("scans/x.tif.TIF"));
}

// A day's folder also holds notes, documents, pictures of other programs,
// force curves and the temporaries of a run that was killed: none of them
// fails the run or gets a record. Names from a list are met as a folder's
// entries are; named on its own, a file that is no scan still fails.
TEST_F(Cli, FilesThatAreNoScanArePassedOverInFoldersAndLists) {
    std::filesystem::create_directory(dir.file("lab"));
    scan("lab/s1.001");
    fixtures::write_bytes(dir.file("lab/README.md"), "# Tuesday\n");
    fixtures::write_bytes(dir.file("lab/overview.bmp"), std::string("BM\x36\0\0\0", 6));
    fixtures::write_bytes(dir.file("lab/force.002"), "\\*Force file list\r\n\\Data length: 40\r\n");
    for (const char* temporary : {"lab/s0.001.figure.pdf.part-3c102653", "lab/s0.001.2.figure.svg.part-00000001",
                                  "lab/s0.001.figure.png.part-abcdef01", "lab/s0.001.heights.TIF.part-0badcafe",
                                  "lab/s0.001.gray16.png.part-12345678", "lab/s0.001.json.part-ffffffff",
                                  "lab/summary.jsonl.part-00c0ffee"})
        fixtures::write_bytes(dir.file(temporary), "\\Data length: 1\n");
    auto no_scan = [](const std::string& path) {
        return "WARNING: Not a scan file (no header keys): " + path + ". Skipping.\n";
    };
    const std::string force = "WARNING: No image in file (force curves): lab/force.002. Skipping.\n";

    Result folder = run({"-json", "-summary=summary.jsonl", "lab"});
    EXPECT_EQ(folder.status, 0) << folder.err;
    EXPECT_EQ(folder.err, "");
    EXPECT_EQ(folder.out, default_line + "Reading files from lab\n" + no_scan("lab/README.md") + force +
                              no_scan("lab/overview.bmp") + line_for("lab/s1.001"));
    EXPECT_TRUE(exists("lab/s1.001.json"));
    for (const char* name : {"lab/README.md.json", "lab/overview.bmp.json", "lab/s0.001.figure.pdf.part-3c102653.json",
                             "lab/s0.001.figure.pdf.part-3c102653.TIF"})
        EXPECT_FALSE(exists(name)) << name;
    const std::string summary = read_file(dir.file("summary.jsonl"));
    EXPECT_NE(summary.find("\"lab/README.md\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"outcome\":\"skipped\",\"reason\":\"" + no_scan("lab/README.md").substr(0, 60)),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("\"skipped\":3,\"failed\":0,"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("part-"), std::string::npos) << summary;

    fixtures::write_bytes(dir.file("list.txt"), "lab/README.md\nlab/force.002\nlab/s1.001\n");
    Result listed = run({"-files-from=list.txt"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, default_line + no_scan("lab/README.md") + force + line_for("lab/s1.001"));

    Result named = run({"lab/README.md"});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, no_scan("lab/README.md"));
}

// An endless or binary list is refused before anything is converted, and
// so is one past the bounds, never read until memory runs out.
TEST_F(Cli, AListThatIsNoListOfNamesIsAUsageError) {
    scan("a.001");
    std::string many;
    for (int k = 0; k <= 1'000'000; ++k) many += "a\n";
    struct Case {
        std::string list, input, problem;
    };
    const Case cases[] = {
        {"/dev/zero", "", "not a list of names (an empty name before a NUL byte)"},
        {"-", std::string("a.001\0\0\x01\x02", 10), "not a list of names (an empty name before a NUL byte)"},
        {"-", "a.001\n" + std::string(8192, 'x') + "\n", "a name longer than 8191 characters"},
        {"-", std::string(100000, 'x'), "a name longer than 8191 characters"},
        {"-", many, "more than 1000000 names"},
    };
    for (const Case& c : cases) {
        Result result = run({"-files-from=" + c.list}, c.input);
        EXPECT_EQ(result.status, 2) << c.problem;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "dozaru-convert: cannot read names from '" + c.list + "': " + c.problem +
                                  "\nTry 'dozaru-convert --help' for more information.\n");
    }
    EXPECT_FALSE(exists("a.001.TIF"));
    // At the bound, CR LF line ends and all, a name is taken.
    Result longest = run({"-files-from=-"}, std::string(8191, 'y') + "\r\n");
    EXPECT_EQ(longest.status, 1);
    EXPECT_NE(longest.err.find("Bad file name: " + std::string(8191, 'y') + "\n"), std::string::npos);
}

TEST_F(Cli, ColoursTablesAndTheCurrentFolder) {
    scan("a.001");
    fixtures::write_bytes(dir.file("color.par"), "Color Table 7\n10 20 30\n");
    Result after = run({"-color=7", "-ct=2", "a.001"});
    EXPECT_EQ(after.out.find("Using Color Table 7:\nUsing Color Table 7:\nContrast"), 0u);
    const TiffImage image = read_tiff(dir.file("a.001.TIF"));
    EXPECT_EQ((std::vector<int>{image.at(0, 0)[0], image.at(0, 0)[1], image.at(0, 0)[2]}), (std::vector<int>{10, 30, 20}));

    Result before = run({"-ct=2", "-color=7", "a.001"});
    EXPECT_EQ(before.out.find("Using Color Table 7:\nContrast"), 0u);

    // "color.par" is the one in the folder the program runs in.
    std::filesystem::create_directory(dir.file("elsewhere"));
    Result away = convert({"-color=7", dir.file("a.001")}, dir.file("elsewhere"));
    EXPECT_EQ(away.out.find("WARNING: Could not find color table 7 in file color.par\n"), 0u);
}

TEST_F(Cli, BadWordsNeverCrash) {
    scan("with space \"and quote\".001");
    const std::vector<std::string> words = {"", "\"", "\"\"", std::string(20000, 'x'), "-brightness=0",
                                            "-coloroffset=1e300", "with space \"and quote\".001"};
    Result result = run(words);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("WARNING: Bad file name: \n"), std::string::npos);
    EXPECT_NE(result.err.find("WARNING: Name too long (more than 8191 characters): xxx"), std::string::npos);
    EXPECT_TRUE(exists("with space \"and quote\".001.TIF"));
}

TEST_F(Cli, RealRecordingsWithEveryKindOfOption) {
    DOZARU_REQUIRE_REAL_SCANS();
    for (const std::string& name : real_scan_names()) std::filesystem::copy_file(real_scans_dir() + "/" + name, dir.file(name));
    Result result = run({"-compress", "-split", "-zrange=50", "-color=teal", "."});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.find("Contrast = 1.000000 \t Darkness = 1.000000 \t Z-Range = 50.000000 \nSplit = 1 \t Color = 1\n"
                              "Reading files from .\n"),
              0u);
    for (const std::string& name : real_scan_names()) {
        const int side = name.find("-512.") != std::string::npos ? 512 : 256;
        for (const char* suffix : {".1.TIF", ".2.TIF"}) {
            const TiffImage image = read_tiff(dir.file(name + suffix));
            ASSERT_TRUE(image.opened) << name << suffix;
            EXPECT_EQ(image.width, static_cast<unsigned>(side));
            EXPECT_EQ(image.compression, COMPRESSION_LZW);
            // Teal places the ramp's first component in green: green is never below red.
            for (std::size_t k = 0; k < image.pixels.size(); k += 3 * 101) EXPECT_GE(image.pixels[k + 1], image.pixels[k]);
        }
        EXPECT_FALSE(exists(name + ".TIF"));
    }
}

// Values are checked like names, before anything is converted, also those
// of words that would have no effect; the message names word, value and range.
TEST_F(Cli, OptionValuesAreCheckedBeforeAnyFile) {
    scan("a.001");
    struct Case {
        std::vector<std::string> words;
        std::string problem;
    };
    const Case cases[] = {
        {{"a.001", "-brightness=x", "a.001"}, "invalid value 'x' for '-brightness': expected a number from 0 to 100"},
        {{"-brightness=150", "a.001"}, "invalid value '150' for '-brightness': expected a number from 0 to 100"},
        {{"-zrange=abc", "a.001"}, "invalid value 'abc' for '-zrange': expected a number above 0, or -1 for none"},
        {{"-autorange=abc", "a.001"}, "invalid value 'abc' for '-autorange': expected a number from 0 to below 50"},
        {{"a.001", "-jobs=-3"}, "invalid value '-3' for '-jobs': expected a whole number from 0 up (0: one per core)"},
        {{"-ct=9", "a.001"}, "invalid value '9' for '-ct': expected a whole number from 1 to 6"},
        {{"-color=pink", "a.001"}, "invalid value 'pink' for '-color': expected orange, red, green, purple, violet, "
                                   "teal, blue, viridis, inferno, cividis, gold, or a table number from 1 up"},
        {{"-shard=4/4", "a.001"}, "invalid value '4/4' for '-shard': expected I/N, whole numbers with I from 0 to N-1"},
        {{"-level=poly9", "a.001"}, "invalid value 'poly9' for '-level': expected plane, poly2 or poly3"},
        {{"-files-from=", "a.001"}, "invalid value '' for '-files-from': expected a file of names, or - for standard input"},
        {{"-files-from=missing.txt", "a.001"}, "cannot read names from 'missing.txt': No such file or directory"},
        {{"a.001", "-compress", "-brightness=101"},
         "invalid value '101' for '-brightness': expected a number from 0 to 100"},
    };
    for (const Case& c : cases) {
        Result result = run(c.words);
        EXPECT_EQ(result.status, 2) << c.problem;
        EXPECT_EQ(result.out, "") << c.problem;
        EXPECT_EQ(result.err, "dozaru-convert: " + c.problem + "\nTry 'dozaru-convert --help' for more information.\n");
    }
    EXPECT_FALSE(exists("a.001.TIF"));
}

// Names from a file or standard input, one a line, stand where the word does:
// the settings before it apply to them, those after it do not.
TEST_F(Cli, NamesFromAFileOrStandardInput) {
    for (const char* name : {"a.001", "b.001", "c.001", "-d.001", "e f.001"}) scan(name);
    fixtures::write_bytes(dir.file("list.txt"), "b.001\r\n\n-d.001\ne f.001\n");
    Result listed = run({"a.001", "-compress", "-FILES-FROM=list.txt", "-split", "c.001"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, default_line + line_for("a.001") + line_for("b.001") + line_for("./-d.001") +
                              line_for("e f.001") +
                              "Contrast = 1.000000 \t Darkness = 1.000000 \t Z-Range = -1.000000 \nSplit = 1 \t Color = 0\n" +
                              line_for("c.001"))
        << "announced again for -split only";
    EXPECT_EQ(read_tiff(dir.file("a.001.TIF")).compression, COMPRESSION_NONE);
    for (const char* name : {"b.001.TIF", "-d.001.TIF", "e f.001.TIF", "c.001.TIF"})
        EXPECT_EQ(read_tiff(dir.file(name)).compression, COMPRESSION_LZW) << name;

    // "find -print0" output on standard input; an empty list names nothing.
    Result piped = run({"-files-from=-"}, std::string("./a.001\0./c.001\0", 16));
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, default_line + line_for("./a.001") + line_for("./c.001"));
    Result empty = run({"-compress", "-files-from=-"}, "\n\n");
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "dozaru-convert: warning: '-compress' has no effect: no file or folder is named after it\n");

    // A listed name that is missing fails like a named one.
    fixtures::write_bytes(dir.file("gone.txt"), "gone.001\n");
    Result gone = run({"-files-from=gone.txt"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err, "WARNING: Bad file name: gone.001\ndozaru-convert: gone.001: No such file or directory\n");
}

// N runs with -shard=I/N write exactly the files, byte for byte, that one run
// writes, with settings words between the names, a folder and a list.
TEST_F(Cli, ShardsTogetherGiveTheFilesOfOneRun) {
    const fs::path set = dir.path() / "set";
    fs::create_directories(set / "folder");
    for (const char* name : {"set/a.001", "set/b.001", "set/folder/g.001", "set/folder/h.001", "set/folder/i.001",
                             "set/e.001", "set/f.001", "set/l1.001", "set/l2.001"})
        scan(name, 1.5);
    fixtures::ScanFile two;
    two.header_lines = fixtures::standard_header(2048, 4, 2, 2.5);
    two.padded_header_length = 2048;
    two.images = {fixtures::smooth_surface(4, 1), fixtures::smooth_surface(4, 2)};
    fixtures::write_bytes((set / "d.002").string(), two.bytes());
    fixtures::write_bytes((set / "list.txt").string(), "l1.001\nl2.001\n");
    const std::vector<std::string> words = {"-compress", "a.001",   "b.001",          "-color=teal",   "folder",
                                            "-split",    "d.002",   "-brightness=70", "-files-from=list.txt",
                                            "-bw",       "-heights", "e.001",         "f.001"};
    const std::size_t inputs = 10;

    // Every TIFF under a folder, by its path there.
    auto outputs = [](const fs::path& root) {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.path().string().ends_with(".TIF"))
                files[fs::relative(entry.path(), root).string()] = read_file(entry.path().string());
        return files;
    };
    auto count_lines = [](const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    const fs::path whole = dir.path() / "whole";
    fs::copy(set, whole, fs::copy_options::recursive);
    Result one = convert(words, whole.string());
    ASSERT_EQ(one.status, 0) << one.err;
    const std::map<std::string, std::string> expected = outputs(whole);
    ASSERT_EQ(expected.size(), 13u) << "9 pictures, the split pair, and 2 heights";

    for (const std::size_t count : {1u, 2u, 3u, 7u}) {
        const fs::path parts = dir.path() / ("parts-" + std::to_string(count));
        fs::copy(set, parts, fs::copy_options::recursive);
        std::size_t converted = 0;
        for (std::size_t index = 0; index < count; ++index) {
            std::vector<std::string> shard_words = words;
            shard_words.insert(shard_words.begin() + static_cast<long>(index % words.size()),
                               "-shard=" + std::to_string(index) + "/" + std::to_string(count));
            Result part = convert(shard_words, parts.string());
            EXPECT_EQ(part.status, 0) << part.err;
            const std::size_t here = count_lines(part.out, ": Z-Scale = ");
            EXPECT_EQ(here, (inputs - index + count - 1) / count) << index << "/" << count;
            converted += here;
        }
        EXPECT_EQ(converted, inputs) << count;
        EXPECT_TRUE(outputs(parts) == expected) << count << " shards differ from one run";
    }
}

// -update converts only what changed since its outputs were written, and
// prints nothing else for the rest; it counts for the whole run, wherever it
// stands.
TEST_F(Cli, UpdateConvertsWhatWasTouchedAfterItsOutput) {
    scan("a.001");
    scan("b.001");
    Result first = run({"-update", "a.001", "b.001"});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, default_line + line_for("a.001") + line_for("b.001"));

    Result again = run({"a.001", "b.001", "-update"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(again.out, default_line + "a.001: up to date\nb.001: up to date\n");

    // b changes after its picture was written.
    const auto written = fs::last_write_time(dir.file("b.001.TIF"));
    fs::last_write_time(dir.file("b.001"), written + std::chrono::seconds(1));
    Result touched = run({"-update", "a.001", "b.001"});
    EXPECT_EQ(touched.status, 0);
    EXPECT_EQ(touched.out, default_line + "a.001: up to date\n" + line_for("b.001"));
    EXPECT_GT(fs::last_write_time(dir.file("b.001.TIF")), written);

    // Other outputs wanted: converted until they exist too.
    Result heights = run({"-update", "-heights", "a.001"});
    EXPECT_EQ(heights.out.find(default_line + line_for("a.001")), 0u) << heights.out;
    EXPECT_TRUE(exists("a.001.heights.TIF"));
    Result heights_again = run({"-update", "-heights", "a.001"});
    EXPECT_EQ(heights_again.out, default_line + "a.001: up to date\n");
}

}  // namespace
