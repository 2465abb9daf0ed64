#include "flatten/prepass.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

#include "base/numbers.h"

namespace dozaru {
namespace {

// Selections: at most this many buckets, and the values of the buckets
// wanted are ordered only when there are at most this many of them;
// otherwise the bucket is split again.
constexpr std::size_t most_buckets = 16384;
constexpr std::size_t gather_limit = 32768;
// Rows whose sums are held at once: a multiple of 64 (see for_row_blocks).
constexpr std::int64_t window_rows = 1024;
constexpr std::size_t sums_per_row = 16;
// A fit term whose pivot falls below this share of its own square sum is
// not determined by the values in the fit; it is left out.
constexpr double pivot_floor = 1e-10;

struct NamedMethod {
    std::string_view name;
    int method;
};

constexpr NamedMethod level_names[] = {
    {"plane", level_method::plane}, {"poly2", level_method::poly2}, {"poly3", level_method::poly3}};
constexpr NamedMethod align_names[] = {{"median", align_method::median},
                                       {"mdiff", align_method::mdiff},
                                       {"poly1", align_method::poly1},
                                       {"poly2", align_method::poly2},
                                       {"poly3", align_method::poly3}};

template <std::size_t count>
int method_named(const NamedMethod (&names)[count], std::string_view name) {
    for (const NamedMethod& named : names)
        if (equals_ignoring_case(name, named.name)) return named.method;
    return 0;
}

template <std::size_t count>
std::string_view name_of(const NamedMethod (&names)[count], int method) {
    for (const NamedMethod& named : names)
        if (named.method == method) return named.name;
    return {};
}

// Settings values outside the methods count as no step.
int level_of(const ConversionSettings& settings) {
    return settings.level >= level_method::plane && settings.level <= level_method::poly3 ? settings.level : 0;
}
int align_of(const ConversionSettings& settings) {
    return settings.align >= align_method::median && settings.align <= align_method::poly3 ? settings.align : 0;
}

// ---------------------------------------------------------------- threads

// Blocks of rows [first, last) for body(first, last, block): every block
// but the last a multiple of 64 rows, so when first is a multiple of 64 no
// two blocks share a 64-bit word of the mask. block numbers the scratch
// slot to use.
template <typename Body>
void for_row_blocks(const Parallel& parallel, std::int64_t first, std::int64_t last, const Body& body) {
    for_blocks(parallel, first, last, 64, body);
}

// Row sums for windows of rows, made in parallel and handed to combine in
// row order, so that a total comes out the same whatever ran the blocks.
template <typename RowSums, typename Combine>
void sum_rows(const Parallel& parallel, std::int64_t lines, PrepassScratch& scratch, const RowSums& row_sums,
              const Combine& combine) {
    for (std::int64_t first = 0; first < lines; first += window_rows) {
        const std::int64_t last = std::min(lines, first + window_rows);
        for_row_blocks(parallel, first, last, [&](std::int64_t begin, std::int64_t end, std::size_t) {
            for (std::int64_t row = begin; row < end; ++row)
                row_sums(row, scratch.partials.data() + (row - first) * sums_per_row);
        });
        for (std::int64_t row = first; row < last; ++row)
            combine(row, static_cast<const double*>(scratch.partials.data() + (row - first) * sums_per_row));
    }
}

// ------------------------------------------------------------------- mask

bool left_out(const std::uint64_t* mask, std::int64_t index) { return (mask[index >> 6] >> (index & 63)) & 1u; }

// How many of the bits [begin, end) are set.
std::int64_t left_out_between(const std::uint64_t* mask, std::int64_t begin, std::int64_t end) {
    std::int64_t count = 0;
    for (; begin < end && (begin & 63) != 0; ++begin) count += left_out(mask, begin);
    for (; end - begin >= 64; begin += 64) count += std::popcount(mask[begin >> 6]);
    for (; begin < end; ++begin) count += left_out(mask, begin);
    return count;
}

struct Image {
    double* values;
    std::int64_t width, lines;
    double* row(std::int64_t y) const { return values + y * width; }
};

// The mask's values of one row: none (no mask), some, or, when the row
// keeps fewer than its method needs, none either.
struct RowMask {
    const std::uint64_t* bits = nullptr;  // null: every value counts
    std::int64_t start = 0;               // bit of the row's first value
    std::int64_t kept = 0;                // with bits: how many values count
};

RowMask row_mask(const std::uint64_t* mask, const Image& image, std::int64_t row, std::int64_t needed) {
    if (mask == nullptr) return {};
    const std::int64_t start = row * image.width;
    const std::int64_t out = left_out_between(mask, start, start + image.width);
    if (out == 0 || image.width - out < needed) return {};
    return {mask, start, image.width - out};
}

// Calls visit(value) for each value of a row that counts.
template <typename Visitor>
Visitor visit_row(const double* line, std::int64_t width, const RowMask& keeps, Visitor visitor) {
    if (keeps.bits == nullptr) {
        for (std::int64_t x = 0; x < width; ++x) visitor(line[x]);
    } else {
        for (std::int64_t x = 0; x < width; ++x)
            if (!left_out(keeps.bits, keeps.start + x)) visitor(line[x]);
    }
    return visitor;
}

// -------------------------------------------------------------- selection

// The values of at most two ranks (ascending) among a set of values.
struct Ranks {
    std::array<std::size_t, 2> at{};
    int count = 0;
};

Ranks median_ranks(std::size_t n) {
    if (n % 2 == 1) return {{n / 2, 0}, 1};
    return {{n / 2 - 1, n / 2}, 2};
}

double median_of(const Ranks& ranks, const std::array<double, 2>& found) {
    return ranks.count == 1 ? found[0] : (found[0] + found[1]) / 2.0;
}

// A set of values in parts: each(part, visitor) calls visitor(value) for
// every value of the part and returns the visitor. Held by value, what a
// visitor gathers stays in registers through the loop. Each part has a
// slot of its own; the parts run on parallel when one is given.
template <typename Each>
struct ValueSet {
    const Each& each;
    std::int64_t parts;
    PrepassScratch::Slot* slots;
    double* gathered;  // room for gather_limit values
    const Parallel* parallel;

    template <typename Body>
    void for_parts(const Body& body) const {
        if (parallel == nullptr || parts == 1) {
            for (std::int64_t part = 0; part < parts; ++part) body(part);
        } else {
            parallel->run(parts, [&](std::int64_t part) { body(part); });
        }
    }
};

constexpr double infinity = std::numeric_limits<double>::infinity();

// The least and most value, and how many there are.
struct Extent {
    double least = infinity, most = -infinity;
    std::size_t count = 0;
    void operator()(double value) {
        least = std::min(least, value);
        most = std::max(most, value);
        ++count;
    }
    void merge(const Extent& other) {
        least = std::min(least, other.least);
        most = std::max(most, other.most);
        count += other.count;
    }
};

// Monotonic in the value, so the buckets keep the values' order. Halves,
// so that no width between finite values overflows; usable unless the
// interval is too narrow for its inverse to be finite (far below any
// difference of samples).
struct Buckets {
    double half_low = 0.0, scale = 0.0;
    std::size_t count = 0;
    Buckets(double low, double high, std::size_t buckets)
        : half_low(low * 0.5), scale(static_cast<double>(buckets) / (high * 0.5 - low * 0.5)), count(buckets) {}
    bool usable() const { return scale > 0.0 && scale < infinity; }
    std::size_t operator()(double value) const {
        const double at = (value * 0.5 - half_low) * scale;
        return at < static_cast<double>(count - 1) ? static_cast<std::size_t>(static_cast<std::int64_t>(at)) : count - 1;
    }
};

// Extents per part, merged in part order.
template <typename Each, typename Visitor>
Extent merged_extent(const ValueSet<Each>& set, const Visitor& visitor) {
    set.for_parts([&](std::int64_t part) {
        const Visitor found = set.each(part, visitor);
        PrepassScratch::Slot& slot = set.slots[part];
        slot.least = found.extent.least;
        slot.most = found.extent.most;
        slot.count = found.extent.count;
    });
    Extent extent;
    for (std::int64_t part = 0; part < set.parts; ++part)
        extent.merge({set.slots[part].least, set.slots[part].most, set.slots[part].count});
    return extent;
}

// The values of ranks among the values of the set that lie in [low, high],
// exactly as a full sort of them would give them: counts per value bucket
// find each rank's bucket; a bucket of few values is ordered, a bucket of
// many is split again by the same means, so the memory stays bounded.
// There are n values in [low, high]; ranks count from low. whole: every
// value of the set lies in [low, high].
template <bool whole, typename Each>
std::array<double, 2> select_between(const ValueSet<Each>& set, double low, double high, std::size_t n,
                                     const Ranks& ranks) {
    std::array<double, 2> found{};
    if (!(high > low)) {
        found.fill(low);
        return found;
    }
    const Buckets buckets(low, high, std::clamp<std::size_t>(n / 8, 16, most_buckets));
    if (!buckets.usable()) {
        // Values apart by less than 1e-300: the distinct values from the
        // lowest up, one a pass (the count of those equal to the current
        // one, and the least above it).
        struct Next {
            double low, high, current;
            Extent extent;  // least: the next value; count: those equal
            void operator()(double value) {
                if (!(value >= low && value <= high)) return;
                extent.count += value == current;
                if (value > current) extent.least = std::min(extent.least, value);
            }
        };
        for (int r = 0; r < ranks.count; ++r) {
            std::size_t rank = ranks.at[static_cast<std::size_t>(r)];
            double current = low;
            for (;;) {
                const Extent next = merged_extent(set, Next{low, high, current, {}});
                if (rank < next.count || !(next.least <= high)) break;
                rank -= next.count;
                current = next.least;
            }
            found[static_cast<std::size_t>(r)] = current;
        }
        return found;
    }

    // Counts per bucket, part by part, summed into the first part's slot.
    struct Count {
        std::uint32_t* counts;
        Buckets buckets;
        double low, high;
        void operator()(double value) const {
            if (whole || (value >= low && value <= high)) ++counts[buckets(value)];
        }
    };
    set.for_parts([&](std::int64_t part) {
        std::uint32_t* counts = set.slots[part].counts.data();
        std::fill(counts, counts + buckets.count, 0u);
        set.each(part, Count{counts, buckets, low, high});
    });
    std::uint32_t* counts = set.slots[0].counts.data();
    for (std::int64_t part = 1; part < set.parts; ++part)
        for (std::size_t b = 0; b < buckets.count; ++b) counts[b] += set.slots[part].counts[b];

    // Each rank's bucket and the values below it.
    std::array<std::size_t, 2> bucket{}, before{};
    std::size_t below = 0, b = 0;
    for (int r = 0; r < ranks.count; ++r) {
        const std::size_t rank = ranks.at[static_cast<std::size_t>(r)];
        while (b + 1 < buckets.count && below + counts[b] <= rank) below += counts[b++];
        bucket[static_cast<std::size_t>(r)] = b;
        before[static_cast<std::size_t>(r)] = below;
    }
    const bool same = ranks.count == 2 && bucket[0] == bucket[1];
    std::array<std::size_t, 2> size{counts[bucket[0]], ranks.count == 2 ? counts[bucket[1]] : 0};
    const std::size_t together = size[0] + (ranks.count == 2 && !same ? size[1] : 0);

    if (together <= gather_limit) {
        // One pass gathers the values of both buckets, each part into its
        // own stretch after the parts before it; the order of the values in
        // a bucket does not matter for the value of a rank.
        struct Gather {
            double* gathered;
            Buckets buckets;
            double low, high;
            std::size_t first_bucket, second_bucket;
            bool two;
            std::size_t at_first, at_second;
            void operator()(double value) {
                if (!whole && !(value >= low && value <= high)) return;
                const std::size_t at = buckets(value);
                if (at == first_bucket)
                    gathered[at_first++] = value;
                else if (two && at == second_bucket)
                    gathered[at_second++] = value;
            }
        };
        const std::size_t second = same ? 0 : size[0];
        const bool two = ranks.count == 2 && !same;
        auto part_count = [&](std::int64_t part, std::size_t wanted) -> std::size_t {
            if (part > 0) return set.slots[part].counts[wanted];
            std::size_t own = counts[wanted];  // the sum: less the other parts'
            for (std::int64_t other = 1; other < set.parts; ++other) own -= set.slots[other].counts[wanted];
            return own;
        };
        set.for_parts([&](std::int64_t part) {
            Gather gather{set.gathered, buckets, low, high, bucket[0], bucket[1], two, 0, second};
            for (std::int64_t earlier = 0; earlier < part; ++earlier) {
                gather.at_first += part_count(earlier, bucket[0]);
                if (two) gather.at_second += part_count(earlier, bucket[1]);
            }
            set.each(part, gather);
        });
        for (int r = ranks.count - 1; r >= 0; --r) {
            const auto k = static_cast<std::size_t>(r);
            double* first = set.gathered + (k == 1 ? second : 0);
            // With both ranks in one bucket the higher one is placed first,
            // and the lower one lies before it.
            double* last = first + (same && k == 0 ? ranks.at[1] - before[1] : size[k]);
            double* at = first + (ranks.at[k] - before[k]);
            std::nth_element(first, at, last);
            found[k] = *at;
        }
        return found;
    }
    // A bucket of too many values: its own interval (the least and most
    // value in it) is split again, rank by rank.
    struct InBucket {
        Buckets buckets;
        double low, high;
        std::size_t wanted;
        Extent extent;
        void operator()(double value) {
            if ((whole || (value >= low && value <= high)) && buckets(value) == wanted) extent(value);
        }
    };
    for (int r = 0; r < ranks.count; ++r) {
        const auto k = static_cast<std::size_t>(r);
        const Extent extent = merged_extent(set, InBucket{buckets, low, high, bucket[k], {}});
        found[k] = select_between<false>(set, extent.least, extent.most, size[k],
                                         Ranks{{ranks.at[k] - before[k], 0}, 1})[0];
    }
    return found;
}

// The values of the ranks that ranks_of(n) gives for a set of n values;
// n comes back too (0: an empty set, nothing found).
template <typename Each, typename RanksOf>
std::array<double, 2> select_ranks(const ValueSet<Each>& set, const RanksOf& ranks_of, Ranks& ranks,
                                   std::size_t& n) {
    struct All {
        Extent extent;
        void operator()(double value) { extent(value); }
    };
    const Extent extent = merged_extent(set, All{});
    n = extent.count;
    if (n == 0) return {};
    ranks = ranks_of(n);
    return select_between<true>(set, extent.least, extent.most, n, ranks);
}

// The median of at most `most` values (a row's, or its differences from
// the next row's); nothing when there are none. Values that are worked out
// or picked by a mask (copy_first) are copied once when there are up to
// gather_limit of them, so that the passes after it read them in a row.
template <typename Each>
bool median(const Each& each, std::int64_t most, bool copy_first, PrepassScratch::Slot& slot, double& result) {
    Ranks ranks;
    std::size_t n = 0;
    std::array<double, 2> found{};
    if (copy_first && most <= static_cast<std::int64_t>(gather_limit)) {
        struct Copy {
            double* copy;
            Extent extent;
            void operator()(double value) {
                copy[extent.count] = value;
                extent(value);
            }
        };
        const Extent extent = each(0, Copy{slot.values.data(), {}}).extent;
        n = extent.count;
        if (n == 0) return false;
        const double* copy = slot.values.data();
        const auto copied = [copy, n](std::int64_t, auto visitor) {
            for (std::size_t i = 0; i < n; ++i) visitor(copy[i]);
            return visitor;
        };
        const ValueSet<decltype(copied)> set{copied, 1, &slot, slot.gathered.data(), nullptr};
        ranks = median_ranks(n);
        found = select_between<true>(set, extent.least, extent.most, n, ranks);
    } else {
        const ValueSet<Each> set{each, 1, &slot, slot.gathered.data(), nullptr};
        found = select_ranks(set, median_ranks, ranks, n);
        if (n == 0) return false;
    }
    result = median_of(ranks, found);
    return true;
}

// ------------------------------------------------------------- polynomials

// Polynomials of degree 0 to 3 in a column (or row) number x from 0 to
// count - 1, orthonormal on that grid (mean square 1): the discrete
// Chebyshev polynomials in the centred, scaled coordinate
// u = 2 x / (count - 1) - 1, from
//   P(k + 1) = (u P(k) - sqrt(beta(k)) P(k - 1)) / sqrt(beta(k + 1)),
//   beta(k) = k^2 (count^2 - k^2) / ((4 k^2 - 1) (count - 1)^2).
// Their sums stay of the size of the values for any image size, which keeps
// the normal equations well conditioned. A grid of count points tells only
// degrees below count apart: the higher ones are left out. Pixel by pixel
// they are summed and subtracted through the powers of u, which for u in
// [-1, 1] and degrees up to 3 lose nothing either.
struct GridBasis {
    int degrees = 1;  // present: 0 .. degrees - 1
    double step = 0.0;
    std::array<double, 4> root_beta{}, inverse_root_beta{};
    // The same polynomials in powers of u: P(k) = sum of power[k][j] u^j.
    std::array<std::array<double, 4>, 4> power{};

    GridBasis() = default;
    GridBasis(std::int64_t count, int degree) {
        degrees = static_cast<int>(std::min<std::int64_t>(degree + 1, std::max<std::int64_t>(count, 1)));
        power[0][0] = 1.0;
        if (count < 2) return;
        const double n = static_cast<double>(count);
        step = 2.0 / (n - 1.0);
        for (std::size_t k = 1; k < static_cast<std::size_t>(degrees); ++k) {
            const double kk = static_cast<double>(k) * static_cast<double>(k);
            const double beta = kk * (n * n - kk) / ((4.0 * kk - 1.0) * (n - 1.0) * (n - 1.0));
            root_beta[k] = std::sqrt(beta);
            inverse_root_beta[k] = 1.0 / root_beta[k];
            for (std::size_t j = 0; j <= k; ++j)
                power[k][j] = inverse_root_beta[k] * ((j > 0 ? power[k - 1][j - 1] : 0.0) -
                                                      (k > 1 ? root_beta[k - 1] * power[k - 2][j] : 0.0));
        }
    }

    void at(std::int64_t x, double* p) const {
        p[0] = 1.0;
        if (degrees == 1) return;
        const double u = static_cast<double>(x) * step - 1.0;
        p[1] = u * inverse_root_beta[1];
        if (degrees == 2) return;
        p[2] = (u * p[1] - root_beta[1]) * inverse_root_beta[2];
        if (degrees == 3) return;
        p[3] = (u * p[2] - root_beta[2] * p[1]) * inverse_root_beta[3];
    }
};

// Sums of value P(k, x) over a row (over the values it keeps when a mask
// is given), from the sums of value u^j.
std::array<double, 4> row_moments(const GridBasis& basis, const double* line, std::int64_t width,
                                  const std::uint64_t* mask = nullptr, std::int64_t start = 0) {
    const double step = basis.step;
    double m0 = 0.0, m1 = 0.0, m2 = 0.0, m3 = 0.0;
    auto add = [&](std::int64_t x) {
        const double u = static_cast<double>(x) * step - 1.0;
        const double z = line[x], zu = z * u, zuu = zu * u;
        m0 += z;
        m1 += zu;
        m2 += zuu;
        m3 += zuu * u;
    };
    if (mask == nullptr) {
        for (std::int64_t x = 0; x < width; ++x) add(x);
    } else {
        for (std::int64_t x = 0; x < width; ++x)
            if (!left_out(mask, start + x)) add(x);
    }
    const std::array<double, 4> m = {m0, m1, m2, m3};
    std::array<double, 4> moments{};
    for (std::size_t k = 0; k < static_cast<std::size_t>(basis.degrees); ++k)
        for (std::size_t j = 0; j <= k; ++j) moments[k] += basis.power[k][j] * m[j];
    return moments;
}

// Subtracts the polynomial sum of d(k) P(k, x) from a row, in powers of u.
void subtract_polynomial(const GridBasis& basis, double* line, std::int64_t width, const std::array<double, 4>& d) {
    std::array<double, 4> e{};
    for (std::size_t k = 0; k < static_cast<std::size_t>(basis.degrees); ++k)
        for (std::size_t j = 0; j <= k; ++j) e[j] += d[k] * basis.power[k][j];
    const double step = basis.step;
    for (std::int64_t x = 0; x < width; ++x) {
        const double u = static_cast<double>(x) * step - 1.0;
        line[x] -= ((e[3] * u + e[2]) * u + e[1]) * u + e[0];
    }
}

// Calls body(column) for each value of a row that the mask leaves out.
template <typename Body>
void for_left_out(const std::uint64_t* mask, std::int64_t start, std::int64_t width, const Body& body) {
    const std::int64_t end = start + width;
    for (std::int64_t i = start; i < end;) {
        const std::int64_t word_end = std::min(end, (i / 64 + 1) * 64);
        std::uint64_t word = mask[i >> 6] >> (i & 63);
        if (word_end - i < 64) word &= (std::uint64_t{1} << (word_end - i)) - 1;
        for (; word != 0; word &= word - 1) body(i + std::countr_zero(word) - start);
        i = word_end;
    }
}

// Index of the product P(a) P(b), a <= b <= 3, among the ten.
constexpr int pair_index(int a, int b) { return a > b ? pair_index(b, a) : a * 4 - a * (a - 1) / 2 + (b - a); }
constexpr int pair_count = 10;
using Products = std::array<double, pair_count>;

// Sums of P(a) P(b) over a whole row.
Products full_row_products(const GridBasis& basis, std::int64_t width) {
    Products sums{};
    double p[4];
    for (std::int64_t x = 0; x < width; ++x) {
        basis.at(x, p);
        for (int a = 0; a < basis.degrees; ++a)
            for (int b = a; b < basis.degrees; ++b) sums[static_cast<std::size_t>(pair_index(a, b))] += p[a] * p[b];
    }
    return sums;
}

// The sums of P(a) P(b) over the values a row's mask keeps: those of the
// whole row less those of the values left out, usually the fewer. They hold
// no values, so the difference loses nothing that matters.
void take_left_out(const GridBasis& basis, std::int64_t width, const RowMask& keeps, Products& products) {
    double p[4] = {0.0, 0.0, 0.0, 0.0};
    for_left_out(keeps.bits, keeps.start, width, [&](std::int64_t x) {
        basis.at(x, p);
        for (int a = 0; a < basis.degrees; ++a)
            for (int b = a; b < basis.degrees; ++b) products[static_cast<std::size_t>(pair_index(a, b))] -= p[a] * p[b];
    });
}

constexpr int most_terms = 10;
using Matrix = std::array<double, most_terms * most_terms>;
using Vector = std::array<double, most_terms>;

// Solves the normal equations gram c = right (gram symmetric, its upper
// triangle filled) by Cholesky's method. A term the values in the fit do
// not determine (its pivot vanishes) gets 0, and the others are the least
// squares fit without it.
Vector solve_normal_equations(const Matrix& gram, const Vector& right, int terms) {
    Matrix lower{};  // lower[i * most_terms + j], j <= i
    std::array<bool, most_terms> kept{};
    auto g = [&](int i, int j) { return i <= j ? gram[static_cast<std::size_t>(i * most_terms + j)]
                                               : gram[static_cast<std::size_t>(j * most_terms + i)]; };
    auto l = [&](int i, int j) -> double& { return lower[static_cast<std::size_t>(i * most_terms + j)]; };
    for (int j = 0; j < terms; ++j) {
        double pivot = g(j, j);
        for (int k = 0; k < j; ++k) pivot -= l(j, k) * l(j, k);
        if (!(g(j, j) > 0.0) || !(pivot > pivot_floor * g(j, j))) continue;
        kept[static_cast<std::size_t>(j)] = true;
        l(j, j) = std::sqrt(pivot);
        for (int i = j + 1; i < terms; ++i) {
            double sum = g(j, i);
            for (int k = 0; k < j; ++k) sum -= l(i, k) * l(j, k);
            l(i, j) = sum / l(j, j);
        }
    }
    Vector y{}, c{};
    for (int i = 0; i < terms; ++i) {
        if (!kept[static_cast<std::size_t>(i)]) continue;
        double sum = right[static_cast<std::size_t>(i)];
        for (int k = 0; k < i; ++k) sum -= l(i, k) * y[static_cast<std::size_t>(k)];
        y[static_cast<std::size_t>(i)] = sum / l(i, i);
    }
    for (int i = terms - 1; i >= 0; --i) {
        if (!kept[static_cast<std::size_t>(i)]) continue;
        double sum = y[static_cast<std::size_t>(i)];
        for (int k = i + 1; k < terms; ++k) sum -= l(k, i) * c[static_cast<std::size_t>(k)];
        c[static_cast<std::size_t>(i)] = sum / l(i, i);
    }
    return c;
}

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

// The least-squares plane by the moments of every value. On a full grid the
// centred column and row are orthogonal, so the slopes are two independent
// one-variable fits. The sums go row by row in row order.
Surface fit_plane(const Image& image, PrepassScratch& scratch, const Parallel& parallel) {
    const std::int64_t width = image.width, lines = image.lines;
    const double mean_column = (width - 1) / 2.0, mean_row = (lines - 1) / 2.0;
    double sum = 0.0, column_moment = 0.0, row_moment = 0.0;
    sum_rows(
        parallel, lines, scratch,
        [&](std::int64_t row, double* sums) {
            const double* line = image.row(row);
            double row_sum = 0.0, row_column_moment = 0.0;
            for (std::int64_t column = 0; column < width; ++column) {
                row_sum += line[column];
                row_column_moment += (column - mean_column) * line[column];
            }
            sums[0] = row_sum;
            sums[1] = row_column_moment;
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
    sum_rows(
        parallel, image.lines, scratch,
        [&](std::int64_t row, double* sums) {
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

// Median of differences: each row's offset from the one before is the
// median over the columns of their differences (over the columns the mask
// keeps in both rows, all when there are none); the offsets add up from 0
// at row 0. Windows of rows: the differences of a window's rows are taken
// before any of them is shifted.
void align_mdiff(const Image& image, const std::uint64_t* mask, PrepassScratch& scratch, const Parallel& parallel) {
    const std::int64_t width = image.width, lines = image.lines;
    double offset = 0.0;
    for (std::int64_t first = 0; first < lines; first += window_rows) {
        const std::int64_t last = std::min(lines, first + window_rows);
        double* steps = scratch.partials.data();
        for_row_blocks(parallel, first, last, [&](std::int64_t begin, std::int64_t end, std::size_t block) {
            for (std::int64_t row = begin; row < end; ++row) {
                steps[(row - first) * sums_per_row] = 0.0;
                if (row + 1 == lines) break;
                const double* upper = image.row(row);
                const double* lower = image.row(row + 1);
                bool both = false;
                if (mask != nullptr) {
                    for (std::int64_t x = 0; x < width && !both; ++x)
                        both = !left_out(mask, row * width + x) && !left_out(mask, (row + 1) * width + x);
                }
                const std::int64_t start = row * width;
                median([&](std::int64_t, auto visitor) {
                    if (!both) {
                        for (std::int64_t x = 0; x < width; ++x) visitor(lower[x] - upper[x]);
                    } else {
                        for (std::int64_t x = 0; x < width; ++x)
                            if (!left_out(mask, start + x) && !left_out(mask, start + width + x))
                                visitor(lower[x] - upper[x]);
                    }
                    return visitor;
                }, width, true, scratch.slots[block], steps[(row - first) * sums_per_row]);
            }
        });
        // The offsets in row order, then each row shifted by its own.
        for (std::int64_t row = first; row < last; ++row) {
            double* slot = steps + (row - first) * sums_per_row;
            const double step = *slot;
            *slot = offset;
            offset += step;
        }
        for_row_blocks(parallel, first, last, [&](std::int64_t begin, std::int64_t end, std::size_t) {
            for (std::int64_t row = begin; row < end; ++row) subtract(image.row(row), width, steps[(row - first) * sums_per_row]);
        });
    }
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

// Sets the bit of each value more than k population standard deviations
// from the mean; returns how many values are kept.
std::int64_t make_mask(const Image& image, double k, PrepassScratch& scratch, const Parallel& parallel) {
    const std::int64_t width = image.width;
    // Each row's mean and squared deviations, merged row by row (Chan,
    // Golub and LeVeque): one pass, and as exact as two.
    double count = 0.0, mean = 0.0, squares = 0.0;
    sum_rows(
        parallel, image.lines, scratch,
        [&](std::int64_t row, double* sums) {
            const double* line = image.row(row);
            double sum = 0.0;
            for (std::int64_t x = 0; x < width; ++x) sum += line[x];
            const double row_mean = sum / static_cast<double>(width);
            double row_squares = 0.0;
            for (std::int64_t x = 0; x < width; ++x) row_squares += (line[x] - row_mean) * (line[x] - row_mean);
            sums[0] = row_mean;
            sums[1] = row_squares;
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

}  // namespace

int level_method_named(std::string_view name) { return method_named(level_names, name); }
int align_method_named(std::string_view name) { return method_named(align_names, name); }

bool prepass_wanted(const ConversionSettings& settings) {
    return level_of(settings) != 0 || align_of(settings) != 0 || settings.autorange >= 0.0;
}

bool mask_in_force(const ConversionSettings& settings) {
    return settings.mask > 0.0 && (level_of(settings) != 0 || align_of(settings) != 0);
}

std::string mask_without_fit_warning() { return "WARNING: -mask has no effect without -level or -align.\n"; }

std::vector<std::string> prepass_words(const ConversionSettings& settings) {
    std::vector<std::string> words;
    if (!prepass_wanted(settings)) return words;
    // Today's words keep their short form.
    const int level = level_of(settings), align = align_of(settings);
    if (level == level_method::plane) words.emplace_back("-level");
    if (level > level_method::plane) words.push_back("-level=" + std::string(name_of(level_names, level)));
    if (align == align_method::median) words.emplace_back("-align");
    if (align > align_method::median) words.push_back("-align=" + std::string(name_of(align_names, align)));
    if (mask_in_force(settings)) words.push_back(format_c("-mask=%g", settings.mask));
    if (settings.autorange >= 0.0) words.push_back(format_c("-autorange=%g", settings.autorange));
    return words;
}

std::string prepass_announcement(const ConversionSettings& settings) {
    std::string text;
    if (prepass_wanted(settings)) {
        text = "Pre-pass:";
        for (const std::string& word : prepass_words(settings)) text += " " + word;
        text += "\n";
    }
    if (settings.mask > 0.0 && !mask_in_force(settings)) text += mask_without_fit_warning();
    return text;
}

bool PrepassScratch::reserve(std::size_t count, const ConversionSettings& settings, int threads) {
    try {
        reserve_slots(*this, std::max(1, threads));
        if (mask_in_force(settings)) mask.resize((count + 63) / 64);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void correct_image(std::span<double> values, std::int64_t width, std::int64_t lines,
                   const ConversionSettings& settings, PrepassScratch& scratch, const Parallel& parallel,
                   const ReloadValues& reload) {
    const int level = level_of(settings), align = align_of(settings);
    if (width <= 0 || lines <= 0 || (level == 0 && align == 0)) return;
    if (values.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(lines)) return;
    reserve_slots(scratch, std::max(1, parallel.threads()));
    const Image image{values.data(), width, lines};
    run_steps(image, level, align, nullptr, 0, scratch, parallel);
    if (!mask_in_force(settings) || !reload) return;
    const auto count = static_cast<std::size_t>(width * lines);
    if (scratch.mask.size() < (count + 63) / 64) scratch.mask.resize((count + 63) / 64);
    const std::int64_t kept = make_mask(image, settings.mask, scratch, parallel);
    reload(values.first(count));
    run_steps(image, level, align, kept != 0 ? scratch.mask.data() : nullptr, kept, scratch, parallel);
    subtract_kept_mean(image, scratch.mask.data(), kept, scratch, parallel);
}

RangeMap find_auto_range(std::span<const double> values, double percent, PrepassScratch& scratch,
                         const Parallel& parallel) {
    const std::size_t n = values.size();
    if (n == 0) return {};
    const double last = static_cast<double>(n - 1);
    const auto low_rank = static_cast<std::size_t>(std::floor(percent / 100.0 * last));
    const auto high_rank = std::min(n - 1, static_cast<std::size_t>(std::ceil((100.0 - percent) / 100.0 * last)));
    // Parts of at least 2^16 values, one a task.
    const int threads = std::max(1, parallel.threads());
    const std::int64_t parts = std::clamp<std::int64_t>(static_cast<std::int64_t>(n >> 16), 1, threads);
    reserve_slots(scratch, threads);
    const std::size_t part_size = (n + static_cast<std::size_t>(parts) - 1) / static_cast<std::size_t>(parts);
    const double* data = values.data();
    const auto each = [data, n, part_size](std::int64_t part, auto visitor) {
        const std::size_t begin = static_cast<std::size_t>(part) * part_size;
        const std::size_t end = std::min(n, begin + part_size);
        for (std::size_t i = begin; i < end; ++i) visitor(data[i]);
        return visitor;
    };
    const ValueSet<decltype(each)> set{each, parts, scratch.slots.data(), scratch.gathered.data(), &parallel};
    Ranks ranks;
    std::size_t counted = 0;
    const auto [low, high] =
        select_ranks(set, [&](std::size_t) { return Ranks{{low_rank, high_rank}, 2}; }, ranks, counted);
    if (!(high > low)) return {};
    return {low, 65535.0 / (high - low), false};
}

void auto_range(std::span<double> values, double percent, PrepassScratch& scratch) {
    const RangeMap map = find_auto_range(values, percent, scratch);
    for (double& value : values) value = map(value);
}

namespace {

inline void store_one(double value, std::uint8_t* samples) {
    const auto sample = static_cast<std::uint16_t>(stored_sample(value));
    samples[0] = static_cast<std::uint8_t>(sample & 0xFF);
    samples[1] = static_cast<std::uint8_t>(sample >> 8);
}

}  // namespace

void store_samples(std::span<const double> values, std::uint8_t* samples) {
    for (double value : values) {
        store_one(value, samples);
        samples += 2;
    }
}

void store_samples(std::span<const double> values, std::uint8_t* samples, RangeMap map) {
    for (double value : values) {
        store_one(map(value), samples);
        samples += 2;
    }
}

}  // namespace dozaru
