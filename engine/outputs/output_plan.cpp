#include "outputs/output_plan.h"

#include <cstdio>
#include <string_view>

namespace dozaru {

std::string_view output_kind_name(OutputKind kind) {
    switch (kind) {
    case OutputKind::picture: return "picture";
    case OutputKind::heights: return "heights";
    case OutputKind::figure: return "figure";
    case OutputKind::gray16: return "gray16";
    case OutputKind::record: return "record";
    case OutputKind::curves: return "curves";
    case OutputKind::adhesion: return "adhesion";
    case OutputKind::max_force: return "max-force";
    case OutputKind::modulus: return "modulus";
    }
    return "picture";
}

namespace {

std::string_view figure_suffix(FigureFormat format) {
    switch (format) {
    case FigureFormat::png: return ".figure.png";
    case FigureFormat::pdf: return ".figure.pdf";
    case FigureFormat::svg: return ".figure.svg";
    case FigureFormat::tif: break;
    }
    // Upper case, as the pictures.
    return ".figure.TIF";
}

std::string_view suffix(OutputKind kind, FigureFormat figure) {
    switch (kind) {
    case OutputKind::picture: return ".TIF";
    case OutputKind::heights: return ".heights.TIF";
    case OutputKind::gray16: return ".gray16.png";
    case OutputKind::record: return ".json";
    case OutputKind::figure: return figure_suffix(figure);
    case OutputKind::curves: return ".curves.csv";
    case OutputKind::adhesion: return ".adhesion.TIF";
    case OutputKind::max_force: return ".max-force.TIF";
    case OutputKind::modulus: return ".modulus.TIF";
    }
    return ".TIF";
}

}  // namespace

std::string output_name(const std::string& base, OutputKind kind, std::size_t number, FigureFormat figure) {
    std::string name = base;
    if (number > 0) name += "." + std::to_string(number);
    name += suffix(kind, figure);
    return name;
}

std::size_t picture_count(std::size_t images, const ConversionSettings& settings) {
    return images < 2 || settings.split == 0 ? 1 : images;
}

std::vector<PlannedOutput> plan_outputs(const std::string& base, const ConversionSettings& settings,
                                        std::size_t images, ForceOutputs force) {
    std::vector<PlannedOutput> outputs;
    // A single curve's one figure is its plot.
    const std::size_t pictures = force == ForceOutputs::curve ? 0 : picture_count(images, settings);
    const std::size_t figures = force == ForceOutputs::curve ? 1 : pictures;
    auto add = [&](OutputKind kind, std::size_t count, FigureFormat figure = FigureFormat::png) {
        for (std::size_t k = 0; k < count; ++k)
            outputs.push_back({kind, k, output_name(base, kind, output_number(k, count), figure)});
    };
    add(OutputKind::picture, pictures);
    if (settings.heights) add(OutputKind::heights, images);
    if (settings.gray16) add(OutputKind::gray16, images);
    if (force != ForceOutputs::none) add(OutputKind::curves, 1);
    if (force == ForceOutputs::volume || force == ForceOutputs::volume_with_modulus) {
        add(OutputKind::adhesion, 1);
        add(OutputKind::max_force, 1);
        if (force == ForceOutputs::volume_with_modulus && settings.modulus) add(OutputKind::modulus, 1);
    }
    if (settings.json) add(OutputKind::record, 1);
    if (settings.figure)
        for (const FigureFormat format : settings.figure->formats()) add(OutputKind::figure, figures, format);
    return outputs;
}

bool is_tiff_output(OutputKind kind, FigureFormat figure) {
    switch (kind) {
    case OutputKind::picture:
    case OutputKind::heights:
    case OutputKind::adhesion:
    case OutputKind::max_force:
    case OutputKind::modulus: return true;
    case OutputKind::figure: return figure == FigureFormat::tif;
    case OutputKind::gray16:
    case OutputKind::record:
    case OutputKind::curves: return false;
    }
    return false;
}

namespace {
constexpr std::string_view temporary_mark = ".part-";
constexpr std::size_t temporary_digits = 8;
}  // namespace

std::string temporary_name(std::string_view target, std::uint32_t number) {
    char digits[temporary_digits + 1];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(number));
    std::string name(target);
    name += temporary_mark;
    name += digits;
    return name;
}

bool is_temporary_name(std::string_view name) {
    if (name.size() < temporary_mark.size() + temporary_digits) return false;
    const std::string_view digits = name.substr(name.size() - temporary_digits);
    const bool hex = digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    return hex && name.substr(0, name.size() - temporary_digits).ends_with(temporary_mark);
}

bool is_own_output(std::string_view name) {
    if (is_temporary_name(name)) return true;
    // Anywhere in the name: also the numbered outputs and their temporaries.
    for (const std::string_view part : {".TIF", ".json", ".gray16.png", ".curves.csv"})
        if (name.find(part) != std::string_view::npos) return true;
    for (const std::string_view figure : {".figure.png", ".figure.pdf", ".figure.svg"})
        if (name.ends_with(figure)) return true;
    return false;
}

}  // namespace dozaru
