// The level and align steps, with and without the mask, in place on an
// image's values.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <new>

#include "flatten/least_squares.h"
#include "flatten/mask.h"
#include "flatten/prepass.h"
#include "flatten/selection.h"
#include "flatten/steps.h"

namespace dozaru {
namespace flatten {
namespace {

// ----------------------------------------------------------------- level

// The surface a level step subtracts, row by row.
struct Surface {
    enum Kind { none, plane, polynomial } kind = none;
    double a = 0.0, b = 0.0, c = 0.0;  // plane: a + b x + c y
    // polynomial: sum of coefficient(t) P(p(t), x) Q(q(t), y)
    GridBasis columns, rows;
    int terms = 0;
    std::array<std::array<int, 2>, most_terms> term{};
    Vector coefficient{};

    void subtract(std::int64_t y, double* line, std::int64_t width) const {
        if (kind == plane) {
            const double base = a + c * static_cast<double>(y);
            for (std::int64_t x = 0; x < width; ++x) line[x] -= base + b * static_cast<double>(x);
        } else if (kind == polynomial) {
            double q[4] = {0.0, 0.0, 0.0, 0.0};
            rows.at(y, q);
            std::array<double, 4> d{};  // the coefficient of P(p, x) in this row
            for (int t = 0; t < terms; ++t)
                d[static_cast<std::size_t>(term[static_cast<std::size_t>(t)][0])] +=
                    coefficient[static_cast<std::size_t>(t)] * q[term[static_cast<std::size_t>(t)][1]];
            subtract_polynomial(columns, line, width, d);
        }
    }
};

// Of each of count rows from row on: the sum of its values and of their
// moments about the middle column.
template <int count>
void plane_row_sums(const Image& image, std::int64_t row, double mean_column, double* sums) {
    const double* line[count];
    double row_sum[count], row_column_moment[count];
    for (int k = 0; k < count; ++k) line[k] = image.row(row + k), row_sum[k] = 0.0, row_column_moment[k] = 0.0;
    for (std::int64_t column = 0; column < image.width; ++column)
        for (int k = 0; k < count; ++k) {
            row_sum[k] += line[k][column];
            row_column_moment[k] += (column - mean_column) * line[k][column];
        }
    for (int k = 0; k < count; ++k) {
        sums[k * sums_per_row] = row_sum[k];
        sums[k * sums_per_row + 1] = row_column_moment[k];
    }
}

// The least-squares plane by the moments of every value. On a full grid the
// centred column and row are orthogonal, so the slopes are two independent
// one-variable fits. The sums go row by row in row order.
Surface fit_plane(const Image& image, PrepassScratch& scratch, const Parallel& parallel) {
    const std::int64_t width = image.width, lines = image.lines;
    const double mean_column = (width - 1) / 2.0, mean_row = (lines - 1) / 2.0;
    double sum = 0.0, column_moment = 0.0, row_moment = 0.0;
    sum_rows(
        parallel, lines, scratch,
        [&](std::int64_t row, int count, double* sums) {
            if (count == 2)
                plane_row_sums<2>(image, row, mean_column, sums);
            else
                plane_row_sums<1>(image, row, mean_column, sums);
        },
        [&](std::int64_t row, const double* sums) {
            sum += sums[0];
            column_moment += sums[1];
            row_moment += (row - mean_row) * sums[0];
        });
    const double w = static_cast<double>(width), h = static_cast<double>(lines);
    // Sum of (column - mean)^2 over the grid: lines * width (width^2 - 1) / 12.
    const double column_spread = h * w * (w * w - 1.0) / 12.0;
    const double row_spread = w * h * (h * h - 1.0) / 12.0;
    Surface surface;
    surface.kind = Surface::plane;
    surface.b = column_spread > 0.0 ? column_moment / column_spread : 0.0;
    surface.c = row_spread > 0.0 ? row_moment / row_spread : 0.0;
    surface.a = sum / (w * h) - surface.b * mean_column - surface.c * mean_row;
    return surface;
}

// The terms x^p y^q, p + q <= degree, that the image's grid tells apart,
// lowest total degree first.
Surface polynomial_terms(const Image& image, int degree) {
    Surface surface;
    surface.kind = Surface::polynomial;
    surface.columns = GridBasis(image.width, degree);
    surface.rows = GridBasis(image.lines, degree);
    for (int total = 0; total <= degree; ++total)
        for (int q = 0; q <= total; ++q) {
            const int p = total - q;
            if (p < surface.columns.degrees && q < surface.rows.degrees)
                surface.term[static_cast<std::size_t>(surface.terms++)] = {p, q};
        }
    return surface;
}

// The least-squares polynomial surface over the values the mask keeps (all
// without a mask). Per row: the sums of value P(p, x) and, for a row with
// values left out, of P(a, x) P(b, x); the rows' sums then make the normal
// equations in row order.
void fit_polynomial(const Image& image, Surface& surface, const std::uint64_t* mask, PrepassScratch& scratch,
                    const Parallel& parallel) {
    const GridBasis& columns = surface.columns;
    const Products full = full_row_products(columns, image.width);
    Matrix gram{};
    Vector right{};
    auto one_row = [&](std::int64_t row, double* sums) {
        const double* line = image.row(row);
        const RowMask keeps = row_mask(mask, image, row, 0);
        std::array<double, 4> moments{};
        Products products = full;
        if (keeps.bits == nullptr || keeps.kept != 0) {
            moments = row_moments(columns, line, image.width, keeps.bits, keeps.start);
            if (keeps.bits != nullptr) take_left_out(columns, image.width, keeps, products);
        } else {
            products.fill(0.0);  // a row the mask takes whole adds nothing
        }
        std::copy(moments.begin(), moments.end(), sums);
        std::copy(products.begin(), products.end(), sums + 4);
    };
    sum_rows(
        parallel, image.lines, scratch,
        [&](std::int64_t row, int count, double* sums) {
            // Two rows the mask leaves whole: their moments at once.
            if (count == 2 && row_mask(mask, image, row, 0).bits == nullptr &&
                row_mask(mask, image, row + 1, 0).bits == nullptr) {
                std::array<double, 4> first{}, second{};
                row_moments_of_two(columns, image.row(row), image.row(row + 1), image.width, first, second);
                for (int k = 0; k < 2; ++k) {
                    double* row_sums = sums + k * sums_per_row;
                    std::copy_n((k == 0 ? first : second).begin(), 4, row_sums);
                    std::copy(full.begin(), full.end(), row_sums + 4);
                }
                return;
            }
            for (int k = 0; k < count; ++k) one_row(row + k, sums + k * sums_per_row);
        },
        [&](std::int64_t row, const double* sums) {
            double q[4] = {0.0, 0.0, 0.0, 0.0};
            surface.rows.at(row, q);
            const double* products = sums + 4;
            for (int t = 0; t < surface.terms; ++t) {
                const auto [p, tq] = surface.term[static_cast<std::size_t>(t)];
                right[static_cast<std::size_t>(t)] += q[tq] * sums[p];
                for (int u = t; u < surface.terms; ++u) {
                    const auto [pu, qu] = surface.term[static_cast<std::size_t>(u)];
                    gram[static_cast<std::size_t>(t * most_terms + u)] += q[tq] * q[qu] * products[pair_index(p, pu)];
                }
            }
        });
    surface.coefficient = solve_normal_equations(gram, right, surface.terms);
}

// ----------------------------------------------------------------- align

void subtract(double* line, std::int64_t width, double offset) {
    for (std::int64_t x = 0; x < width; ++x) line[x] -= offset;
}

// The row's median over the values its mask keeps (all of them when it
// keeps none).
void align_median(const Image& image, std::int64_t row, const std::uint64_t* mask, PrepassScratch::Slot& slot) {
    double* line = image.row(row);
    const RowMask keeps = row_mask(mask, image, row, 1);
    const std::int64_t width = image.width;
    double offset = 0.0;
    median([&](std::int64_t, auto visitor) { return visit_row(line, width, keeps, visitor); }, width,
           keeps.bits != nullptr, slot, offset);
    subtract(line, width, offset);
}

// The row's least-squares polynomial of the degree in x, fitted over the
// values its mask keeps when they are at least degree + 1.
void align_polynomial(const Image& image, std::int64_t row, int degree, const GridBasis& columns,
                      const Products& full, const std::uint64_t* mask) {
    double* line = image.row(row);
    const RowMask keeps = row_mask(mask, image, row, degree + 1);
    const int terms = columns.degrees;
    const std::array<double, 4> moments = row_moments(columns, line, image.width, keeps.bits, keeps.start);
    Products products = full;
    if (keeps.bits != nullptr) take_left_out(columns, image.width, keeps, products);
    Matrix gram{};
    Vector right{};
    for (int a = 0; a < terms; ++a) {
        right[static_cast<std::size_t>(a)] = moments[static_cast<std::size_t>(a)];
        for (int b = a; b < terms; ++b)
            gram[static_cast<std::size_t>(a * most_terms + b)] = products[static_cast<std::size_t>(pair_index(a, b))];
    }
    const Vector c = solve_normal_equations(gram, right, terms);
    subtract_polynomial(columns, line, image.width, {c[0], c[1], c[2], c[3]});
}

// Median of differences: the jumps between rows come from the differences,
// the trend across the rows from the rows' medians. Each row's offset from
// the one before is the median over the columns of their differences (over
// the columns the mask keeps in both rows, all when there are none, so that
// the offsets still add up across a row the mask takes whole); the offsets
// add up from s(0) = 0. The running sum alone adds a ramp whenever the
// differences lean one way: a pattern that slides one column a row makes
// most of them -1 while its rows' medians stay level. So the least-squares
// line a + b i through s(i) - m(i), m(i) the median of row i over the values
// the mask keeps, is what the sum adds beyond the medians, and row i loses
// o(i) = s(i) - (a + b i). A row the mask takes whole has no median of its
// own and stays out of the line. The differences and medians are taken a
// window of rows at a time and every row is shifted once, by s(i) and the
// line together, after the last window.
void align_mdiff(const Image& image, const std::uint64_t* mask, PrepassScratch& scratch, const Parallel& parallel) {
    const std::int64_t width = image.width, lines = image.lines;
    // Per row of a window: the step to the next row, the row's median, and
    // whether it has one.
    constexpr std::size_t step_at = 0, median_at = 1, has_median_at = 2;
    if (scratch.row_offsets.size() < static_cast<std::size_t>(lines))
        scratch.row_offsets.resize(static_cast<std::size_t>(lines));
    double* offsets = scratch.row_offsets.data();
    double offset = 0.0;
    LineFit fit;
    for (std::int64_t first = 0; first < lines; first += window_rows) {
        const std::int64_t last = std::min(lines, first + window_rows);
        double* steps = scratch.partials.data();
        for_row_blocks(parallel, first, last, [&](std::int64_t begin, std::int64_t end, std::size_t block) {
            for (std::int64_t row = begin; row < end; ++row) {
                double* sums = steps + (row - first) * sums_per_row;
                const double* upper = image.row(row);
                const RowMask keeps = row_mask(mask, image, row, 0);
                sums[median_at] = 0.0;
                const bool has_median = median(
                    [&](std::int64_t, auto visitor) { return visit_row(upper, width, keeps, visitor); }, width,
                    keeps.bits != nullptr, scratch.slots[block], sums[median_at]);
                sums[has_median_at] = has_median ? 1.0 : 0.0;
                sums[step_at] = 0.0;
                if (row + 1 == lines) break;
                const double* lower = image.row(row + 1);
                const std::int64_t start = row * width;
                bool both = false;
                if (mask != nullptr)
                    for (std::int64_t x = 0; x < width && !both; x += 64)
                        both = kept_in_both(mask, start, start + width, x, width) != 0;
                median([&](std::int64_t, auto visitor) {
                    if (!both) {
                        for (std::int64_t x = 0; x < width; ++x) visitor(lower[x] - upper[x]);
                    } else {
                        for (std::int64_t x = 0; x < width; x += 64)
                            for (std::uint64_t kept = kept_in_both(mask, start, start + width, x, width); kept != 0;
                                 kept &= kept - 1) {
                                const std::int64_t column = x + std::countr_zero(kept);
                                visitor(lower[column] - upper[column]);
                            }
                    }
                    return visitor;
                }, width, true, scratch.slots[block], sums[step_at]);
            }
        });
        // The offsets and the line's points in row order.
        for (std::int64_t row = first; row < last; ++row) {
            const double* sums = steps + (row - first) * sums_per_row;
            offsets[row] = offset;
            if (sums[has_median_at] != 0.0) fit.add(static_cast<double>(row), offset - sums[median_at]);
            offset += sums[step_at];
        }
    }
    // Each row shifted by its offset, then the line added back, in one pass.
    for_row_blocks(parallel, 0, lines, [&](std::int64_t begin, std::int64_t end, std::size_t) {
        for (std::int64_t row = begin; row < end; ++row) {
            const double shift = offsets[row], back = -fit.at(static_cast<double>(row));
            double* line = image.row(row);
            for (std::int64_t x = 0; x < width; ++x) line[x] = (line[x] - shift) - back;
        }
    });
}

// ------------------------------------------------------------------ passes

// The level step, then the align step, with fits, medians and differences
// over the values the mask keeps (every value without a mask). kept: how
// many values the mask keeps.
void run_steps(const Image& image, int level, int align, const std::uint64_t* mask, std::int64_t kept,
               PrepassScratch& scratch, const Parallel& parallel) {
    Surface surface;
    if (level != 0) {
        surface = polynomial_terms(image, level);
        // Fewer values kept than terms: the surface of every value.
        const std::uint64_t* fit_mask = kept >= surface.terms ? mask : nullptr;
        if (level == level_method::plane && fit_mask == nullptr)
            surface = fit_plane(image, scratch, parallel);
        else
            fit_polynomial(image, surface, fit_mask, scratch, parallel);
    }
    const int row_degree = align >= align_method::poly1 ? align - align_method::poly1 + 1 : 0;
    if (align == align_method::median || row_degree != 0) {
        // Row by row while the row is at hand: the surface, then the row's own correction.
        const GridBasis columns(image.width, row_degree);
        const auto full = full_row_products(columns, row_degree != 0 ? image.width : 0);
        for_row_blocks(parallel, 0, image.lines, [&](std::int64_t begin, std::int64_t end, std::size_t block) {
            for (std::int64_t row = begin; row < end; ++row) {
                surface.subtract(row, image.row(row), image.width);
                if (row_degree != 0)
                    align_polynomial(image, row, row_degree, columns, full, mask);
                else
                    align_median(image, row, mask, scratch.slots[block]);
            }
        });
        return;
    }
    if (surface.kind != Surface::none)
        for_row_blocks(parallel, 0, image.lines, [&](std::int64_t begin, std::int64_t end, std::size_t) {
            for (std::int64_t row = begin; row < end; ++row) surface.subtract(row, image.row(row), image.width);
        });
    if (align == align_method::mdiff) align_mdiff(image, mask, scratch, parallel);
}

// Of each of count rows from row on: its mean and the sum of its squared
// deviations from it.
template <int count>
void spread_row_sums(const Image& image, std::int64_t row, double* sums) {
    const std::int64_t width = image.width;
    const double* line[count];
    double sum[count], row_mean[count], row_squares[count];
    for (int k = 0; k < count; ++k) line[k] = image.row(row + k), sum[k] = 0.0, row_squares[k] = 0.0;
    for (std::int64_t x = 0; x < width; ++x)
        for (int k = 0; k < count; ++k) sum[k] += line[k][x];
    for (int k = 0; k < count; ++k) row_mean[k] = sum[k] / static_cast<double>(width);
    for (std::int64_t x = 0; x < width; ++x)
        for (int k = 0; k < count; ++k) row_squares[k] += (line[k][x] - row_mean[k]) * (line[k][x] - row_mean[k]);
    for (int k = 0; k < count; ++k) {
        sums[k * sums_per_row] = row_mean[k];
        sums[k * sums_per_row + 1] = row_squares[k];
    }
}

// Sets the bit of each value more than k population standard deviations
// from the mean; returns how many values are kept.
std::int64_t make_mask(const Image& image, double k, PrepassScratch& scratch, const Parallel& parallel) {
    const std::int64_t width = image.width;
    // Each row's mean and squared deviations, merged row by row (Chan,
    // Golub and LeVeque): one pass, and as exact as two.
    double count = 0.0, mean = 0.0, squares = 0.0;
    sum_rows(
        parallel, image.lines, scratch,
        [&](std::int64_t row, int rows, double* sums) {
            if (rows == 2)
                spread_row_sums<2>(image, row, sums);
            else
                spread_row_sums<1>(image, row, sums);
        },
        [&](std::int64_t, const double* sums) {
            const double added = static_cast<double>(width), total = count + added;
            const double delta = sums[0] - mean;
            mean += delta * (added / total);
            squares += sums[1] + delta * delta * (count * added / total);
            count = total;
        });
    const double limit = k * std::sqrt(squares / count);
    std::uint64_t* bits = scratch.mask.data();
    std::atomic<std::int64_t> left_out_count{0};
    // Blocks start at multiples of 64 rows, so each writes whole words of its own.
    for_row_blocks(parallel, 0, image.lines, [&](std::int64_t begin, std::int64_t end, std::size_t) {
        std::int64_t out = 0;
        std::uint64_t word = 0;
        const std::int64_t first = begin * width, last = end * width;
        for (std::int64_t i = first; i < last; ++i) {
            const bool far = std::fabs(image.values[i] - mean) > limit;
            out += far;
            word |= static_cast<std::uint64_t>(far) << (i & 63);
            if ((i & 63) == 63 || i + 1 == last) {
                bits[i >> 6] = word;
                word = 0;
            }
        }
        left_out_count += out;
    });
    return width * image.lines - left_out_count;
}

// Subtracts the mean of the values the mask keeps (of all when it keeps none).
void subtract_kept_mean(const Image& image, const std::uint64_t* mask, std::int64_t kept, PrepassScratch& scratch,
                        const Parallel& parallel) {
    const std::int64_t width = image.width;
    double total = 0.0;
    sum_rows(
        parallel, image.lines, scratch,
        [&](std::int64_t row, double* sums) {
            const double* line = image.row(row);
            const std::int64_t start = row * width;
            double sum = 0.0;
            for (std::int64_t x = 0; x < width; ++x)
                if (kept == 0 || !left_out(mask, start + x)) sum += line[x];
            sums[0] = sum;
        },
        [&](std::int64_t, const double* sums) { total += sums[0]; });
    const double mean = total / static_cast<double>(kept != 0 ? kept : width * image.lines);
    for_row_blocks(parallel, 0, image.lines, [&](std::int64_t begin, std::int64_t end, std::size_t) {
        for (std::int64_t row = begin; row < end; ++row) subtract(image.row(row), width, mean);
    });
}

}  // namespace

void reserve_slots(PrepassScratch& scratch, int threads) {
    if (scratch.slots.size() < static_cast<std::size_t>(threads)) scratch.slots.resize(static_cast<std::size_t>(threads));
    for (PrepassScratch::Slot& slot : scratch.slots) {
        slot.counts.resize(most_buckets);
        slot.values.resize(gather_limit);
        slot.gathered.resize(gather_limit);
    }
    scratch.gathered.resize(gather_limit);
    scratch.partials.resize(static_cast<std::size_t>(window_rows) * sums_per_row);
}

}  // namespace flatten

using namespace flatten;

bool PrepassScratch::reserve(std::size_t count, const ConversionSettings& settings, int threads, std::size_t lines) {
    try {
        reserve_slots(*this, std::max(1, threads));
        if (mask_in_force(settings)) mask.resize((count + 63) / 64);
        if (align_of(settings) == align_method::mdiff && row_offsets.size() < lines) row_offsets.resize(lines);
        if (settings.scars) {
            scar_marks.resize((count + 63) / 64);
            const auto parts = static_cast<std::size_t>(std::max(1, threads));
            if (differences.size() < parts * 65536) differences.resize(parts * 65536);
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::int64_t correct_image(std::span<double> values, std::int64_t width, std::int64_t lines,
                           const ConversionSettings& settings, PrepassScratch& scratch, const Parallel& parallel,
                           const ReloadValues& reload) {
    const int level = level_of(settings), align = align_of(settings);
    if (width <= 0 || lines <= 0) return 0;
    if (values.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(lines)) return 0;
    const std::int64_t scars =
        settings.scars ? mend_scars(values, width, lines, *settings.scars, scratch, parallel) : 0;
    if (level == 0 && align == 0) return scars;
    reserve_slots(scratch, std::max(1, parallel.threads()));
    const Image image{values.data(), width, lines};
    run_steps(image, level, align, nullptr, 0, scratch, parallel);
    if (!mask_in_force(settings) || !reload) return scars;
    const auto count = static_cast<std::size_t>(width * lines);
    if (scratch.mask.size() < (count + 63) / 64) scratch.mask.resize((count + 63) / 64);
    const std::int64_t kept = make_mask(image, *settings.mask, scratch, parallel);
    reload(values.first(count));
    // The original values again, their scars mended as before.
    if (settings.scars) mend_scars(values, width, lines, *settings.scars, scratch, parallel);
    run_steps(image, level, align, kept != 0 ? scratch.mask.data() : nullptr, kept, scratch, parallel);
    subtract_kept_mean(image, scratch.mask.data(), kept, scratch, parallel);
    return scars;
}

namespace {

// Sets the bit of each NaN value and puts the mean of the others in its
// place, so that the steps' arithmetic stays finite; how many it found.
std::int64_t fill_missing(std::span<double> values, std::vector<std::uint64_t>& bits) {
    bits.assign((values.size() + 63) / 64, 0);
    double sum = 0.0;
    std::int64_t missing = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (std::isnan(values[i])) {
            bits[i >> 6] |= std::uint64_t{1} << (i & 63);
            ++missing;
        } else {
            sum += values[i];
        }
    }
    const auto recorded = static_cast<std::int64_t>(values.size()) - missing;
    const double fill = recorded > 0 ? sum / static_cast<double>(recorded) : 0.0;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (left_out(bits.data(), static_cast<std::int64_t>(i))) values[i] = fill;
    return missing;
}

void restore_missing(std::span<double> values, const std::vector<std::uint64_t>& bits) {
    for (std::size_t i = 0; i < values.size(); ++i)
        if (left_out(bits.data(), static_cast<std::int64_t>(i))) values[i] = NAN;
}

}  // namespace

std::int64_t correct_image_with_missing(std::span<double> values, std::int64_t width, std::int64_t lines,
                                        const ConversionSettings& settings, PrepassScratch& scratch,
                                        const Parallel& parallel, const ReloadValues& reload) {
    const int level = level_of(settings), align = align_of(settings);
    if (width <= 0 || lines <= 0) return 0;
    const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(lines);
    if (values.size() < count) return 0;
    values = values.first(count);
    std::vector<std::uint64_t> missing_bits;
    const std::int64_t missing = fill_missing(values, missing_bits);
    const std::int64_t scars =
        settings.scars ? mend_scars(values, width, lines, *settings.scars, scratch, parallel) : 0;
    if (level != 0 || align != 0) {
        reserve_slots(scratch, std::max(1, parallel.threads()));
        const Image image{values.data(), width, lines};
        const std::int64_t recorded = static_cast<std::int64_t>(count) - missing;
        const std::uint64_t* left = missing != 0 ? missing_bits.data() : nullptr;
        run_steps(image, level, align, left, recorded, scratch, parallel);
        if (mask_in_force(settings) && reload) {
            if (scratch.mask.size() < missing_bits.size()) scratch.mask.resize(missing_bits.size());
            make_mask(image, *settings.mask, scratch, parallel);
            // The features' mask and the missing samples are left out together.
            for (std::size_t w = 0; w < missing_bits.size(); ++w) scratch.mask[w] |= missing_bits[w];
            const std::int64_t kept =
                static_cast<std::int64_t>(count) - left_out_between(scratch.mask.data(), 0, static_cast<std::int64_t>(count));
            reload(values);
            fill_missing(values, missing_bits);
            if (settings.scars) mend_scars(values, width, lines, *settings.scars, scratch, parallel);
            run_steps(image, level, align, kept != 0 ? scratch.mask.data() : nullptr, kept, scratch, parallel);
            subtract_kept_mean(image, scratch.mask.data(), kept, scratch, parallel);
        }
    }
    restore_missing(values, missing_bits);
    return scars;
}

}  // namespace dozaru
