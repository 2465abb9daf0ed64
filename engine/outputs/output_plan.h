// Every file a conversion writes, named in one place: the writers, "-update",
// the records, the run's collision check and the folder walk all ask here
// instead of knowing ".TIF" themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"

namespace dozaru {

// What kind of file an output is.
// Those of force curves come last: the curves as text, and a force
// volume's maps of adhesion, largest force and modulus.
enum class OutputKind { picture, heights, figure, gray16, record, curves, adhesion, max_force, modulus };

// "picture", "heights", "figure", "gray16", "record", "curves", "adhesion",
// "max-force", "modulus".
std::string_view output_kind_name(OutputKind kind);

// A file a conversion wrote.
struct OutputRecord {
    std::string name;
    OutputKind kind = OutputKind::picture;
};

// A file a conversion is to write. index: the picture (figures, pictures) or
// the image (heights, 16-bit PNGs) it belongs to; 0 for the record.
struct PlannedOutput {
    OutputKind kind = OutputKind::picture;
    std::size_t index = 0;
    std::string name;
};

// The number an output of item index (from 0) of count carries in its name:
// 0, no number, when it is the only one.
constexpr std::size_t output_number(std::size_t index, std::size_t count) { return count < 2 ? 0 : index + 1; }

// base + ".TIF", ".heights.TIF", ".gray16.png", ".figure.png",
// ".curves.csv", ".adhesion.TIF" ... or ".json", with ".N" before the suffix for a number above 0. The upper-case
// ".TIF" keeps a later folder run from reading an output back as a scan.
std::string output_name(const std::string& base, OutputKind kind, std::size_t number,
                        FigureFormat figure = FigureFormat::png);

// How many pictures a file of this many images gets: one per image when
// split, else one with the images side by side.
std::size_t picture_count(std::size_t images, const ConversionSettings& settings);

// What a force file adds to its outputs: a single curve has no picture (its
// figure is its plot), a force volume has its maps beside its image's.
// A force volume's modulus map is an output only where it can be fitted.
enum class ForceOutputs { none, curve, volume, volume_with_modulus };

// Every output of an input whose outputs are named after base, in the order
// they are claimed: pictures, heights, 16-bit PNGs, curves and maps, the
// record, figures.
std::vector<PlannedOutput> plan_outputs(const std::string& base, const ConversionSettings& settings,
                                        std::size_t images, ForceOutputs force = ForceOutputs::none);

// Whether a failed write of this output is a TIFF that could not be written
// (pictures, heights, TIFF figures) rather than another file.
bool is_tiff_output(OutputKind kind, FigureFormat figure = FigureFormat::png);

// The name an output (of any kind, the run summary too) is written under
// until it is whole: target + ".part-" + 8 hex digits of number.
std::string temporary_name(std::string_view target, std::uint32_t number);

// Whether a name is such a temporary, of whatever output: one left by a
// run that was killed is never read as a scan.
bool is_temporary_name(std::string_view name);

// A folder entry this program writes, which a folder run never reads back:
// an output or the temporary of any output.
bool is_own_output(std::string_view entry_name);

}  // namespace dozaru
