// Records other programs read: the JSON record of a conversion and the run
// summary, checked field by field and against the schemas in docs/.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "json_validation.h"
#include "base/checksum.h"
#include "base/numbers.h"
#include "run/options.h"
#include "run/run.h"
#include "outputs/run_summary.h"
#include "scan/scan_plan.h"
#include "outputs/scan_record.h"
#include "test_support.h"
#include "base/text_encoding.h"

using namespace dozaru;
using namespace dozaru::test;
using nlohmann::json;

namespace {

// A two-image recording as a conversion would describe it: a levelled,
// auto-ranged height image and an amplitude image without a scan size.
ScanRecord two_image_record() {
    // Builds one record by hand that fills the header's text and quantity fields. The height image
    // is fully described, and the amplitude image's unset or non-finite values drive the writer's
    // null cases.
    ScanRecord record;
    // In order: path, size in bytes, modified time as UTC text, and the hex SHA-256. The test
    // expects these back under the keys path, size, modified and sha256.
    record.input = {"/data/scans/grains.003", 204800, "2024-12-16T09:20:00Z",
                    "114a0ca9c55c3a02ce97dd78dc52608821f091a073ffa5c377b55aa1cdfc6f35"};
    record.header.dialect = HeaderDialect::file_list;
    record.header.version = "0x09000000";
    record.header.date = "07:17:13 PM Tue Apr 08 2008";
    record.header.date_iso = "2008-04-08T19:17:13";
    record.header.description = "Model C3, phase kit";
    record.header.microscope = "Model C";
    record.header.operating_mode = "Image";
    record.header.microscope_mode = "Tapping";
    record.header.scan_angle = Quantity{1.09956, "rad"};
    record.header.scan_size = scan_size_record("2 2 ~m");
    record.header.samples_per_line = 256;
    record.header.lines = 192;
    record.header.setpoint = Quantity{0.25, "V"};
    record.header.scan_rate = Quantity{0.5, "Hz"};
    // The escapes are single Latin-1 bytes. In the JSON each must become its two-byte UTF-8 form,
    // as the check on header["note"] spells out.
    record.header.note = "grains at 25 \xB0" "C, \xB5m steps";  // Latin-1, as old instruments write it

    ImageRecord height;
    height.index = 1;
    height.channel = "Height";
    height.unit = "nm";
    height.scan_line = "Main";
    height.line_direction = "Retrace";
    height.samples_per_line = 256;
    height.lines = 192;
    height.z_scale = Quantity{82.4354, "nm"};
    // Pixel size in nm per sample: 2000 nm over 256 samples is 7.8125, and over 192 lines it is
    // 10.41666…. The y value is compared with EXPECT_DOUBLE_EQ because it is not exact in binary.
    height.pixel = PixelSize{7.8125, 10.416666666666666};
    // Kept in the order applied. Each entry becomes one object: a "step" key with the name, and
    // the entry's parameters as keys beside it.
    height.corrections = {{"level", {{"method", std::string("plane")}}},
                          {"align", {{"method", std::string("median")}}},
                          {"mask", {{"k", 1.0}}},
                          {"autorange", {{"percent", 0.5}}}};
    height.scale_low = -12.5;
    height.scale_high = 30.25;

    ImageRecord amplitude;
    amplitude.index = 2;
    amplitude.channel = "Amplitude";
    amplitude.unit = "V";
    amplitude.samples_per_line = 256;
    amplitude.lines = 192;
    amplitude.bytes_per_sample = 4;
    amplitude.z_scale = Quantity{0.8232117, "V"};
    // Neither -infinity nor NaN can be written as a JSON number, so color_scale low and high must
    // both come out null. This image also sets no line direction and no pixel size.
    amplitude.scale_low = -std::numeric_limits<double>::infinity();
    amplitude.scale_high = std::numeric_limits<double>::quiet_NaN();
    record.images = {height, amplitude};

    record.settings = {"-level", "-align", "-autorange", "-color=teal", "-json"};
    record.outputs = {{"scans/grains.003.1.TIF", OutputKind::picture}, {"scans/grains.003.2.TIF", OutputKind::picture},
                      {"scans/grains.003.1.gray16.png", OutputKind::gray16}};
    // The stored warning ends in a newline, which the JSON text must drop.
    record.warnings = {"WARNING: Couldn't find z-scale for image 3 in file: scans/grains.003. Heights written in raw 16-bit units.\n"};
    record.seconds = 0.0125;
    return record;
}

// Reads a JSON Lines file, one document per line. A line that does not parse throws out of the
// test.
std::vector<json> json_lines(const std::string& file) {
    std::vector<json> lines;
    std::istringstream in(read_file(file));
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
}

// An input line with its time left out: the only thing two runs of the
// same inputs may differ in.
json without_seconds(json line) {
    // Drops the per-input timing so two runs can be compared. erase on a key that is absent leaves
    // the object as it was.
    line.erase("seconds");
    return line;
}

}  // namespace

// Writes the hand-built record and a bare skipped one, then reads them back. The checks: the file
// text equals record_json with a trailing newline, facts are numbers with units, Latin-1 comes out
// as UTF-8, unknown values are null, and both files pass the scan-record schema.
TEST(ScanRecord, JsonHoldsTheFactsAsNumbersUnitsAndUtf8) {
    TempDir dir;
    const ScanRecord record = two_image_record();
    const std::string file = dir.file("grains.003.json");
    const WriteResult write = write_record(file, record);
    ASSERT_TRUE(write) << write.reason;
    const std::string text = read_file(file);
    // write_record must write exactly what record_json returns, so the string can be compared
    // without parsing it.
    EXPECT_EQ(text, record_json(record));
    EXPECT_EQ(text.back(), '\n');

    const json out = json::parse(text);
    // The record version is pinned to 2, so any change of layout shows up here as well as in the
    // schema check at the end.
    EXPECT_EQ(out["record_version"], 2);
    EXPECT_EQ(out["program"]["name"], "Dozaru");
    EXPECT_EQ(out["program"]["version"], DOZARU_VERSION);
    EXPECT_EQ(out["input"], json::parse(R"({"path": "/data/scans/grains.003", "size": 204800,
        "modified": "2024-12-16T09:20:00Z",
        "sha256": "114a0ca9c55c3a02ce97dd78dc52608821f091a073ffa5c377b55aa1cdfc6f35"})"));
    const json& header = out["header"];
    EXPECT_EQ(header["dialect"], "file list");
    EXPECT_EQ(header["version"], "0x09000000");
    EXPECT_EQ(header["date"], json::parse(R"({"text": "07:17:13 PM Tue Apr 08 2008", "iso": "2008-04-08T19:17:13"})"));
    EXPECT_EQ(header["description"], "Model C3, phase kit");
    EXPECT_EQ(header["microscope"], "Model C");
    EXPECT_EQ(header["operating_mode"], "Image");
    EXPECT_EQ(header["microscope_mode"], "Tapping");
    EXPECT_EQ(header["scan_angle"], json::parse(R"({"value": 1.09956, "unit": "rad"})"));
    // The original text is kept beside the parsed numbers. "~m" scales by 1000 into nm, so 2
    // becomes 2000.0.
    EXPECT_EQ(header["scan_size"], json::parse(R"({"text": "2 2 ~m", "x": 2000.0, "y": 2000.0, "unit": "nm"})"));
    EXPECT_EQ(header["samples_per_line"], 256);
    EXPECT_EQ(header["lines"], 192);
    EXPECT_EQ(header["setpoint"], json::parse(R"({"value": 0.25, "unit": "V"})"));
    EXPECT_EQ(header["scan_rate"], json::parse(R"({"value": 0.5, "unit": "Hz"})"));
    EXPECT_EQ(header["note"], "grains at 25 \xC2\xB0" "C, \xC2\xB5m steps");

    ASSERT_EQ(out["images"].size(), 2u);
    const json& height = out["images"][0];
    EXPECT_EQ(height["index"], 1);
    EXPECT_EQ(height["channel"], "Height");
    EXPECT_EQ(height["unit"], "nm");
    EXPECT_EQ(height["scan_line"], "Main");
    EXPECT_EQ(height["line_direction"], "Retrace");
    // The height image never set bytes_per_sample, yet the JSON holds 2, so 2 is what an
    // ImageRecord starts with.
    EXPECT_EQ(height["bytes_per_sample"], 2);
    EXPECT_EQ(height["z_scale"], json::parse(R"({"value": 82.4354, "unit": "nm"})"));
    EXPECT_EQ(height["pixel_size"]["x"], 7.8125);
    EXPECT_DOUBLE_EQ(height["pixel_size"]["y"].get<double>(), 10.416666666666666);
    EXPECT_EQ(height["corrections"], json::parse(R"([{"step": "level", "method": "plane"},
        {"step": "align", "method": "median"}, {"step": "mask", "k": 1.0}, {"step": "autorange", "percent": 0.5}])"));
    EXPECT_EQ(height["color_scale"], json::parse(R"({"low": -12.5, "high": 30.25, "unit": "nm"})"));
    // A value that is not a number is not written as one.
    const json& amplitude = out["images"][1];
    EXPECT_EQ(amplitude["bytes_per_sample"], 4);
    // The amplitude image never set a line direction or pixel size, and both must be written as
    // null rather than "" or zeros.
    EXPECT_TRUE(amplitude["line_direction"].is_null());
    EXPECT_TRUE(amplitude["pixel_size"].is_null());
    EXPECT_TRUE(amplitude["color_scale"]["low"].is_null());
    EXPECT_TRUE(amplitude["color_scale"]["high"].is_null());

    EXPECT_EQ(out["settings"], json::parse(R"(["-level", "-align", "-autorange", "-color=teal", "-json"])"));
    EXPECT_EQ(out["outputs"][2], json::parse(R"({"name": "scans/grains.003.1.gray16.png", "kind": "gray16"})"));
    // The stored text's trailing newline is gone in the JSON.
    EXPECT_EQ(out["warnings"][0], "WARNING: Couldn't find z-scale for image 3 in file: scans/grains.003. Heights "
                                  "written in raw 16-bit units.");
    // No failure was set, so the field is null; a converted input has no failure.
    EXPECT_TRUE(out["failure"].is_null());
    EXPECT_EQ(out["seconds"], 0.0125);

    // A skipped input: nothing known but its name and why.
    ScanRecord skipped;
    // input_record of a file that does not exist: only its path is known. Size, modified time and
    // digest must all be written as null.
    skipped.input = input_record(dir.file("missing.001"));
    skipped.header.scan_size = scan_size_record("");
    skipped.failure = "WARNING: Bad file name: missing.001: No such file or directory\n";
    // A date text that cannot be parsed keeps its text, with iso set to null.
    skipped.header.date = "sometime in spring";  // written, but no date
    const std::string skipped_file = dir.file("missing.001.json");
    ASSERT_TRUE(write_record(skipped_file, skipped));
    const json bare = json::parse(read_file(skipped_file));
    EXPECT_TRUE(bare["input"]["size"].is_null());
    EXPECT_TRUE(bare["input"]["modified"].is_null());
    EXPECT_TRUE(bare["header"]["scan_size"]["x"].is_null());
    EXPECT_EQ(bare["header"]["date"], json::parse(R"({"text": "sometime in spring", "iso": null})"));
    EXPECT_TRUE(bare["input"]["sha256"].is_null());
    for (const char* fact : {"version", "description", "microscope", "operating_mode", "microscope_mode",
                             "scan_angle"})
        EXPECT_TRUE(bare["header"][fact].is_null()) << fact;
    EXPECT_EQ(bare["failure"], "WARNING: Bad file name: missing.001: No such file or directory");

    // Both the full record and the bare one must pass the schema.
    EXPECT_TRUE(valid_against("scan-record.schema.json", {file, skipped_file}));
}

// A record appears whole or not at all. A failed write reports the system's error text as its
// reason. No temporary file (names carrying ".part-") may be left behind. A longer earlier file
// must be fully replaced.
TEST(ScanRecord, WrittenWholeOrNotAtAll) {
    TempDir dir;
    const WriteResult missing_folder = write_record(dir.file("no/such/folder.json"), two_image_record());
    EXPECT_FALSE(missing_folder);
    // The reason is the bare system text for a missing folder, with no prefix.
    EXPECT_EQ(missing_folder.reason, "No such file or directory");

    // A folder where the record belongs: refused, and no temporary is left.
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("taken.json")));
    // A directory in the record's place must be refused, not entered or removed.
    const WriteResult taken = write_record(dir.file("taken.json"), two_image_record());
    EXPECT_FALSE(taken);
    EXPECT_FALSE(taken.reason.empty());

    const std::string file = dir.file("a.001.json");
    // The earlier file is over 5000 bytes. If the new, shorter text were written over it in place,
    // the trailing spaces would remain and the equality below would fail.
    ASSERT_TRUE(fixtures::write_bytes(file, "an earlier, longer record than the new one will be" + std::string(5000, ' ')));
    ASSERT_TRUE(write_record(file, two_image_record()));
    EXPECT_EQ(read_file(file), record_json(two_image_record()));
    // None of the three writes may leave a ".part-" file in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
}

// Checks the helpers that turn header texts and file-system facts into record fields: channel
// names, scan sizes, UTC times, input facts and warning lines.
TEST(ScanRecord, FactsFromHeaderTextsAndTheFileSystem) {
    struct ChannelCase {
        std::string rest, channel;
    };
    // A quoted name wins over a bracketed one and is trimmed of spaces and a trailing CR. A
    // bracketed name alone, or bare text, is used trimmed. An empty text gives an empty name.
    for (const ChannelCase& c : std::vector<ChannelCase>{{"S [Height] \"Height\"", "Height"},
                                                         {"S [Phase] \"Phase\"\r", "Phase"},
                                                         {"S [ZSensor] \" Height Sensor \"", "Height Sensor"},
                                                         {"S [Amplitude]", "Amplitude"},
                                                         {"  Deflection \r", "Deflection"},
                                                         {"", ""}})
        EXPECT_EQ(channel_name(c.rest), c.channel) << c.rest;

    struct SizeCase {
        std::string text;
        std::optional<double> x, y;
    };
    // Sizes come out in nm: "~m" and "um" scale by 1000, "nm" by 1, and a single number means a
    // square scan. An unknown unit or empty text gives neither x nor y.
    for (const SizeCase& c : std::vector<SizeCase>{{"2 2 ~m", 2000.0, 2000.0},
                                                   {"5000 nm\r", 5000.0, 5000.0},
                                                   {"10.0 5.0 um", 10000.0, 5000.0},
                                                   {"12 furlongs", std::nullopt, std::nullopt},
                                                   {"", std::nullopt, std::nullopt}}) {
        const ScanSizeRecord size = scan_size_record(c.text);
        EXPECT_EQ(size.x, c.x) << c.text;
        EXPECT_EQ(size.y, c.y) << c.text;
        // The stored text never keeps the CR that ends a CRLF header line.
        EXPECT_EQ(size.text.find('\r'), std::string::npos);
    }

    // Seconds since the Unix epoch are formatted as ISO 8601 UTC with a trailing Z. The second
    // value is the same instant as the hand-built record's modified text.
    EXPECT_EQ(utc_time_text(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(utc_time_text(1734340800), "2024-12-16T09:20:00Z");
    TempDir dir;
    const std::string file = dir.file("a.001");
    ASSERT_TRUE(fixtures::write_bytes(file, "12345"));
    // Sets the file's modification time through file_clock::from_sys, so input_record must render
    // exactly that second.
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::from_sys(
                                               std::chrono::sys_seconds(std::chrono::seconds(1734340800))));
    const InputRecord input = input_record(file);
    EXPECT_EQ(input.path, file);
    EXPECT_EQ(input.size, 5);
    EXPECT_EQ(input.modified, "2024-12-16T09:20:00Z");
    // A missing file has size -1, which the JSON writer turns into null, as with the skipped
    // record above.
    EXPECT_EQ(input_record(dir.file("missing")).size, -1);

    // A record is read away from where the run started: its input is named from the root.
    const std::string here = fs::current_path().string();
    // When the working folder is the root, prefixing it would give "//a.001", so the expected
    // prefix is empty there.
    const std::string from_here = here == "/" ? "" : here;
    struct PathCase {
        std::string given, absolute;
    };
    // input_record makes relative paths absolute from the working folder and drops "." parts and
    // doubled slashes. It keeps ".." as written: "../up/a.001" becomes the working folder plus
    // "/../up/a.001". An absolute "/" stays "/".
    for (const PathCase& c : std::vector<PathCase>{{"a.001", from_here + "/a.001"},
                                                   {"./scans/./a.001", from_here + "/scans/a.001"},
                                                   {"scans//day 2/a.001", from_here + "/scans/day 2/a.001"},
                                                   {"../up/a.001", from_here + "/../up/a.001"},
                                                   {"/data//./a.001", "/data/a.001"},
                                                   {"/", "/"}})
        EXPECT_EQ(input_record(c.given).path, c.absolute) << c.given;

    // Builds the line the user sees: "WARNING: ", the failure's words and the file name, then
    // either the system reason after a colon or a fixed tail such as ". Skipping.". The fourth
    // field is 0 in both cases.
    EXPECT_EQ(warning_words({Failure::tiff_not_written, "a.001.TIF", "No space left on device", 0}),
              "WARNING: Couldn't write TIFF file: a.001.TIF: No space left on device");
    EXPECT_EQ(warning_words({Failure::no_image_size, "b.001", {}, 0}),
              "WARNING: Couldn't find image size in file: b.001. Skipping.");
}

// Each add writes one JSON line, and finish appends the totals line. The test checks outcome
// names, UTF-8 names, the totals, the schema, and that opening a directory is refused.
TEST(RunSummary, ALineForEachInputThenTheTotals) {
    TempDir dir;
    const std::string file = dir.file("summary.jsonl");
    RunSummary summary;
    std::string reason;
    ASSERT_TRUE(summary.open(file, reason)) << reason;
    ASSERT_TRUE(summary.add({"a.001", SummaryOutcome::converted, {}, {{"a.001.TIF", OutputKind::picture},
                             {"a.001.json", OutputKind::record}}, 0.25}));
    // summary_outcome maps FileOutcome::skipped to "skipped", and write_failed to "failed" just
    // below.
    ASSERT_TRUE(summary.add({"b.001", summary_outcome(FileOutcome::skipped),
                             "WARNING: Couldn't find image size in file: b.001. Skipping.\n", {}, 0.001}));
    // The name has a Latin-1 byte, which must be written as UTF-8.
    ASSERT_TRUE(summary.add({"c\xB5.001", summary_outcome(FileOutcome::write_failed),
                             "WARNING: Couldn't write TIFF file: c.001.TIF: No space left on device", {}, 0.5}));
    ASSERT_TRUE(summary.add({"d.001", SummaryOutcome::up_to_date, {}, {}, 0.0}));
    // finish appends the totals; if it fails, reason() says why.
    ASSERT_TRUE(summary.finish()) << summary.reason();

    const std::vector<json> lines = json_lines(file);
    // Four input lines and one totals line.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], json::parse(R"({"name": "a.001", "outcome": "converted", "reason": null,
        "outputs": [{"name": "a.001.TIF", "kind": "picture"}, {"name": "a.001.json", "kind": "record"}],
        "seconds": 0.25})"));
    EXPECT_EQ(lines[1]["outcome"], "skipped");
    EXPECT_EQ(lines[1]["reason"], "WARNING: Couldn't find image size in file: b.001. Skipping.");
    EXPECT_EQ(lines[2]["name"], "c\xC2\xB5.001");
    EXPECT_EQ(lines[2]["outcome"], "failed");
    EXPECT_EQ(lines[3]["outcome"], "up to date");
    const json& totals = lines[4]["totals"];
    // Each outcome counts once. "outputs" counts output entries across all lines: here 2, both
    // from a.001.
    EXPECT_EQ(totals["inputs"], 4);
    EXPECT_EQ(totals["converted"], 1);
    EXPECT_EQ(totals["up to date"], 1);
    EXPECT_EQ(totals["skipped"], 1);
    EXPECT_EQ(totals["failed"], 1);
    EXPECT_EQ(totals["outputs"], 2);
    EXPECT_GE(totals["seconds"].get<double>(), 0.0);
    EXPECT_TRUE(valid_against("run-summary.schema.json", {file}));

    // Opening a directory as the summary file fails with the system text "Is a directory".
    RunSummary folder;
    EXPECT_FALSE(folder.open(dir.path().string(), reason));
    EXPECT_EQ(reason, "Is a directory");
}

// Shards of a batch, each with a summary of its own, concatenated: the same
// input lines in the same order as one run over the whole batch, and totals
// lines whose sums are that run's totals. Runs that name one file append to
// it, which gives the same lines.
TEST(RunSummary, ShardsConcatenatedHoldOneRunsLines) {
    // Five inputs of every outcome, with 4 outputs in all. They are written as one run, as two
    // shards in separate files, and as two runs appending to one file.
    TempDir dir;
    const std::vector<SummaryLine> batch = {
        {"a.001", SummaryOutcome::converted, {}, {{"a.001.TIF", OutputKind::picture}}, 0.1},
        {"b.001", SummaryOutcome::skipped, "WARNING: Bad file name: b.001", {}, 0.0},
        {"c.002", SummaryOutcome::converted, {}, {{"c.002.1.TIF", OutputKind::picture}, {"c.002.2.TIF", OutputKind::picture}}, 0.2},
        {"d.003", SummaryOutcome::failed, "WARNING: Couldn't write TIFF file: d.003.TIF", {}, 0.3},
        {"e.001", SummaryOutcome::converted, {}, {{"e.001.TIF", OutputKind::picture}}, 0.4},
    };
    const auto run = [&](const std::string& file, std::size_t first, std::size_t end) {
        RunSummary summary;
        std::string reason;
        ASSERT_TRUE(summary.open(file, reason)) << reason;
        for (std::size_t i = first; i < end; ++i) {
            SummaryLine line = batch[i];
            // Multiplies the seconds so they differ from run to run. The comparison drops
            // per-input seconds and never sums the totals' seconds.
            line.seconds *= 3.0;  // another run takes another time
            ASSERT_TRUE(summary.add(line));
        }
        ASSERT_TRUE(summary.finish());
    };
    run(dir.file("whole.jsonl"), 0, 5);
    run(dir.file("shard-1.jsonl"), 0, 2);
    run(dir.file("shard-2.jsonl"), 2, 5);
    run(dir.file("shared.jsonl"), 0, 2);
    run(dir.file("shared.jsonl"), 2, 5);
    ASSERT_TRUE(fixtures::write_bytes(dir.file("merged.jsonl"),
                                      read_file(dir.file("shard-1.jsonl")) + read_file(dir.file("shard-2.jsonl"))));

    // Collects input lines without their seconds, and sums each count key over every totals line.
    // For example, shard totals of 2 and 3 inputs add up to 5.
    const auto inputs_and_totals = [](const std::string& file) {
        std::vector<json> inputs;
        json totals = {{"inputs", 0}, {"converted", 0}, {"up to date", 0}, {"skipped", 0}, {"failed", 0}, {"outputs", 0}};
        for (const json& line : json_lines(file)) {
            if (!line.contains("totals")) {
                inputs.push_back(without_seconds(line));
                continue;
            }
            for (auto& [key, value] : totals.items()) value = value.get<int>() + line["totals"][key].get<int>();
        }
        return std::make_pair(inputs, totals);
    };
    const auto whole = inputs_and_totals(dir.file("whole.jsonl"));
    EXPECT_EQ(whole.first.size(), 5u);
    EXPECT_EQ(whole.second["outputs"], 4);
    // The concatenated shards must give the same input lines in the same order, and the same
    // summed totals, as the whole run.
    EXPECT_EQ(inputs_and_totals(dir.file("merged.jsonl")), whole);
    // Opening an existing summary appends to it, so two runs into shared.jsonl must equal the
    // merged shards.
    EXPECT_EQ(inputs_and_totals(dir.file("shared.jsonl")), whole);
    EXPECT_TRUE(valid_against("run-summary.schema.json", {dir.file("merged.jsonl"), dir.file("shared.jsonl")}));
}

// Each add is on disk before the next one starts. A process killed mid-run therefore leaves every
// finished input's line, and the file without totals still passes the schema.
TEST(RunSummary, AnInterruptedRunLeavesTheFinishedInputsLineByLine) {
    TempDir dir;
    const std::string file = dir.file("summary.jsonl");
    // The child process is the one killed, so the test process survives. Inside the child, _exit
    // avoids gtest's exit handlers.
    const pid_t child = fork();
    if (child == 0) {
        RunSummary summary;
        std::string reason;
        if (!summary.open(file, reason)) _exit(1);
        for (const char* name : {"a.001", "b.001", "c.001"})
            if (!summary.add({name, SummaryOutcome::converted, {}, {{std::string(name) + ".TIF", OutputKind::picture}}, 0.1}))
                _exit(1);
        // Killed before its last input and the totals, as a run by the user.
        kill(getpid(), SIGKILL);
        _exit(2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Only death by SIGKILL counts. Exit code 1 means open or add failed, and 2 means the kill did
    // not take effect.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const std::vector<json> lines = json_lines(file);
    // Three input lines and no totals: nothing written was lost when the process died.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2]["name"], "c.001");
    EXPECT_TRUE(valid_against("run-summary.schema.json", {file}));
}

// Four threads each add 100 lines to one summary at once. Every line must parse whole, and the
// totals must count all 400.
TEST(RunSummary, LinesFromSeveralThreadsStayWhole) {
    TempDir dir;
    const std::string file = dir.file("summary.jsonl");
    RunSummary summary;
    std::string reason;
    ASSERT_TRUE(summary.open(file, reason));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&summary, t] {
            for (int i = 0; i < 100; ++i)
                summary.add({"thread-" + std::to_string(t) + "-" + std::string(i * 7, 'x'), SummaryOutcome::converted,
                             {}, {{"out", OutputKind::picture}}, 0.0});
        });
    for (std::thread& thread : threads) thread.join();
    ASSERT_TRUE(summary.finish());
    const std::vector<json> lines = json_lines(file);
    // 400 input lines plus the totals line.
    ASSERT_EQ(lines.size(), 401u);
    EXPECT_EQ(lines.back()["totals"]["inputs"], 400);
    EXPECT_EQ(lines.back()["totals"]["outputs"], 400);
}

// Each input's record, for the examples, the real recordings, a synthetic
// two-channel file and a file that is no scan: valid against the schema,
// its facts those the engine reports in the info panel, its outputs the
// files that are there.
TEST(ScanRecordRun, EveryInputsRecordHoldsWhatTheRunReported) {
    // Converts every example, any real recordings, a synthetic two-channel file and a non-scan.
    // Each record must match the run's ScanInfo and list exactly the files written, and every
    // record must pass the schema. A second -update run must leave the records alone.
    TempDir dir;
    std::vector<std::string> inputs;
    // Named one by one: the README's first command may have written into the folder.
    for (const char* name : {"single-512.001", "double-256-crlf.002", "recording-256x192.003"})
        inputs.push_back(std::string(DOZARU_EXAMPLES) + "/" + name);
    // Real recordings join only when present; otherwise a note goes to stderr and the test runs on
    // the rest.
    if (real_scans_present())
        for (const std::string& name : real_scan_names()) inputs.push_back(real_scans_dir() + "/" + name);
    else
        std::cerr << real_scans_absent_message() << "\n";
    // Inputs are copied into the temporary folder, so their records and pictures are written there
    // and not beside the originals.
    std::vector<std::string> copies;
    for (const std::string& input : inputs) {
        copies.push_back(dir.file(fs::path(input).filename().string()));
        fs::copy_file(input, copies.back());
    }
    copies.push_back(dir.file("channels.004"));
    ASSERT_TRUE(fixtures::write_bytes(copies.back(), fixtures::height_and_phase_scan().bytes()));
    const std::string junk = dir.file("notes.001");
    ASSERT_TRUE(fixtures::write_bytes(junk, "not a scan at all\n"));

    // The same words for every input. record["settings"] must equal them exactly, without the
    // program name or the path.
    const std::vector<std::string> words = {"-level", "-autorange=1", "-gray16", "-json"};
    std::vector<std::string> records;
    for (const std::string& path : copies) {
        SCOPED_TRACE(path);
        std::vector<std::string> argv = {"dozaru.exe"};
        argv.insert(argv.end(), words.begin(), words.end());
        argv.push_back(path);
        ScanInfo info;
        EngineState state;
        CapturingReporter reporter;
        run_conversion(OptionList{argv}, info, reporter, state);
        // output_name gives the path of the record this input's run wrote.
        records.push_back(output_name(path, OutputKind::record, 0));
        const json record = json::parse(read_file(records.back()));

        EXPECT_EQ(record["program"]["name"], "Dozaru");
        EXPECT_EQ(record["input"]["path"], path);
        EXPECT_EQ(record["input"]["size"], fs::file_size(path));
        EXPECT_EQ(record["input"]["sha256"], sha256_hex(read_file(path)));
        EXPECT_EQ(record["settings"], json(words));
        EXPECT_TRUE(record["failure"].is_null()) << record["failure"];
        EXPECT_EQ(record["warnings"].size(), 0u) << record["warnings"];
        const json& header = record["header"];
        // The scan-size text is the header's, trimmed. The note is trimmed and converted from
        // 8-bit to UTF-8, and a null note counts as empty.
        EXPECT_EQ(header["scan_size"]["text"], std::string(trimmed(info.scan_size)));
        EXPECT_EQ(header["note"].is_null() ? "" : header["note"].get<std::string>(), utf8_from_8bit(trimmed(info.note)));
        EXPECT_EQ(header["samples_per_line"], info.samples_per_line);
        if (info.number_of_lines > 0) { EXPECT_EQ(header["lines"], info.number_of_lines); }
        if (info.has_setpoint) { EXPECT_EQ(header["setpoint"]["value"], info.setpoint); }
        if (info.scan_rate != 0.0) { EXPECT_EQ(header["scan_rate"]["value"], info.scan_rate); }
        // A header that listed images (image_count > 0) is the "file list" dialect; any other
        // header is "old".
        EXPECT_EQ(header["dialect"], info.image_count > 0 ? "file list" : "old");

        const json& images = record["images"];
        // An old-dialect file has one image, or two when double_image is 1.
        EXPECT_EQ(images.size(), info.image_count > 0 ? info.image_count : 1 + info.double_image);
        // Starts true when the header has no z scale. Otherwise some image's z_scale must match
        // info.z_scale within a relative 1e-9.
        bool z_scale_seen = !info.has_z_scale;
        std::vector<std::string> outputs;
        for (const json& image : images) {
            // The level applies to heights (nm here); the others are read as recorded.
            if (image["unit"] == "nm")
                EXPECT_EQ(image["corrections"], json::parse(R"([{"step": "level", "method": "plane"},
                                                                 {"step": "autorange", "percent": 1}])"));
            else
                EXPECT_EQ(image["corrections"], json::parse(R"([{"step": "autorange", "percent": 1}])"));
            EXPECT_LT(image["color_scale"]["low"].get<double>(), image["color_scale"]["high"].get<double>());
            if (!image["z_scale"].is_null() && std::abs(image["z_scale"]["value"].get<double>() - info.z_scale) <=
                                                   1e-9 * std::abs(info.z_scale))
                z_scale_seen = true;
        }
        // One side-by-side TIF per input, whatever the image count. Each image then adds a gray16
        // PNG, numbered ".1", ".2" and so on only when there are several.
        outputs.push_back(path + ".TIF");  // several images side by side in one picture
        EXPECT_TRUE(z_scale_seen) << "Z scale " << info.z_scale;
        for (const json& image : images) {
            const std::string suffix = images.size() > 1 ? "." + std::to_string(image["index"].get<int>()) : "";
            outputs.push_back(path + suffix + ".gray16.png");
        }
        std::vector<std::string> listed;
        for (const json& output : record["outputs"]) {
            listed.push_back(output["name"]);
            EXPECT_TRUE(fs::exists(output["name"].get<std::string>())) << output;
        }
        // Both lists are sorted, so the record's output order does not matter, only which files
        // are listed.
        std::sort(listed.begin(), listed.end());
        std::sort(outputs.begin(), outputs.end());
        EXPECT_EQ(listed, outputs);
    }

    // The synthetic file: channels by name, the phase's four bytes and unit.
    const json channels = json::parse(read_file(output_name(dir.file("channels.004"), OutputKind::record, 0)));
    EXPECT_EQ(channels["header"]["version"], "0x09000000");
    EXPECT_EQ(channels["images"][0]["channel"], "Height");
    EXPECT_EQ(channels["images"][0]["unit"], "nm");
    EXPECT_EQ(channels["images"][1]["channel"], "Phase");
    // The phase image's samples are four bytes wide and its unit is V.
    EXPECT_EQ(channels["images"][1]["bytes_per_sample"], 4);
    EXPECT_EQ(channels["images"][1]["unit"], "V");

    // A file that is no scan: its record says why, in the words the user saw.
    ScanInfo info;
    EngineState state;
    CapturingReporter reporter;
    // One run with two inputs. The non-scan gets a record that says why it failed; the missing
    // file gets no record.
    run_conversion(OptionList{{"dozaru.exe", "-json", junk, dir.file("missing.001")}}, info, reporter, state);
    records.push_back(output_name(junk, OutputKind::record, 0));
    const json refused = json::parse(read_file(records.back()));
    ASSERT_TRUE(refused["failure"].is_string());
    // The failure must appear in the run's log word for word.
    EXPECT_NE(reporter.log.find(refused["failure"].get<std::string>()), std::string::npos) << reporter.log;
    EXPECT_EQ(refused["outputs"].size(), 0u);
    EXPECT_FALSE(fs::exists(output_name(dir.file("missing.001"), OutputKind::record, 0))) << "no record beside a file that is not there";

    EXPECT_TRUE(valid_against("scan-record.schema.json", records));

    // A second run with -update finds every record in place and rewrites none.
    const std::string before = read_file(output_name(copies.front(), OutputKind::record, 0));
    CapturingReporter again;
    run_conversion(OptionList{{"dozaru.exe", "-update", "-level", "-autorange=1", "-gray16", "-json", copies.front()}},
                   info, again, state);
    EXPECT_NE(again.printed.find(copies.front() + ": up to date"), std::string::npos) << again.printed;
    EXPECT_EQ(read_file(output_name(copies.front(), OutputKind::record, 0)), before);
    fs::remove(output_name(copies.front(), OutputKind::record, 0));
    run_conversion(OptionList{{"dozaru.exe", "-update", "-level", "-autorange=1", "-gray16", "-json", copies.front()}},
                   info, again, state);
    EXPECT_TRUE(fs::exists(output_name(copies.front(), OutputKind::record, 0))) << again.printed;
}

// A file refused for what its header says or lacks: its record still tells
// which dialect and version that header is, and what else it gave.
// An auto range whose two percentiles fall on one value (a flat image, or
// nearly half of the values clipped at each end) scales around that value,
// never 0 .. 0; the picture stays the middle colour.
TEST(ScanRecordRun, AnAutoRangeOnOneValueScalesAroundIt) {
    // Writes a 2 x 2 scan per case. The JSON colour range must bracket sample (0, 0) as written in
    // the heights TIFF, with a fixed width. Every picture pixel must have the middle grey.
    TempDir dir;
    struct Case {
        const char* range;
        std::vector<std::int16_t> samples;  // the top row last; (0, 0) is 1000
    };
    // The first case is flat at 1000. The second clips 49.9% at each end of four samples, so both
    // percentiles fall on 1000 despite the single 1100.
    const Case cases[] = {{"-autorange", {1000, 1000, 1000, 1000}}, {"-autorange=49.9", {1000, 1100, 1000, 1000}}};
    for (const auto& [range, samples] : cases) {
        SCOPED_TRACE(range);
        fixtures::ScanFile flat = tiny_scan();
        // Replaces only the first image's samples of the tiny scan; its four samples match the 2 x
        // 2 loop below.
        flat.images[0] = samples;
        const std::string path = dir.file("flat.001");
        ASSERT_TRUE(fixtures::write_bytes(path, flat.bytes()));
        CapturingReporter reporter;
        ScanInfo info;
        EngineState state;
        run_conversion(OptionList{{"dozaru.exe", range, "-json", "-heights", path}}, info, reporter, state);
        const json record = json::parse(read_file(path + ".json"));
        const json& scale = record["images"][0]["color_scale"];
        // The heights file holds sample (0, 0) in physical units, and the colour range must lie
        // strictly around it.
        const double value = read_tiff(path + ".heights.TIF").value_at(0, 0);
        EXPECT_LT(scale["low"].get<double>(), value);
        EXPECT_GT(scale["high"].get<double>(), value);
        // The range's width must be 2/65536 in the image's units; the message calls this one step.
        EXPECT_NEAR(scale["high"].get<double>() - scale["low"].get<double>(), 2.0 / 65536.0, 1e-12) << "one step";
        const TiffImage picture = read_tiff(path + ".TIF");
        // Each pixel's red must equal default_grey(0), whatever the flat value is.
        for (std::uint32_t y = 0; y < 2; ++y)
            for (std::uint32_t x = 0; x < 2; ++x) EXPECT_EQ(picture.at(x, y)[0], default_grey(0)) << x << "," << y;
    }
}

// Three refused files, each with a record still written. The records must keep the dialect,
// version, date and samples per line the header gave (null where it gave none), list no images,
// name the failure, and pass the schema.
TEST(ScanRecordRun, ARefusedFilesRecordTellsWhatItsHeaderShows) {
    TempDir dir;
    // A newer-dialect file whose first line names a force list, with one image. It is read as
    // "file list" but refused as force curves.
    fixtures::NewerDialectScan force;
    force.first_line = "\\*Force file list";
    force.images = {fixtures::height_and_phase_scan().images.front()};
    struct Case {
        const char* name;
        std::string bytes;
        const char* dialect;
        json version, date, samples_per_line;
        const char* failure;
    };
    // The first case has a header with version, date and data length but no image size. The last
    // is plain text whose only key is a Date. A nullptr in a case means that field must be null.
    const Case cases[] = {
        {"header-only.001",
         "\\*File list\r\n\\Version: 0x05150107\r\n\\Date: 07:17:13 PM Tue Apr 08 2008\r\n"
         "\\Data length: 40960\r\n\\*File list end\r\n",
         "file list", "0x05150107", json::parse(R"({"text": "07:17:13 PM Tue Apr 08 2008", "iso": "2008-04-08T19:17:13"})"),
         nullptr, "Couldn't find image size"},
        {"force.001", force.bytes(), "file list", "0x09000000", nullptr, nullptr, "No image in file (force curves)"},
        {"notes.001", "\\Date: today\nnothing else\n", "old", nullptr, json::parse(R"({"text": "today", "iso": null})"),
         nullptr, "Not a scan file"},
    };
    std::vector<std::string> records;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(fixtures::write_bytes(path, c.bytes));
        ScanInfo info;
        EngineState state;
        CapturingReporter reporter;
        run_conversion(OptionList{{"dozaru.exe", "-json", path}}, info, reporter, state);
        records.push_back(output_name(path, OutputKind::record, 0));
        const json record = json::parse(read_file(records.back()));
        EXPECT_EQ(record["input"]["path"], path);
        EXPECT_EQ(record["input"]["sha256"], sha256_hex(c.bytes));
        EXPECT_EQ(record["header"]["dialect"], c.dialect);
        EXPECT_EQ(record["header"]["version"], c.version);
        EXPECT_EQ(record["header"]["date"], c.date);
        EXPECT_EQ(record["header"]["samples_per_line"], c.samples_per_line);
        // A refused file lists no images, even when its header described one.
        EXPECT_TRUE(record["images"].empty());
        EXPECT_NE(record["failure"].get<std::string>().find(c.failure), std::string::npos) << record["failure"];
    }
    EXPECT_TRUE(valid_against("scan-record.schema.json", records));
}

// A run's summary over a folder with every kind of entry, in word order,
// with the outputs and reasons the run reported; shards of the same run
// hold its lines between them.
TEST(RunSummaryRun, EveryInputsOutcomeInWordOrder) {
    // A folder holding a subfolder, a synthetic scan, an example scan and a refused file is read
    // alongside a missing path. The run's summary must show each outcome in word order, with the
    // warnings the user saw. Appending runs, shards and a summary that cannot be written are
    // checked after.
    TempDir dir;
    const std::string folder = dir.file("day");
    fs::create_directory(folder);
    fs::create_directory(folder + "/sub");
    ASSERT_TRUE(fixtures::write_bytes(folder + "/a.004", fixtures::height_and_phase_scan().bytes()));
    fs::copy_file(std::string(DOZARU_EXAMPLES) + "/single-512.001", folder + "/b.001");
    // Header keys, but no image: refused even in a folder (one without a
    // single key would be passed over).
    ASSERT_TRUE(fixtures::write_bytes(folder + "/c.001", "\\Scan size: 5 um\nnot a scan\n"));
    const std::string missing = dir.file("missing.001");
    // Each call gets its own info, state and reporter, and returns the reporter for its log,
    // warnings and outcomes.
    const auto run = [&](std::vector<std::string> words) {
        words.insert(words.begin(), "dozaru.exe");
        ScanInfo info;
        EngineState state;
        CapturingReporter reporter;
        run_conversion(OptionList{words}, info, reporter, state);
        return reporter;
    };
    const std::string summary = dir.file("run.jsonl");
    // -jobs=2 converts in parallel, yet the lines must follow the word order: the folder's files,
    // then the missing path.
    const CapturingReporter first = run({"-jobs=2", "-json", "-summary=" + summary, folder, missing});
    std::vector<json> lines = json_lines(summary);
    ASSERT_EQ(lines.size(), 5u) << first.log;
    // The subfolder is passed over.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {folder + "/a.004", "converted"}, {folder + "/b.001", "converted"}, {folder + "/c.001", "skipped"},
        {missing, "skipped"}};
    // Each line that is not converted must carry a reason equal to warning_words of one of the
    // run's warnings.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lines[i]["name"], expected[i].first);
        EXPECT_EQ(lines[i]["outcome"], expected[i].second) << lines[i];
        const bool failed = expected[i].second != "converted";
        EXPECT_EQ(lines[i]["reason"].is_string(), failed) << lines[i];
        if (failed) {
            // The warning the user saw, with the system's reason after it.
            const std::string reason = lines[i]["reason"];
            EXPECT_TRUE(std::any_of(first.warnings.begin(), first.warnings.end(),
                                    [&](const FileWarning& warning) { return warning_words(warning) == reason; }))
                << reason;
        }
    }
    // a.004's outputs are its TIF then its JSON record, in that order.
    EXPECT_EQ(lines[0]["outputs"], json::parse("[{\"name\": \"" + folder + "/a.004.TIF\", \"kind\": \"picture\"}, "
                                               "{\"name\": \"" + folder + "/a.004.json\", \"kind\": \"record\"}]"));
    // The refused c.001 still lists its record as its one output.
    EXPECT_EQ(lines[2]["outputs"].size(), 1u) << "a refused file's record";
    EXPECT_EQ(lines[3]["outputs"].size(), 0u) << "nothing beside a file that is not there";
    // Outputs total 5: two each for a.004 and b.001 and one for c.001. The seconds are copied from
    // the line because they vary.
    EXPECT_EQ(lines[4]["totals"], json::parse(R"({"inputs": 4, "converted": 2, "up to date": 0, "skipped": 2,
        "failed": 0, "outputs": 5, "seconds": )" + lines[4]["totals"]["seconds"].dump() + "}"));

    // Runs append: the second's inputs up to date (the summary file, its
    // records and the folder are passed over when the folder is read).
    run({"-update", "-json", "-summary=" + summary, folder});
    // Appends three folder inputs and a totals line. The two scans come out up to date, and c.001
    // is refused again.
    lines = json_lines(summary);
    ASSERT_EQ(lines.size(), 5u + 4u);
    EXPECT_EQ(lines[5]["outcome"], "up to date");
    EXPECT_EQ(lines[6]["outcome"], "up to date");
    EXPECT_EQ(lines[8]["totals"]["up to date"], 2);

    // Two shards' summaries concatenated: the whole run's input lines.
    const auto input_lines = [](const std::vector<json>& all) {
        std::vector<json> inputs;
        for (const json& line : all)
            if (!line.contains("totals")) inputs.push_back(without_seconds(line));
        std::sort(inputs.begin(), inputs.end());
        return inputs;
    };
    // One whole run and the two halves of a two-shard run, each to its own summary, without -json.
    run({"-summary=" + dir.file("whole.jsonl"), folder, missing});
    run({"-shard=0/2", "-summary=" + dir.file("shard-0.jsonl"), folder, missing});
    run({"-shard=1/2", "-summary=" + dir.file("shard-1.jsonl"), folder, missing});
    std::vector<json> shards = json_lines(dir.file("shard-0.jsonl"));
    for (const json& line : json_lines(dir.file("shard-1.jsonl"))) shards.push_back(line);
    // Input lines are sorted before comparing, so the shards together must hold the whole run's
    // lines, whatever order they were joined in.
    EXPECT_EQ(input_lines(shards), input_lines(json_lines(dir.file("whole.jsonl"))));
    // Shard 0 gets two of the four inputs, plus its totals.
    EXPECT_EQ(json_lines(dir.file("shard-0.jsonl")).size(), 2u + 1u);

    EXPECT_TRUE(valid_against("run-summary.schema.json", {summary, dir.file("shard-0.jsonl"), dir.file("shard-1.jsonl")}));

    // A summary that cannot be written: said so, and the run goes on.
    const CapturingReporter refused = run({"-summary=" + dir.file("no/such/run.jsonl"), folder + "/b.001"});
    // A summary path whose folder does not exist gives a warning naming the file, and the
    // conversion still runs.
    EXPECT_NE(refused.log.find("WARNING: Couldn't write file: " + dir.file("no/such/run.jsonl")), std::string::npos)
        << refused.log;
    // The one input is still converted.
    ASSERT_EQ(refused.outcomes.size(), 1u);
    EXPECT_EQ(refused.outcomes[0].second, FileOutcome::converted);
}
