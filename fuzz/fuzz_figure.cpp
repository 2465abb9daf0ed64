// A figure from arbitrary panel facts and texts, as headers and option words
// hand them over: the sizes, pixel size, bar ends and unit, the titles, and
// the text after "-figure=".
// Input, one per line: "PANELS WIDTH HEIGHT PIXEL-WIDTH PIXEL-HEIGHT LOW HIGH"
// (PIXEL-WIDTH 0: no pixel size), the unit, the image title, the file title,
// the figure text.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "outputs/figure.h"
#include "fuzz_support.h"
#include "base/numbers.h"

using namespace dozaru;

namespace {

std::string_view next_line(std::string_view& input) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    return line;
}

double next_number(std::string_view& line) {
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    const std::size_t end = line.find(' ');
    const double value = read_decimal(line.substr(0, end));
    line = end == std::string_view::npos ? std::string_view() : line.substr(end);
    return value;
}

// Small images keep the runs fast; their edges are where layouts break.
std::uint32_t side(double value) { return std::isfinite(value) ? static_cast<std::uint32_t>(std::clamp(value, 0.0, 48.0)) : 1; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_libtiff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view numbers = next_line(input);
    const auto count = static_cast<std::size_t>(std::clamp(next_number(numbers), 0.0, 3.0));
    const std::uint32_t width = side(next_number(numbers)), height = side(next_number(numbers));
    const double pixel_width = next_number(numbers), pixel_height = next_number(numbers);
    const double low = next_number(numbers), high = next_number(numbers);
    const std::string unit(next_line(input)), title(next_line(input)), file_title(next_line(input));
    std::optional<FigureOptions> options = read_figure_options(next_line(input));
    if (!options) return 0;
    // A page figure a few inches wide at a low dpi keeps a run short; the
    // layout's edges are the same at any size.
    if (options->width_points) options->width_points = std::min(*options->width_points, 300.0);
    if (options->dpi) options->dpi = std::min(*options->dpi, 150.0);

    std::vector<FigurePanel> panels(count);
    for (FigurePanel& panel : panels) {
        panel.title = title;
        panel.width = width;
        panel.height = height;
        panel.rows = [width](std::uint32_t row, std::uint8_t* out) {
            for (std::uint32_t x = 0; x < width * 3; ++x) out[x] = static_cast<std::uint8_t>(row * 7 + x);
            return true;
        };
        // The display height stays within 16 times the stored one, so that a
        // run stays short; the engine itself refuses only absurd figures.
        const double limit = 16.0 * std::fabs(pixel_width);
        if (pixel_width != 0.0) panel.pixel = PixelSize{pixel_width, std::max(-limit, std::min(pixel_height, limit))};
        panel.low = low;
        panel.high = high;
        panel.unit = unit;
        panel.color_at = [](double value) {
            const double level = std::isfinite(value) ? std::fmod(std::fabs(value), 256.0) : 0.0;
            const auto byte = static_cast<std::uint8_t>(level);
            return ColorEntry{byte, static_cast<std::uint8_t>(255 - byte), 128};
        };
    }
    const std::string output = (fuzz::scratch_folder() / "figure").string();
    write_figure(output, file_title, panels, *options);
    std::error_code ignored;
    std::filesystem::remove(output, ignored);
    return 0;
}
