#include <gtest/gtest.h>

#include <set>

#include "run/preview.h"
#include "run/run.h"
#include "scan_builder.h"
#include "png_reading.h"
#include "test_support.h"

using namespace dozaru;
using namespace dozaru::test;

namespace {

std::set<std::string> files_under(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) names.insert(entry.path().string());
    return names;
}

OptionList words_for(const std::vector<std::string>& options, const std::string& path) {
    OptionList list;
    list.words.emplace_back("dozaru");
    list.words.insert(list.words.end(), options.begin(), options.end());
    list.words.push_back(path);
    return list;
}

// The preview of every word list is what a run with the same words writes,
// pixel for pixel, and the preview itself writes nothing, whatever outputs
// the words ask for.
TEST(Preview, PicturesAreTheRunsOwnAndNothingIsWritten) {
    TempDir dir;
    const std::string scan = dir.file("pair.spm");
    ASSERT_TRUE(fixtures::write_bytes(scan, fixtures::height_and_phase_scan().bytes()));
    struct Row {
        std::vector<std::string> words;
        std::vector<std::string> pictures;  // the run's picture files, after the input's name
    };
    const Row rows[] = {
        {{}, {".TIF"}},
        {{"-split", "-color=viridis", "-brightness=70"}, {".1.TIF", ".2.TIF"}},
        {{"-level=poly2", "-align=mdiff", "-mask", "-autorange=1", "-color=teal"}, {".TIF"}},
        {{"-channel=phase", "-zrange=20", "-coloroffset=4000"}, {".TIF"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.words));
        // Outputs the preview must not make, however they are asked for.
        std::vector<std::string> preview_words = row.words;
        for (const char* extra : {"-heights", "-json", "-figure", "-gray16", "-out=made-by-preview"})
            preview_words.emplace_back(extra);
        const std::set<std::string> before = files_under(dir.path());
        ScanInfo info;
        CapturingReporter reporter;
        EngineState state;
        const std::unique_ptr<ScanPreview> preview = run_preview(words_for(preview_words, scan), info, reporter, state);
        ASSERT_TRUE(preview) << reporter.log;
        EXPECT_EQ(files_under(dir.path()), before);
        EXPECT_EQ(info.file_name, "pair.spm");
        EXPECT_EQ(preview->channels, (std::vector<std::string>{"Height", "Phase"}));
        EXPECT_EQ(preview->figures.size(), row.pictures.size());

        ScanInfo run_info;
        CapturingReporter run_reporter;
        EngineState run_state;
        run_conversion(words_for(row.words, scan), run_info, run_reporter, run_state);
        ASSERT_EQ(preview->pictures.size(), row.pictures.size());
        for (std::size_t k = 0; k < row.pictures.size(); ++k) {
            const TiffImage written = read_tiff(scan + row.pictures[k]);
            ASSERT_TRUE(written.opened) << row.pictures[k];
            EXPECT_EQ(preview->pictures[k].width, written.width);
            EXPECT_EQ(preview->pictures[k].height, written.height);
            EXPECT_TRUE(preview->pictures[k].rgb == written.pixels) << row.pictures[k];
            // The scan is 2 x 1 µm over 24 x 16 samples: each pixel is 4/3 as wide as high.
            EXPECT_NEAR(preview->pictures[k].pixel_aspect, 0.75, 1e-9);
        }
        for (const std::string& picture : row.pictures) fs::remove(scan + picture);
    }
}

// A figure in the preview is the figure file's image, bar and scale bar included.
TEST(Preview, FigureIsThePngTheRunWrites) {
    TempDir dir;
    const std::string scan = dir.file("pair.spm");
    ASSERT_TRUE(fixtures::write_bytes(scan, fixtures::height_and_phase_scan().bytes()));
    const std::vector<std::string> words = {"-figure", "-level", "-color=inferno"};
    ScanInfo info;
    CapturingReporter reporter;
    EngineState state;
    const std::unique_ptr<ScanPreview> preview = run_preview(words_for(words, scan), info, reporter, state);
    ASSERT_TRUE(preview) << reporter.log;
    ASSERT_EQ(preview->figures.size(), 1u);
    run_conversion(words_for(words, scan), info, reporter, state);
    const Decoded png = decode_png(read_file(scan + ".figure.png"));
    ASSERT_GT(png.width, 0u);
    EXPECT_EQ(preview->figures[0].width, png.width);
    EXPECT_EQ(preview->figures[0].height, png.height);
    EXPECT_TRUE(preview->figures[0].rgb == png.rgb);
}

// What cannot be previewed says why, as a run would, and gives no pictures;
// a folder stands for its first scan file.
TEST(Preview, RefusalsAndFolders) {
    TempDir dir;
    ASSERT_TRUE(fixtures::write_bytes(dir.file("b.spm"), fixtures::height_and_phase_scan().bytes()));
    ASSERT_TRUE(fixtures::write_bytes(dir.file("a.txt"), "not a scan"));
    ASSERT_TRUE(fixtures::write_bytes(dir.file("c.spm"), "no header here"));
    struct Row {
        std::vector<std::string> words;
        std::string name;
        bool made;
        std::string said;
    };
    const Row rows[] = {
        {{}, "c.spm", false, "Not a scan file"},
        {{}, "missing.spm", false, "missing.spm"},
        {{"-channel=amplitude"}, "b.spm", false, "No image of the chosen channels"},
        {{"-color=7"}, "b.spm", false, "color.par"},
        {{}, "", true, ""},  // the folder: b.spm, the first scan in it
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScanInfo info;
        CapturingReporter reporter;
        EngineState state;
        state.color_table_folders = {dir.path().string()};
        const std::string path = row.name.empty() ? dir.path().string() : dir.file(row.name);
        const std::unique_ptr<ScanPreview> preview = run_preview(words_for(row.words, path), info, reporter, state);
        EXPECT_EQ(preview != nullptr, row.made);
        if (preview) {
            EXPECT_EQ(preview->path, dir.file("b.spm"));
        }
        std::string said;
        for (const FileWarning& warning : reporter.warnings) said += file_warning_text(warning);
        said += reporter.printed;
        EXPECT_NE(said.find(row.said), std::string::npos) << said;
    }
}

}  // namespace
