// Levelling and range steps on an image's samples before the tone map, as
// raw height data need them: a tilt or a bow, row offsets, features that
// would pull the fits, and a range far narrower than 16 bits.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/parallel.h"
#include "base/records.h"

namespace dozaru {

// The methods' numbers as the steps count with them: a level method's is the
// total degree of the surface subtracted.
namespace level_method {
constexpr int none = static_cast<int>(LevelMethod::none), plane = static_cast<int>(LevelMethod::plane),
              poly2 = static_cast<int>(LevelMethod::poly2), poly3 = static_cast<int>(LevelMethod::poly3);
}
namespace align_method {
constexpr int none = static_cast<int>(AlignMethod::none), median = static_cast<int>(AlignMethod::median),
              mdiff = static_cast<int>(AlignMethod::mdiff), poly1 = static_cast<int>(AlignMethod::poly1),
              poly2 = static_cast<int>(AlignMethod::poly2), poly3 = static_cast<int>(AlignMethod::poly3);
}

// The methods' names, in the order of their numbers from 1: the choices
// of "-level=" and "-align=".
inline constexpr std::string_view level_method_names = "plane|poly2|poly3";
inline constexpr std::string_view align_method_names = "median|mdiff|poly1|poly2|poly3";

// The steps in force, each once: the scars' threshold, the methods (0:
// none), the mask when it takes part, and the auto range.
struct StepsInForce {
    std::optional<double> scars;
    int level = 0;
    int align = 0;
    std::optional<double> mask;
    std::optional<double> autorange;
};
StepsInForce steps_in_force(const ConversionSettings& settings);

// "plane", "mdiff" ... for a method's number; empty for none.
std::string_view level_method_name(int method);
std::string_view align_method_name(int method);

// The words of the steps in force, as the "Pre-pass:" line names them
// ("-scars=3", "-level=poly2", "-align", "-mask=1", "-autorange=0.5").
std::vector<std::string> prepass_words(const ConversionSettings& settings);

// True when any pre-pass step is in force (a mask alone is none).
bool prepass_wanted(const ConversionSettings& settings);

// True when the mask takes part: it needs a level or align step to leave
// the features out of.
bool mask_in_force(const ConversionSettings& settings);

// What a run prints after its settings line: "Pre-pass: -level=poly2
// -align=mdiff -mask=1 -autorange=0.5\n" naming the steps in force, then
// mask_without_fit_warning() when a mask has nothing to act on; empty when
// there is neither.
std::string prepass_announcement(const ConversionSettings& settings);
std::string mask_without_fit_warning();

// Working memory of the steps, taken once for the largest image so that
// the steps themselves do not allocate. Its size does not grow with the
// image beyond one bit a sample for the mask and one number a row: medians
// and percentiles are found in value buckets of bounded size, and sums are
// kept for a window of rows at a time.
struct PrepassScratch {
    struct Slot {  // one running task's
        std::vector<std::uint32_t> counts;  // values per bucket
        std::vector<double> values;         // a row's values to select from
        std::vector<double> gathered;       // the values of the buckets wanted
        double least = 0.0, most = 0.0;
        std::size_t count = 0;
    };
    std::vector<Slot> slots;
    std::vector<double> gathered;  // a whole image's buckets wanted
    std::vector<double> partials;  // sums per row for a window of rows
    std::vector<std::uint64_t> mask;  // one bit a sample: left out of the fits
    std::vector<std::uint64_t> scar_marks;   // one bit a sample: part of a scar
    std::vector<std::uint32_t> differences;  // row-to-row differences per whole step, one table a task
    std::vector<double> row_offsets;         // each row's offset (mdiff)

    // For images of up to count samples in up to `lines` rows and up to
    // `threads` tasks at once (the mask, the scars' marks and the rows'
    // offsets only when the settings put them in force); false when memory
    // is short. Without it the steps take what they need and may throw
    // std::bad_alloc.
    bool reserve(std::size_t count, const ConversionSettings& settings = {}, int threads = 1, std::size_t lines = 0);
};

// Puts an image's original values (as they were before correct_image)
// back into values.
using ReloadValues = std::function<void(std::span<double> values)>;

// A scar is at least this many pixels of one row.
inline constexpr std::int64_t minimum_scar_length = 4;

// values: width x lines, stored order (row 0 first), in 16-bit units.
//
// Mends the scars in place and returns how many it mended: the pieces of a
// row (rows 1 to lines - 2), at least minimum_scar_length long, whose every
// value lies more than k times the median of |row y + 1 - row y| (over
// every column and row pair; their mean when the median is 0) above both
// neighbours' values in its column, or every value below both. All are
// found on the values as given; then each value of a piece becomes the mean
// of its column's neighbours, the even rows' first, then the odd rows' from
// them. The result is the same bits for any parallel.
std::int64_t mend_scars(std::span<double> values, std::int64_t width, std::int64_t lines, double k,
                        PrepassScratch& scratch, const Parallel& parallel = sequential());

// values: width x lines, stored order (row 0 first), in 16-bit units.
//
// Every correction the settings ask for, in place, before any auto range:
// the scars mended (mend_scars, with settings.scars), then the level step,
// then the align step, each subtracted from every value.
//   level plane, poly2, poly3: the least-squares polynomial surface of that
//     total degree in the column x and row y (terms x^p y^q, p + q <= N);
//   align median: each row's median (the mean of the middle two for an
//     even count);
//   align mdiff: s(0) = 0, s(i + 1) = s(i) + the median over the columns of
//     row i + 1 minus row i; m(i) the median of row i; a + b i the
//     least-squares line through s(i) - m(i) over the rows; s(i) - (a + b i)
//     from row i;
//   align polyN: each row's own least-squares polynomial of degree N in x.
// With a mask (mask_in_force), twice: the steps on every value; then the
// values more than mask standard deviations (population) from their mean
// are left out, reload brings the original values back, the steps run
// again with each fit, median and difference over the values left in (for
// mdiff, the columns left in in both rows; a row with too few of them for
// its method, none for a median or a difference and fewer than N + 1 for a
// polynomial, uses all of its own, and so does a surface with fewer values
// left in than terms; but a row with none left in stays out of mdiff's
// line), and the mean of the values left in is subtracted.
// reload is needed for the mask; without it the steps run once, on every
// value. The result is the same bits for any parallel. Returns how many
// scars were mended.
std::int64_t correct_image(std::span<double> values, std::int64_t width, std::int64_t lines,
                   const ConversionSettings& settings, PrepassScratch& scratch,
                   const Parallel& parallel = sequential(), const ReloadValues& reload = {});

// correct_image for values of which some are NaN (samples never recorded):
// the fits, medians and differences leave them out as the mask does, the
// scars are looked for among the others' neighbours, and they stay NaN.
std::int64_t correct_image_with_missing(std::span<double> values, std::int64_t width, std::int64_t lines,
                                        const ConversionSettings& settings, PrepassScratch& scratch,
                                        const Parallel& parallel = sequential(), const ReloadValues& reload = {});

// Stretches the range between the percentiles percent and 100 - percent to
// the full 16 bits; everything 0 when that range is empty.
void auto_range(std::span<double> values, double percent, PrepassScratch& scratch);

// The same as a mapping, value -> -32768 + (value - low) * scale, for
// store_samples to apply on its way (one pass over the values fewer).
struct RangeMap {
    double low = 0.0, scale = 0.0;
    bool empty = true;  // every value becomes 0; low is then the one value the ends fell on
    double operator()(double value) const { return empty ? 0.0 : -32768.0 + (value - low) * scale; }
};
RangeMap find_auto_range(std::span<const double> values, double percent, PrepassScratch& scratch,
                         const Parallel& parallel = sequential());

// A value as a 16-bit sample: clamped first, so the conversion cannot
// overflow; then rounded half away from zero by the truncated value and its
// remainder.
inline std::int16_t stored_sample(double value) {
    if (!(value >= -32768.0)) value = -32768.0;
    if (value > 32767.0) value = 32767.0;
    auto whole = static_cast<std::int32_t>(value);
    const double rest = value - whole;
    whole += static_cast<std::int32_t>(rest >= 0.5) - static_cast<std::int32_t>(rest <= -0.5);
    return static_cast<std::int16_t>(whole);
}

// Each value as stored_sample makes it, as a little-endian sample.
void store_samples(std::span<const double> values, std::uint8_t* samples);
void store_samples(std::span<const double> values, std::uint8_t* samples, RangeMap map);
// The same in strips on the threads, through map when there is one; the
// samples may take the place of the values themselves (samples at their
// first byte) or lie apart from them.
void store_samples(std::span<const double> values, std::uint8_t* samples, const std::optional<RangeMap>& map,
                   const Parallel& parallel);

}  // namespace dozaru
