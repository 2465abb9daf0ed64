/*
 * Names the scan formats, tells a file's format from its leading bytes and hands reading to the
 * per-format reader. detect_format tests fixed magic prefixes first, then a WSxM header check,
 * then the content checks declared in readers.h for JPK image, JPK force and Igor, in that order;
 * the first hit wins. read_scan_model maps each format to its reader and refuses any value outside
 * the enum.
 */
#include "formats/scan_model.h"

#include <cstring>

#include "formats/readers.h"

namespace dozaru {

std::string_view format_name(ScanFormat format) {
    switch (format) {
    case ScanFormat::gwyddion: return "Gwyddion";
    case ScanFormat::gwyddion_simple_field: return "Gwyddion Simple Field";
    case ScanFormat::nanonis: return "Nanonis SXM";
    case ScanFormat::igor: return "Igor binary wave";
    case ScanFormat::jpk_image: return "JPK image";
    case ScanFormat::jpk_force: return "JPK force";
    case ScanFormat::nt_mdt: return "NT-MDT";
    case ScanFormat::wsxm: return "WSxM";
    }
    // Reached only for a value outside the listed enumerators, such as a cast integer.
    return "unknown";
}

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic) {
    // The size check comes first, so a span shorter than the magic is never compared past its end.
    return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

// The text of the first few lines, for formats told by a header line.
bool early_text_has(std::span<const std::uint8_t> bytes, std::string_view needle) {
    // Looks at no more than the first 200 bytes, fewer when the span is shorter, viewing them as
    // characters without copying.
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 200));
    return text.find(needle) != std::string_view::npos;
}

}  // namespace

std::optional<ScanFormat> detect_format(std::span<const std::uint8_t> first_bytes) {
    if (starts_with(first_bytes, "GWYP") || starts_with(first_bytes, "GWYO")) return ScanFormat::gwyddion;
    if (starts_with(first_bytes, "Gwyddion Simple Field")) return ScanFormat::gwyddion_simple_field;
    if (starts_with(first_bytes, ":NANONIS_VERSION:")) return ScanFormat::nanonis;
    if (starts_with(first_bytes, "\x01\xb0\x93\xff")) return ScanFormat::nt_mdt;
    // WSxM needs both the "SxM Image file" text near the start and one of the two opening lines;
    // either alone does not count.
    if (early_text_has(first_bytes, "SxM Image file") &&
        (starts_with(first_bytes, "WSxM file copyright") || starts_with(first_bytes, "Nanotec Electronica")))
        return ScanFormat::wsxm;
    // These content checks run only after every fixed magic has failed, so a file carrying one of
    // those magics never reaches them.
    if (looks_like_jpk_image(first_bytes)) return ScanFormat::jpk_image;
    if (looks_like_jpk_force(first_bytes)) return ScanFormat::jpk_force;
    if (looks_like_igor(first_bytes)) return ScanFormat::igor;
    return std::nullopt;
}

ModelResult read_scan_model(ScanFormat format, std::span<const std::uint8_t> bytes) {
    switch (format) {
    case ScanFormat::gwyddion: return read_gwyddion(bytes);
    case ScanFormat::gwyddion_simple_field: return read_simple_field(bytes);
    case ScanFormat::nanonis: return read_nanonis(bytes);
    case ScanFormat::igor: return read_igor(bytes);
    case ScanFormat::jpk_image: return read_jpk_image(bytes);
    case ScanFormat::jpk_force: return read_jpk_force(bytes);
    case ScanFormat::nt_mdt: return read_nt_mdt(bytes);
    case ScanFormat::wsxm: return read_wsxm(bytes);
    }
    // Only a value outside the enum reaches this refusal.
    return FormatRefusal{format, "not a format this build reads"};
}

}  // namespace dozaru
