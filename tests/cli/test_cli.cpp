#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <unistd.h>

#include "test_support.h"

using namespace dozaru::test;
namespace fixtures = dozaru::fixtures;

namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

// Runs dozaru-convert with the words in the folder `cwd`, capturing both streams.
Result convert(const std::vector<std::string>& words, const std::string& cwd) {
    TempDir capture;
    const std::string out_file = capture.file("out"), err_file = capture.file("err");
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(DOZARU_CONVERT));
        for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execv(DOZARU_CONVERT, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    Result result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_file(out_file);
    result.err = read_file(err_file);
    return result;
}

const std::string default_line = "Contrast = 1.000000 \t Darkness = 1.000000 \t Z-Range = -1.000000 \nSplit = 0 \t Color = 0\n";

class Cli : public ::testing::Test {
protected:
    // A valid 2 x 2 scan file.
    std::string scan(const std::string& name, double z_scale = 2.0) {
        fixtures::ScanFile file;
        file.header_lines = {"\\Data length: 64", "\\Z scale: " + std::to_string(z_scale), "\\Data length: 8"};
        file.padded_header_length = 64;
        file.images = {{-20000, 0, 10000, 32767}};
        fixtures::write_bytes(dir.file(name), file.bytes());
        return name;
    }
    std::string line_for(const std::string& path) { return path + ": Z-Scale = 2.000000 \t Size: 2x2 \n"; }
    bool exists(const std::string& name) { return std::filesystem::exists(dir.file(name)); }
    Result run(const std::vector<std::string>& words) { return convert(words, dir.path().string()); }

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
                             "-color ", "-color=NAME", "-color=N", "-ct=", "-split", "-compress", "-json", "-gray16",
                             "-summary=FILE", "-nothing", "Examples:"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;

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
// would be converted with the wrong settings.
TEST_F(Cli, UnrecognizedOptionsStopTheRunBeforeAnyFile) {
    scan("a.001");
    scan("b.001");
    struct Case {
        std::vector<std::string> words;
        std::string culprit;
    };
    const Case cases[] = {
        {{"-zrnage=50", "a.001"}, "-zrnage=50"},
        {{"a.001", "--compress", "b.001"}, "--compress"},
        {{"a.001", "b.001", "-colour=red"}, "-colour=red"},
        {{"-splits", "a.001"}, "-splits"},
        {{"-"}, "-"},
        {{"--"}, "--"},
        // The first of a help request and a bad word decides.
        {{"-x", "--help"}, "-x"},
    };
    for (const Case& c : cases) {
        Result result = run(c.words);
        EXPECT_EQ(result.status, 2) << c.culprit;
        EXPECT_EQ(result.out, "") << c.culprit;
        EXPECT_EQ(result.err, "dozaru-convert: unrecognized option '" + c.culprit +
                                  "'\nTry 'dozaru-convert --help' for more information.\n");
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
    // "-jobs=N" and "-summary=FILE" are for the whole run, wherever they stand.
    Result trailing = run({"a.001", "-compress", "-nothing", "-Split", "-jobs=2", "-summary=run.jsonl"});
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
    Result no_table = run({"-color=3", "a.001"});
    EXPECT_EQ(no_table.status, 1);
    EXPECT_EQ(no_table.err, "WARNING: Couldn't read color table 3 from " + dir.file("color.par") +
                                "\ndozaru-convert: " + dir.file("color.par") + ": No such file or directory\n");
    EXPECT_TRUE(exists("a.001.TIF")) << "the file is still converted";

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

TEST_F(Cli, FoldersSkipTheirTiffsButNotLowerCaseOnes) {
    std::filesystem::create_directory(dir.file("scans"));
    scan("scans/s1.001");
    fixtures::write_bytes(dir.file("scans/s1.001.TIF"), "old");
    fixtures::write_bytes(dir.file("scans/x.tif"), "not a scan");
    Result result = run({"\"scans\""});
    EXPECT_EQ(result.status, 1) << "x.tif was tried and skipped";
    EXPECT_EQ(result.out, default_line + "Reading files from scans\n" + line_for("scans/s1.001") +
                              "WARNING: Couldn't find z-scale in file: scans/x.tif. Ignoring z-scale.\n"
                              "WARNING: Couldn't find header size in file: scans/x.tif. Assuming 8k\n");
    EXPECT_EQ(result.err, "WARNING: Couldn't find image size in file: scans/x.tif. Skipping.\n");
    EXPECT_TRUE(exists("scans/s1.001.TIF"));
    EXPECT_FALSE(exists("scans/s1.001.TIF.TIF"));
    EXPECT_FALSE(exists("scans/x.tif.TIF"));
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

    Result unknown = run({"-color=pink", "a.001"});
    EXPECT_EQ(unknown.status, 0);
    EXPECT_EQ(unknown.out.find("WARNING: Unknown color 'pink'\nContrast"), 0u);

    // "color.par" is the one in the folder the program runs in.
    std::filesystem::create_directory(dir.file("elsewhere"));
    Result away = convert({"-color=7", dir.file("a.001")}, dir.file("elsewhere"));
    EXPECT_EQ(away.out.find("WARNING: Could not find color table 7 in file color.par\n"), 0u);
}

TEST_F(Cli, BadWordsNeverCrash) {
    scan("with space \"and quote\".001");
    const std::vector<std::string> words = {"", "\"", "\"\"", std::string(20000, 'x'), "-color=",
                                            "-zrange=", "-ct=", "-brightness=0", "-coloroffset=1e300",
                                            "with space \"and quote\".001"};
    Result result = run(words);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("WARNING: Bad file name: \n"), std::string::npos);
    EXPECT_NE(result.err.find("WARNING: Name too long (more than 8191 characters): xxx"), std::string::npos);
    EXPECT_NE(result.out.find("WARNING: Unknown color ''\n"), std::string::npos);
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

}  // namespace
