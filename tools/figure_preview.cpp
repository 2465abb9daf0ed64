// Makes the figure of one scan file from the outside of the engine: converts
// it (split, with its heights) in a scratch folder, reads the pictures and
// heights back, and builds the panels' colour bars from the tone map. It
// checks on the way that every picture pixel has the colour the bar gives
// its height, and prints how many do not.
//   dozaru-figure-preview [-figure[=FORMAT,...]] [OPTION-WORD...] SCAN OUTPUT
// The option words are those of dozaru-convert that shape the colours
// (-zrange, -contrast, -darkness, -brightness, -coloroffset, -bw, -color...,
// -level, -align, -autorange).
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "calibration.h"
#include "engine_state.h"
#include "figure.h"
#include "numbers.h"
#include "options.h"
#include "prepass.h"
#include "run.h"
#include "scan_plan.h"
#include "tone_map.h"

using namespace dozaru;
namespace fs = std::filesystem;

namespace {

class StderrReporter : public Reporter {
public:
    void file_warning(const FileWarning& warning) override { std::fputs(file_warning_text(warning).c_str(), stderr); }
    void print(const std::string& text) override { std::fputs(text.c_str(), stderr); }
};

// The settings of the words that shape the colours, read as the run reads them.
ConversionSettings tone_settings(const std::vector<std::string>& words) {
    ConversionSettings settings;
    for (const std::string& word : words) {
        const Option* option = find_option(word);
        if (option == nullptr) continue;
        const std::string_view value = std::string_view(word).substr(option->key.size());
        switch (option->kind) {
        case OptionKind::bw: settings.color = 0; break;
        case OptionKind::color:
        case OptionKind::color_choice: settings.color = 1; break;
        case OptionKind::contrast: settings.contrast = read_decimal(value); break;
        case OptionKind::darkness: settings.darkness = read_decimal(value); break;
        case OptionKind::brightness: settings.darkness = 100.0 / read_decimal(value) - 1.0; break;
        case OptionKind::color_offset: settings.color_offset = read_decimal(value) * 0.000030517578125; break;
        case OptionKind::z_range:
        case OptionKind::z_range_dashed: settings.z_range = read_decimal(value); break;
        case OptionKind::level: settings.level = 1; break;
        case OptionKind::align: settings.align = 1; break;
        case OptionKind::autorange: settings.autorange = 0.5; break;
        case OptionKind::autorange_value: settings.autorange = read_decimal(value); break;
        default: break;
        }
    }
    return settings;
}

struct Raster {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    std::vector<float> values;
};

bool read_raster(const std::string& path, Raster& raster, bool floats) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return false;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &raster.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &raster.height);
    const std::size_t count = std::size_t{raster.width} * raster.height;
    if (floats)
        raster.values.resize(count);
    else
        raster.rgb.resize(count * 3);
    bool ok = true;
    for (std::uint32_t row = 0; row < raster.height && ok; ++row) {
        void* out = floats ? static_cast<void*>(raster.values.data() + std::size_t{row} * raster.width)
                           : static_cast<void*>(raster.rgb.data() + std::size_t{row} * raster.width * 3);
        ok = TIFFReadScanline(tif, out, row, 0) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

// The quoted names of the "\@2:Image Data:" lines, one per image section.
std::vector<std::string> channel_names(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("\\*File list end") == 0 || line.find('\x1a') != std::string::npos) break;
        if (line.find("\\@2:Image Data:") != 0) continue;
        const std::size_t open = line.find('"'), close = line.rfind('"');
        names.push_back(open != std::string::npos && close > open ? line.substr(open + 1, close - open - 1) : "");
    }
    return names;
}

double round_half_away(double value) { return value < 0.0 ? -std::floor(-value + 0.5) : std::floor(value + 0.5); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s [-figure[=FORMAT,...]] [OPTION-WORD...] SCAN OUTPUT\n", argv[0]);
        return 2;
    }
    const std::string source = argv[argc - 2], output = argv[argc - 1];
    FigureOptions figure;
    std::vector<std::string> words;
    for (int i = 1; i < argc - 2; ++i) {
        const std::string word = argv[i];
        if (word.rfind("-figure", 0) == 0) {
            const auto read = read_figure_options(word.size() > 8 ? word.substr(8) : "");
            if (!read) {
                std::fprintf(stderr, "%s: unknown figure word '%s'\n", argv[0], word.c_str());
                return 2;
            }
            figure = *read;
        } else {
            words.push_back(word);
        }
    }

    char scratch_pattern[] = "/tmp/dozaru-figure-XXXXXX";
    if (mkdtemp(scratch_pattern) == nullptr) return 1;
    const fs::path scratch = scratch_pattern;
    const std::string path = (scratch / fs::path(source).filename()).string();
    std::error_code error;
    fs::copy_file(source, path, error);
    if (error) {
        std::fprintf(stderr, "%s: cannot copy %s: %s\n", argv[0], source.c_str(), error.message().c_str());
        return 1;
    }

    OptionList run_words{{"dozaru-convert"}};
    run_words.words.insert(run_words.words.end(), words.begin(), words.end());
    for (const char* extra : {"-split", "-heights"}) run_words.words.emplace_back(extra);
    run_words.words.push_back(path);
    ScanInfo info;
    StderrReporter reporter;
    EngineState state;
    run_conversion(run_words, info, reporter, state);

    ScanInfo header_info;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return 1;
    const HeaderFacts facts = scan_header(file, header_info);
    std::fclose(file);
    const ScanPlan plan = plan_scan(facts, static_cast<std::int64_t>(fs::file_size(path)), path);
    const std::vector<std::string> names = channel_names(path);
    const ConversionSettings settings = tone_settings(words);

    std::vector<Raster> pictures(plan.images.size()), heights(plan.images.size());
    std::vector<FigurePanel> panels;
    int status = 0;
    for (std::size_t k = 0; k < plan.images.size(); ++k) {
        const ImagePlan& image = plan.images[k];
        const std::string stem = plan.images.size() > 1 ? path + "." + std::to_string(k + 1) : path;
        if (!read_raster(stem + ".TIF", pictures[k], false) || !read_raster(stem + ".heights.TIF", heights[k], true)) {
            std::fprintf(stderr, "%s: no picture or heights for image %zu\n", argv[0], k + 1);
            return 1;
        }
        const bool scaled = image.z_scale != -1.0;
        const double step = scaled ? image.z_scale / 65536.0 : 1.0;

        // The picture's 16-bit index of a height, as the render path makes it.
        RangeMap map;
        map.empty = false;
        map.low = -32768.0;
        map.scale = 1.0;
        if (settings.autorange >= 0.0) {
            std::vector<double> values(heights[k].values.begin(), heights[k].values.end());
            for (double& value : values) value /= step;
            PrepassScratch prepass;
            prepass.reserve(values.size());
            map = find_auto_range(values, settings.autorange, prepass);
        }
        const double z_ratio = settings.autorange < 0.0 && image.length_unit && scaled && settings.z_range != -1.0
                                   ? image.z_scale / settings.z_range
                                   : -1.0;
        auto cache = std::make_shared<ColorCache>();
        clear_color_cache(*cache);
        for (std::uint32_t index = 0; index < ColorCache::size; ++index)
            tone_map_sample(index, *cache, settings.contrast, settings.darkness, z_ratio, settings.color_offset,
                            settings.color, state.color_table);
        auto index_of = [map, step](double value) {
            const double mapped = std::clamp(round_half_away(map(value / step)), -32768.0, 32767.0);
            return static_cast<std::uint32_t>(mapped + 32768.0);
        };
        auto colour = [cache](std::uint32_t index) {
            const ColorCacheEntry& entry = cache->entries[index];
            return ColorEntry{entry.red, entry.green, entry.blue};
        };
        auto same = [](ColorEntry a, ColorEntry b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; };
        // Where the colours stop changing: the ends of the first and last runs of one colour.
        std::uint32_t low_index = 0, high_index = ColorCache::size - 1;
        while (low_index + 1 < ColorCache::size && same(colour(low_index + 1), colour(0))) ++low_index;
        while (high_index > 0 && same(colour(high_index - 1), colour(ColorCache::size - 1))) --high_index;
        if (low_index >= high_index) low_index = 0, high_index = ColorCache::size - 1;
        auto value_of = [map, step](std::uint32_t index) {
            const double mapped = static_cast<double>(index) - 32768.0;
            return (map.empty ? 0.0 : map.low + (mapped + 32768.0) / map.scale) * step;
        };

        std::size_t differ = 0;
        const Raster& picture = pictures[k];
        for (std::size_t p = 0; p < heights[k].values.size(); ++p) {
            const ColorEntry c = colour(map.empty ? 32768u : index_of(heights[k].values[p]));
            const std::uint8_t* pixel = picture.rgb.data() + p * 3;
            if (c.red != pixel[0] || c.green != pixel[1] || c.blue != pixel[2]) ++differ;
        }
        std::printf("image %zu: %u x %u, %s .. %s %s, %zu of %zu pixels differ from the bar's colour of their height\n",
                    k + 1, picture.width, picture.height, format_c("%g", value_of(low_index)).c_str(),
                    format_c("%g", value_of(high_index)).c_str(), scaled ? image.z_unit.c_str() : "(raw)", differ,
                    heights[k].values.size());
        if (differ * 1000 > heights[k].values.size()) status = 1;

        FigurePanel panel;
        panel.title = k < names.size() && !names[k].empty() ? names[k] : "Image " + std::to_string(k + 1);
        panel.width = picture.width;
        panel.height = picture.height;
        panel.rows = [&picture](std::uint32_t row, std::uint8_t* out) {
            std::copy_n(picture.rgb.data() + std::size_t{row} * picture.width * 3, picture.width * 3, out);
        };
        panel.pixel = pixel_size(image.scan_size, image.samples_per_line, image.lines);
        panel.low = value_of(low_index);
        panel.high = value_of(high_index);
        panel.unit = scaled ? image.z_unit : "";
        panel.color_at = [index_of, colour, map](double value) {
            return colour(map.empty ? 32768u : index_of(value));
        };
        panels.push_back(std::move(panel));
    }
    const TiffWrite written = write_figure(output, fs::path(source).filename().string(), panels, figure);
    fs::remove_all(scratch, error);
    if (!written) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], output.c_str(), written.reason.c_str());
        return 1;
    }
    return status;
}
