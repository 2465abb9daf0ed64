// Files of other families through the whole conversion: every word works on
// the model's images, and what the outputs hold is what the file holds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "formats/scan_model.h"
#include "json_validation.h"
#include "outputs/output_plan.h"
#include "run/preview.h"
#include "run/run.h"
#include "test_support.h"
#include "tiff_reading.h"

namespace dozaru::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A Gwyddion Simple Field file: the simplest of the other families, so the
// tests can build one with any values, NaN included.
std::string simple_field(std::uint32_t width, std::uint32_t height, const std::vector<float>& values,
                         const std::string& z_unit = "m", const std::string& title = "Topography") {
    std::string text = "Gwyddion Simple Field 1.0\n";
    text += "XRes = " + std::to_string(width) + "\nYRes = " + std::to_string(height) + "\n";
    text += "XReal = 1e-06\nYReal = 1e-06\nXYUnits = m\nZUnits = " + z_unit + "\nTitle = " + title + "\n";
    text.append(4 - text.size() % 4, '\0');
    for (float value : values) text.append(reinterpret_cast<const char*>(&value), 4);
    return text;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

ModelResult model_of(const std::string& path) {
    const std::string bytes = read_text(path);
    const auto span = bytes_of(bytes);
    const std::optional<ScanFormat> format = detect_format(span);
    if (!format) return FormatRefusal{ScanFormat::gwyddion, "not detected"};
    return read_scan_model(*format, span);
}

// What an SI value is multiplied by to be in the record's unit: nm for
// metres, the prefix the unit took otherwise.
double factor_of(const std::string& si_unit, const std::string& unit) {
    if (si_unit == "m") return unit == "nm" ? 1e9 : NAN;
    if (si_unit == "deg" || unit == si_unit) return 1.0;
    static const std::map<std::string, double> prefixes = {{"f", 1e15}, {"p", 1e12}, {"n", 1e9}, {"\u00b5", 1e6},
                                                           {"m", 1e3},  {"k", 1e-3}, {"M", 1e-6}, {"G", 1e-9}};
    const std::string prefix = unit.substr(0, unit.size() - si_unit.size());
    return prefixes.count(prefix) ? prefixes.at(prefix) : NAN;
}

std::vector<std::string> other_format_names() {
    std::vector<std::string> names;
    if (!fs::is_directory(other_formats_dir())) return names;
    for (const auto& entry : fs::directory_iterator(other_formats_dir()))
        if (entry.path().extension() != ".md") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Each heights file holds the file's own values (in nm or the record's
// prefixed unit), row 0 at the top as Gwyddion shows it, within 1e-6 of
// the image's range; the record names the format, each channel and unit.
TEST(OtherFormats, EveryRealImageFileConvertsToItsOwnValues) {
    const std::vector<std::string> names = other_format_names();
    if (names.empty()) GTEST_SKIP() << "needs the other instruments' files in " << other_formats_dir() << ", which is absent";
    int converted = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const ModelResult result = model_of(other_formats_dir() + "/" + name);
        if (std::holds_alternative<FormatRefusal>(result)) {
            ADD_FAILURE() << "not read: " << std::get<FormatRefusal>(result).reason;
            continue;
        }
        const ScanModel& model = std::get<ScanModel>(result);
        TempDir dir;
        const std::string path =
            convert_real_copy(dir, name, {"-json", "-heights", "-figure", "-gray16", "-scale"}, other_formats_dir());
        if (model.images.empty()) {
            // A force curve alone: its curves, plot and record, as this family's.
            EXPECT_FALSE(fs::exists(output_name(path, OutputKind::picture, 0)));
            EXPECT_TRUE(fs::exists(output_name(path, OutputKind::curves, 0)));
            EXPECT_TRUE(fs::exists(output_name(path, OutputKind::figure, 0)));
            const Json record = Json::parse(read_text(path + ".json"));
            EXPECT_EQ(record["header"]["format"], std::string(format_name(model.format)));
            EXPECT_FALSE(record["force"].is_null());
            EXPECT_TRUE(valid_against("scan-record.schema.json", {path + ".json"}));
            continue;
        }
        ++converted;
        const Json record = Json::parse(read_text(path + ".json"));
        EXPECT_EQ(record["header"]["format"], std::string(format_name(model.format)));
        ASSERT_EQ(record["images"].size(), model.images.size());
        EXPECT_TRUE(fs::exists(output_name(path, OutputKind::picture, 0)));
        EXPECT_TRUE(fs::exists(output_name(path, OutputKind::figure, 0)));
        for (std::size_t k = 0; k < model.images.size(); ++k) {
            const ModelImage& image = model.images[k];
            const Json& entry = record["images"][k];
            SCOPED_TRACE(image.channel);
            EXPECT_EQ(entry["channel"].is_null() ? "" : entry["channel"].get<std::string>(), image.channel);
            EXPECT_EQ(entry["missing_samples"], image.missing);
            const std::string unit = entry["unit"].is_null() ? "" : entry["unit"].get<std::string>();
            const double factor = factor_of(image.unit, unit);
            ASSERT_FALSE(std::isnan(factor)) << "unit " << unit << " for " << image.unit;
            const std::size_t number = output_number(k, model.images.size());
            const TiffImage heights = read_tiff(output_name(path, OutputKind::heights, number));
            ASSERT_TRUE(heights.opened);
            ASSERT_EQ(heights.width, image.width);
            ASSERT_EQ(heights.height, image.height);
            double low = INFINITY, high = -INFINITY;
            for (double value : image.values)
                if (!std::isnan(value)) low = std::min(low, value * factor), high = std::max(high, value * factor);
            // Float heights keep 24 bits of each value; the samples 2^-32 of the range.
            const double allowed = std::max(1e-6 * (high - low), 1e-7 * std::max(std::abs(low), std::abs(high)));
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < image.values.size(); ++i) {
                const double want = image.values[i] * factor, got = heights.values[i];
                if (std::isnan(want) ? !std::isnan(got) : !(std::abs(got - want) <= allowed)) {
                    if (wrong++ == 0) ADD_FAILURE() << "value " << i << ": " << got << " against " << want;
                }
            }
            EXPECT_EQ(wrong, 0u);
        }
        EXPECT_TRUE(valid_against("scan-record.schema.json", {path + ".json"}));
    }
    EXPECT_GT(converted, 0);
}

// Samples never recorded stay out of every number: NaN in the heights
// after levelling and aligning, left out of the fit (the recorded plane
// levels to 0), counted in the record and told.
TEST(OtherFormats, MissingSamplesStayMissingThroughTheCorrections) {
    TempDir dir;
    constexpr std::uint32_t width = 8, height = 6;
    std::vector<float> values;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            values.push_back(y == 2 ? NAN : static_cast<float>((1.0 + 0.5 * x + 0.25 * y) * 1e-9));
    const std::string path = dir.file("stopped.gsf");
    fixtures::write_bytes(path, simple_field(width, height, values));
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"-heights", "-json"}, {"-heights", "-json", "-level", "-autorange", "-gray16"},
          {"-heights", "-json", "-level", "-align", "-mask"}}) {
        std::string joined;
        for (const std::string& word : words) joined += word + " ";
        SCOPED_TRACE(joined);
        std::vector<std::string> list = {"dozaru.exe"};
        list.insert(list.end(), words.begin(), words.end());
        list.push_back(path);
        CapturingReporter reporter;
        ScanInfo info;
        EngineState state;
        run_conversion(OptionList{list}, info, reporter, state);
        EXPECT_NE(reporter.log.find("8 samples of image 1 were never recorded"), std::string::npos) << reporter.log;
        const TiffImage heights = read_tiff(output_name(path, OutputKind::heights, 0));
        ASSERT_TRUE(heights.opened);
        const bool levelled = words.size() > 2;
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                const float got = heights.value_at(x, y);
                if (y == 2) {
                    EXPECT_TRUE(std::isnan(got)) << x << "," << y;
                } else {
                    const double want = levelled ? 0.0 : (1.0 + 0.5 * x + 0.25 * y);
                    EXPECT_NEAR(got, want, 1e-5) << x << "," << y;
                }
            }
        const Json record = Json::parse(read_text(path + ".json"));
        EXPECT_EQ(record["images"][0]["missing_samples"], 8);
    }
}

// A file of a known family that cannot be read says which family and why,
// in one warning; in a folder the others still convert.
TEST(OtherFormats, AnUnreadableFileSaysItsFormatAndWhyAndTheFolderGoesOn) {
    TempDir dir;
    std::vector<float> values(16, 1e-9f);
    std::string cut = simple_field(4, 4, values);
    cut.resize(cut.size() - 20);
    fixtures::write_bytes(dir.file("cut.gsf"), cut);
    fixtures::write_bytes(dir.file("whole.gsf"), simple_field(4, 4, values));
    fixtures::write_bytes(dir.file("notes.txt"), "not a scan\n");
    CapturingReporter reporter;
    ScanInfo info;
    EngineState state;
    run_conversion(OptionList{{"dozaru.exe", dir.path().string()}}, info, reporter, state);
    ASSERT_EQ(reporter.warnings.size(), 1u) << reporter.log;
    const FileWarning& warning = reporter.warnings.front();
    EXPECT_EQ(warning.kind, Failure::format_unreadable);
    EXPECT_FALSE(warning.reason.empty());
    EXPECT_NE(file_warning_text(warning).find("Couldn't read Gwyddion Simple Field file: "), std::string::npos);
    EXPECT_TRUE(fs::exists(output_name(dir.file("whole.gsf"), OutputKind::picture, 0)));
    EXPECT_FALSE(fs::exists(output_name(dir.file("cut.gsf"), OutputKind::picture, 0)));
}

// -channel chooses by the file's own names, with or without the direction.
TEST(OtherFormats, ChannelsAreChosenByTheFilesOwnNames) {
    const std::string name = "sxm-stm-4ch-256-200nm.sxm";
    if (!fs::exists(other_formats_dir() + "/" + name))
        GTEST_SKIP() << "needs " << name << " in " << other_formats_dir() << ", which is absent";
    for (const auto& [word, images] : std::vector<std::pair<std::string, std::size_t>>{
             {"-channel=Z", 2}, {"-channel=z (backward)", 1}, {"-channel=Current,3", 2}}) {
        SCOPED_TRACE(word);
        TempDir dir;
        const std::string path = convert_real_copy(dir, name, {"-json", word}, other_formats_dir());
        const Json record = Json::parse(read_text(path + ".json"));
        EXPECT_EQ(record["images"].size(), images);
    }
}

// The window's preview and info panel: every channel by the file's name,
// the picture the run writes, the facts of the file.
TEST(OtherFormats, ThePreviewShowsWhatTheRunWrites) {
    TempDir dir;
    std::vector<float> values;
    for (int k = 0; k < 48; ++k) values.push_back(static_cast<float>(k) * 1e-9f);
    const std::string path = dir.file("field.gsf");
    fixtures::write_bytes(path, simple_field(8, 6, values));
    ScanInfo info;
    CapturingReporter reporter;
    EngineState state;
    const std::unique_ptr<ScanPreview> preview =
        run_preview(OptionList{{"dozaru", "-figure", path}}, info, reporter, state);
    ASSERT_TRUE(preview) << reporter.log;
    EXPECT_EQ(preview->channels, std::vector<std::string>{"Topography"});
    ASSERT_EQ(preview->pictures.size(), 1u);
    EXPECT_EQ(preview->figures.size(), 1u);
    EXPECT_EQ(info.file_name, "field.gsf");
    EXPECT_EQ(info.samples_per_line, 8);
    EXPECT_EQ(info.number_of_lines, 6);
    EXPECT_EQ(info.scan_size, "1000 1000 nm");
    EXPECT_FALSE(fs::exists(output_name(path, OutputKind::picture, 0)));

    CapturingReporter run_reporter;
    run_conversion(OptionList{{"dozaru", path}}, info, run_reporter, state);
    const TiffImage written = read_tiff(output_name(path, OutputKind::picture, 0));
    ASSERT_TRUE(written.opened);
    EXPECT_EQ(written.pixels, preview->pictures[0].rgb);
}

}  // namespace
}  // namespace dozaru::test
