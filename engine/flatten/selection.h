// Medians and percentiles found exactly in bounded memory: counts per value
// bucket find each rank's bucket, and only a bucket of few values is ordered.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "flatten/steps.h"

namespace dozaru::flatten {

// The values of at most two ranks (ascending) among a set of values.
struct Ranks {
    std::array<std::size_t, 2> at{};
    int count = 0;
};

inline Ranks median_ranks(std::size_t n) {
    if (n % 2 == 1) return {{n / 2, 0}, 1};
    return {{n / 2 - 1, n / 2}, 2};
}

inline double median_of(const Ranks& ranks, const std::array<double, 2>& found) {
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

}  // namespace dozaru::flatten
