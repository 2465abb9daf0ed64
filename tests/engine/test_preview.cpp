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

// A preview bounded to a screen keeps each image shrunk by a whole factor,
// each pixel the mean of its block of the full picture (the last blocks
// partial), and its figure drawn from the shrunk images: a large file
// previews in the memory of a screen's worth, not of the whole picture.
TEST(Preview, ABoundKeepsAScreensWorthOfEachPicture) {
    TempDir dir;
    const std::string scan = dir.file("pair.spm");
    ASSERT_TRUE(fixtures::write_bytes(scan, fixtures::height_and_phase_scan().bytes()));  // 24 x 16 samples
    const std::vector<std::string> words = {"-split", "-figure", "-level"};
    auto preview_of = [&](std::uint32_t largest_side) {
        ScanInfo info;
        CapturingReporter reporter;
        EngineState state;
        std::unique_ptr<ScanPreview> preview = run_preview(words_for(words, scan), info, reporter, state, largest_side);
        EXPECT_TRUE(preview) << reporter.log;
        return preview;
    };
    const std::unique_ptr<ScanPreview> full = preview_of(0), same = preview_of(24), shrunk = preview_of(10);
    ASSERT_TRUE(full && same && shrunk);
    EXPECT_EQ(same->shrunk_by, 1u);
    EXPECT_TRUE(same->pictures[0].rgb == full->pictures[0].rgb);
    ASSERT_EQ(shrunk->shrunk_by, 3u);  // 24 / 10, rounded up
    ASSERT_EQ(shrunk->pictures.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        const RgbImage& whole = full->pictures[k];
        const RgbImage& kept = shrunk->pictures[k];
        ASSERT_EQ(kept.width, 8u);
        ASSERT_EQ(kept.height, 6u);  // 16 rows: five blocks of 3, one of 1
        EXPECT_EQ(kept.pixel_aspect, whole.pixel_aspect);
        for (std::uint32_t y = 0; y < kept.height; ++y)
            for (std::uint32_t x = 0; x < kept.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    unsigned sum = 0, count = 0;
                    for (std::uint32_t yy = y * 3; yy < std::min(whole.height, y * 3 + 3); ++yy)
                        for (std::uint32_t xx = x * 3; xx < x * 3 + 3; ++xx, ++count)
                            sum += whole.rgb[(std::size_t{yy} * whole.width + xx) * 3 + c];
                    EXPECT_EQ(kept.rgb[(std::size_t{y} * kept.width + x) * 3 + c], (sum + count / 2) / count)
                        << k << ": " << x << ',' << y;
                }
        EXPECT_LT(shrunk->figures[k].width, full->figures[k].width);
        EXPECT_LT(shrunk->figures[k].height, full->figures[k].height);
    }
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
