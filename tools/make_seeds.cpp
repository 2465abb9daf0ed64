// Writes the fuzz targets' seed inputs into <folder>/<target>/:
//   dozaru-make-seeds fuzz/corpus
// Headers are shaped like those of the instruments: CR LF lines, a long
// header padded after a Ctrl-Z byte, and the three "\Data length:" lines of a
// double image.
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "scan_builder.h"

using namespace dozaru::fixtures;

namespace {

// Builds a file whose declared header length matches its padding, with header_length 0 giving
// neither padding nor a real length, and seeds from 7 up so each image differs.
ScanFile instrument_like(int side, int images, std::size_t header_length, const std::string& line_end) {
    ScanFile scan;
    scan.header_lines = standard_header(header_length, side, images, 150.0);
    scan.line_end = line_end;
    scan.padded_header_length = header_length;
    for (int i = 0; i < images; ++i) scan.images.push_back(smooth_surface(side, static_cast<unsigned>(i + 7)));
    return scan;
}

std::vector<std::pair<std::string, std::string>> scan_file_seeds() {
    std::vector<std::pair<std::string, std::string>> seeds;
    seeds.emplace_back("double-crlf-ctrlz-8k", instrument_like(16, 2, 8192, "\r\n").bytes());
    seeds.emplace_back("single-lf-1k", instrument_like(8, 1, 1024, "\n").bytes());
    // With header length 0 the header declares "\Data length: 0" and the samples follow the header
    // text directly.
    seeds.emplace_back("double-lf-unpadded", instrument_like(4, 2, 0, "\n").bytes());

    ScanFile keys = instrument_like(8, 1, 2048, "\r\n");
    // Inserted at index 3, right after the header length line and before "\*Ciao scan list".
    keys.header_lines.insert(keys.header_lines.begin() + 3, "\\@2:Z scale: V [Sens. Zsens] (0.006713867 V/LSB) 2.5 V");
    keys.header_lines.push_back("\\Z scale height: 12.5");
    keys.header_lines.push_back("\\Note: " + std::string(1100, 'n'));
    // The key starts 1022 bytes into its line, after a run of other text.
    keys.header_lines.push_back(std::string(1022, 'x') + "\\Z scale: 3");
    seeds.emplace_back("keys-and-long-lines", keys.bytes());

    std::string short_file = instrument_like(16, 1, 1024, "\n").bytes();
    // The 16 x 16 image is 512 data bytes; cutting 100 leaves 412, fewer than the header declares.
    short_file.resize(short_file.size() - 100);
    seeds.emplace_back("cut-short", short_file);

    NewerDialectScan recording;
    recording.header_length = 2048;
    SectionImage height, rectangle, wide;
    height.samples_per_line = height.lines = 8;
    rectangle.samples_per_line = 6;
    rectangle.lines = 3;
    rectangle.bytes_per_sample = 4;  // labelled 2, as some recordings are
    rectangle.z_scale_line = "V [Sens. Phase] (0.002746582 \xBA/LSB) 66.26404 \xBA";
    wide.samples_per_line = 12;
    wide.lines = 2;
    wide.z_scale_line = "V [Sens. Amplitude] (0.0000381470 V/LSB) 0.8232117 V";
    // Each image gets a ramp k * 3001 - 20000; 4-byte images are also multiplied by 65536 so the
    // ramp reaches their upper bytes.
    for (SectionImage* image : {&height, &rectangle, &wide})
        for (int k = 0; k < image->samples_per_line * image->lines; ++k)
            image->samples.push_back(k * 3001 * (image->bytes_per_sample == 4 ? 65536 : 1) - 20000);
    recording.images = {height, rectangle, wide};
    seeds.emplace_back("newer-dialect-three-images", recording.bytes());
    // Each image's own scan size, in the forms instruments write.
    NewerDialectScan sized = recording;
    sized.images[0].scan_size = "2 1.2 ~m";
    sized.images[1].scan_size = "500 nm";
    sized.images[2].scan_size = "3 \xB5m";
    seeds.emplace_back("section-scan-sizes", sized.bytes());
    NewerDialectScan force = recording;
    // Only the first line changes, so image sections sit under a force file heading.
    force.first_line = "\\*Force file list";
    seeds.emplace_back("force-curves", force.bytes());
    // Force curves: one channel, two channels, and a force volume of 4-byte
    // samples behind a 2-byte header.
    ForceFile curve;
    curve.header_length = 2048;
    ForceChannel deflection;
    // Eight samples fill one curve of the default 4 extend and 4 retract points.
    deflection.samples = {400, 300, 100, 0, 380, 200, -100, 0};
    curve.channels = {deflection};
    seeds.emplace_back("force-one-channel", curve.bytes());
    ForceChannel height_sensor;
    height_sensor.type = "ZSensor";
    height_sensor.name = "Height Sensor";
    height_sensor.z_scale_line = "V [Sens. ZsensSens] (0.0003750000 V/LSB) 5.119550 V";
    height_sensor.samples = {2000, 1500, 1000, 500, 2000, 1600, 1200, 800};
    curve.channels.push_back(height_sensor);
    seeds.emplace_back("force-two-channels", curve.bytes());
    // Copied from curve to keep its 2048-byte header and general lines, then cut back to the
    // deflection channel alone.
    ForceFile volume = curve;
    volume.channels = {deflection};
    volume.channels[0].bytes_per_sample = 4;
    volume.channels[0].samples.clear();
    // A 2 x 2 grid asks for four curves, so four copies of the eight samples follow, scaled by 256
    // * k for k from 1 to 4, then a 2 x 2 height image.
    volume.columns = volume.rows = 2;
    for (int k = 1; k <= 4; ++k)
        for (const std::int32_t sample : deflection.samples) volume.channels[0].samples.push_back(sample * 256 * k);
    seeds.emplace_back("force-volume-int32", volume.bytes());
    NewerDialectScan beyond = recording;
    // The three images hold 128 + 72 + 48 bytes after the 2048-byte header, so a file of 2296
    // bytes declares its first image at byte 102048.
    beyond.offset_shift = 100000;
    seeds.emplace_back("data-past-the-end", beyond.bytes());

    NewerDialectScan far = recording;
    // 3 << 31 is 6442450944, above the largest 32-bit value.
    far.offset_shift = std::int64_t{3} << 31;  // offsets past 32 bits
    seeds.emplace_back("offsets-past-2-gib", far.bytes());
    NewerDialectScan unusable = recording;
    // 1e400 is beyond the range of a double.
    unusable.images[0].z_scale_line = "V [Sens. Zscan] (0.006713765 V/LSB) 1e400 V";
    seeds.emplace_back("infinite-z-scale", unusable.bytes());
    // No header length: all of it is header, up to the scan's bound.
    seeds.emplace_back("header-without-end", "\\Z scale: 5\n" + std::string(8000, 'h'));
    // The first length is taken as the header's and the second declares an image of 2^31 bytes
    // with no data behind it.
    seeds.emplace_back("old-image-of-2-gib", "\\Z scale: 5\n\\Data length: 64\n\\Data length: 2147483648\n");

    // The image declares 131072 bytes, and the file ends at the Ctrl-Z byte.
    seeds.emplace_back("lone-large-length", "\\Data length: 131072\r\n\\Z scale: 1\r\n\x1a");
    // Lines end with CR alone; the 45 header bytes exceed the declared 40, and 16 bytes follow
    // where 8 are declared.
    seeds.emplace_back("no-line-feed", "\\Data length: 40\r\\Data length: 8\r\\Z scale: 1\r" + std::string(16, '\x7f'));
    return seeds;
}

// Emits 52 lines for levels 0, 5, ..., 255: red rises, green falls, and blue is half the level.
std::string color_table(const std::string& line_end) {
    std::string text;
    for (int level = 0; level < 256; level += 5)
        text += std::to_string(level) + " " + std::to_string(255 - level) + " " + std::to_string(level / 2) + line_end;
    return text;
}

// Besides well-formed tables, these include values outside 0 to 255, lines with too few numbers, a
// title with nothing after it, and a 1500-digit number.
std::vector<std::pair<std::string, std::string>> color_table_seeds() {
    return {
        {"two-tables", "2 1\nColor tables\n\nColor Table 1: ramp\n" + color_table("\n") + "\nColor Table 2\n" +
                           color_table("\n")},
        {"crlf-order-5", "1 5\r\nColor Table 1\r\ndescription\r\n" + color_table("\r\n")},
        {"inside-12", "1 3\nColor Table 12\n-1 300 7\n5 6\nx\n"},
        {"title-at-end", "7 2\nColor Table 7"},
        {"title-then-nothing", "3 4\nColor Table 3\n\nno numbers\n"},
        {"long-line", "4 6\nColor Table 4\n" + std::string(1500, '9') + " 1 2\n"},
    };
}

// Each seed is one argument per line, mixing option spellings, letter cases, empty values and file
// names that exist nowhere.
std::vector<std::pair<std::string, std::string>> run_seeds() {
    return {
        {"colour-and-range", "-zrange=50\n-color=red\n-compress\na.001"},
        {"split-folder-table", "-split\nd.002\n-color=12\n-ct=4\nf"},
        {"tone-words", "-bw\n-contrast=2\n-darkness=0.5\n-brightness=0\n-coloroffset=1000\n\"a.001\"\n-nothing\nt.003"},
        {"names", "-color\n-color=purple\n-color=mauve\n-z-range=2\nf/s.001\nf/sub\nmissing\n.\n\"\n"},
        {"table-before-order", "-ct=6\n-color=1\n-CoLoR=2\n-COMPRESSED\nd.002"},
        {"workers", "-jobs=3\nf\n-color=2\nd.002\n-split\nn.004\na.001\n-jobs=1"},
        {"levelling", "-level\nn.004\n-align\n-autorange=2\n-split\nn.004\n-autorange\n-zrange=5\nt.003"},
        {"flattening", "-level=poly2\n-align=mdiff\n-mask\nn.004\n-level=POLY3\n-align=poly1\n-mask=2.5\n-split\nt.003\n"
                       "-align=poly3\n-mask=0\n-level=bow\n-heights\nd.002\n-level=plane\n-align=median\n-mask=1e999\na.001"},
        {"mask-alone", "-mask\na.001\n-autorange\n-mask=0.25\nf\n-align=\n-level=\nn.004"},
        {"analysis-output", "-scale\na.001\n-heights\n-level\nn.004\n-SCALE\n-split\nd.002\n-scales\nf"},
        {"records", "-json\na.001\n-summary=s.jsonl\n-gray16\n-level\nn.004\n-split\nd.002\n-GRAY16\n-summary=\nf\nmissing"},
        {"shard-and-update", "-update\nf\na.001\n-shard=1/3\n-split\nd.002\n-heights\nn.004\n-update\na.001"},
        {"shard-that-cannot-be", "-shard=3/3\na.001\n-shard=x\n-jobs=2\nf"},
        {"figures", "-figure\na.001\n-figure=pdf,nobar\n-split\nd.002\n-FIGURE=svg,noscale,notitle\nn.004\n-figure=tif\n"
                    "-figure=jpg\n-figure=png,\nf"},
        {"colour-maps", "-color=viridis\na.001\n-color=3\n-color=Inferno\n-ct=2\nd.002\n-color=cividis\n-color=GOLD\nt.003"},
    };
}

std::vector<std::pair<std::string, std::string>> command_line_seeds() {
    // NUL-separated names after CR LF lines, as lists come.
    constexpr char piped[] = "-files-from=-\n-bw\n%%\n./a.001\r\n\n-x.001\0a.001";
    return {
        {"values", "-brightness=150\n-zrange=-1\n-ct=6\n-color=teal\n-autorange=49.9\n-jobs=0\na.001"},
        {"new-words", "-level=poly2\n-align=mdiff\n-mask=2\n-figure=pdf,notitle,nobar\n-summary=s.json\na.001"},
        {"suggestions", "-zrange\n20\n-levle\n-zrnage=50\n--versoin\n-files-from\nlist.txt"},
        {"lists", "-compress\n-files-from=list.txt\n-split\n-files-from=nul.txt\n-update\n-shard=0/2"},
        {"standard-input", std::string(piped, sizeof piped - 1)},
        {"help-after-list", "-files-from=missing\n--help"},
    };
}

std::vector<std::pair<std::string, std::string>> name_list_seeds() {
    // The first byte chooses the size of the pieces.
    constexpr char nul_list[] = "\x07./a.001\0./b c.001\0";
    constexpr char binary[] = "\x01a.001\0\0\x7f";
    return {
        {"lines", "\x03a.001\r\n\n-b.001\nc d.001"},
        {"nul-separated", std::string(nul_list, sizeof nul_list - 1)},
        {"binary", std::string(binary, sizeof binary - 1)},
        {"long-name", "\x3f" + std::string(8200, 'x') + "\n"},
    };
}

// Each seed is five lines, the first holding seven numbers; some seeds use non-ASCII bytes, empty
// lines and upper-case options.
std::vector<std::pair<std::string, std::string>> figure_seeds() {
    return {
        {"two-height-panels", "2 40 30 15.625 15.625 -12.5 12.5\nnm\nHeight\nscan.001\npng"},
        {"rectangular-phase", "1 48 16 10 30 -4.46 2.91\n\xC2\xB0\nPhase\nv5.31-height-phase-256.007\npdf,noscale"},
        {"raw-no-scale", "1 32 32 0 0 -32768 32767\n\nImage 1\n\nsvg,nobar,notitle"},
        {"odd-texts", "3 5 1 1e-3 1 5 5\nmV\n<b>\xB5\x01</b>\n" + std::string(300, 'x') + "\ntif"},
        {"reversed-tiny-range", "1 8 8 1 0.5 1.0000001 1\nV\nAmplitude\nf\nTIFF,NOBAR"},
    };
}

std::vector<std::pair<std::string, std::string>> update_record_seeds() {
    // A quoted "made" member of 64 'c' characters, used in both records.
    const std::string made = "\"made\": \"" + std::string(64, 'c') + "\"";
    return {
        {"record", "{\n  \"record_version\": 1,\n  \"settings\": [\"-split\"],\n  \"outputs\": [\n    {\"name\": "
                   "\"a.001.1.TIF\", \"kind\": \"picture\"},\n    {\"name\": \"a.001.2.TIF\", \"kind\": "
                   "\"picture\"}\n  ],\n  " + made + "\n}\n"},
        {"odd-shapes", "{" + made + ", \"outputs\": [3, {\"name\": [1]}, {\"name\": \"\\u00e9\"}], \"made\": 0}"},
        {"deep", std::string(200, '[') + std::string(200, ']')},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    // Each directory is named after a fuzz target and holds that target's seeds, one file per seed
    // name.
    const std::pair<const char*, std::vector<std::pair<std::string, std::string>>> targets[] = {
        {"fuzz_scan_file", scan_file_seeds()},
        {"fuzz_color_table", color_table_seeds()},
        {"fuzz_run", run_seeds()},
        {"fuzz_command_line", command_line_seeds()},
        {"fuzz_name_list", name_list_seeds()},
        {"fuzz_figure", figure_seeds()},
        {"fuzz_update_record", update_record_seeds()},
    };
    for (const auto& [target, seeds] : targets) {
        std::error_code error;
        // The error_code overload reports failure without throwing; a folder that cannot be made
        // shows up when the first write into it fails.
        std::filesystem::create_directories(folder / target, error);
        for (const auto& [name, bytes] : seeds)
            if (!write_bytes((folder / target / name).string(), bytes)) {
                std::fprintf(stderr, "%s: cannot write into %s\n", argv[0], (folder / target).c_str());
                return 1;
            }
    }
    return 0;
}
