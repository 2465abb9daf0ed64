// Least squares on the image grid: orthonormal polynomials of a row or a
// column, their sums over the values that count, and the normal equations.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "flatten/mask.h"

namespace dozaru::flatten {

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

// The sums of value P(k, x) from those of value u^j.
inline std::array<double, 4> moments_from_powers(const GridBasis& basis, const std::array<double, 4>& m) {
    std::array<double, 4> moments{};
    for (std::size_t k = 0; k < static_cast<std::size_t>(basis.degrees); ++k)
        for (std::size_t j = 0; j <= k; ++j) moments[k] += basis.power[k][j] * m[j];
    return moments;
}

// Sums of value P(k, x) over a row (over the values it keeps when a mask
// is given), from the sums of value u^j.
inline std::array<double, 4> row_moments(const GridBasis& basis, const double* line, std::int64_t width,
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
        for_kept(mask, start, width, add);
    }
    return moments_from_powers(basis, {m0, m1, m2, m3});
}

// row_moments of two whole rows at once: the same sums, their chains of
// additions overlapped.
inline void row_moments_of_two(const GridBasis& basis, const double* first, const double* second, std::int64_t width,
                               std::array<double, 4>& first_moments, std::array<double, 4>& second_moments) {
    const double step = basis.step;
    double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0, b0 = 0.0, b1 = 0.0, b2 = 0.0, b3 = 0.0;
    for (std::int64_t x = 0; x < width; ++x) {
        const double u = static_cast<double>(x) * step - 1.0;
        const double z = first[x], zu = z * u, zuu = zu * u;
        const double w = second[x], wu = w * u, wuu = wu * u;
        a0 += z;
        a1 += zu;
        a2 += zuu;
        a3 += zuu * u;
        b0 += w;
        b1 += wu;
        b2 += wuu;
        b3 += wuu * u;
    }
    first_moments = moments_from_powers(basis, {a0, a1, a2, a3});
    second_moments = moments_from_powers(basis, {b0, b1, b2, b3});
}

// Subtracts the polynomial sum of d(k) P(k, x) from a row, in powers of u.
inline void subtract_polynomial(const GridBasis& basis, double* line, std::int64_t width, const std::array<double, 4>& d) {
    std::array<double, 4> e{};
    for (std::size_t k = 0; k < static_cast<std::size_t>(basis.degrees); ++k)
        for (std::size_t j = 0; j <= k; ++j) e[j] += d[k] * basis.power[k][j];
    const double step = basis.step;
    for (std::int64_t x = 0; x < width; ++x) {
        const double u = static_cast<double>(x) * step - 1.0;
        line[x] -= ((e[3] * u + e[2]) * u + e[1]) * u + e[0];
    }
}

// Index of the product P(a) P(b), a <= b <= 3, among the ten.
constexpr int pair_index(int a, int b) { return a > b ? pair_index(b, a) : a * 4 - a * (a - 1) / 2 + (b - a); }
constexpr int pair_count = 10;
using Products = std::array<double, pair_count>;

// Sums of P(a) P(b) over a whole row.
inline Products full_row_products(const GridBasis& basis, std::int64_t width) {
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
// no values, so the difference loses nothing that matters. The degrees are
// known when compiled, so that the products unroll.
template <int degrees>
void take_left_out_of(const GridBasis& basis, std::int64_t width, const RowMask& keeps, Products& products) {
    Products sums = products;
    double p[4] = {0.0, 0.0, 0.0, 0.0};
    for_left_out(keeps.bits, keeps.start, width, [&](std::int64_t x) {
        basis.at(x, p);
#pragma GCC unroll 4
        for (int a = 0; a < degrees; ++a)
#pragma GCC unroll 4
            for (int b = a; b < degrees; ++b) sums[static_cast<std::size_t>(pair_index(a, b))] -= p[a] * p[b];
    });
    products = sums;
}

inline void take_left_out(const GridBasis& basis, std::int64_t width, const RowMask& keeps, Products& products) {
    switch (basis.degrees) {
        case 1: return take_left_out_of<1>(basis, width, keeps, products);
        case 2: return take_left_out_of<2>(basis, width, keeps, products);
        case 3: return take_left_out_of<3>(basis, width, keeps, products);
        default: return take_left_out_of<4>(basis, width, keeps, products);
    }
}

constexpr int most_terms = 10;
using Matrix = std::array<double, most_terms * most_terms>;
using Vector = std::array<double, most_terms>;

// Solves the normal equations gram c = right (gram symmetric, its upper
// triangle filled) by Cholesky's method. A term the values in the fit do
// not determine (its pivot vanishes) gets 0, and the others are the least
// squares fit without it.
inline Vector solve_normal_equations(const Matrix& gram, const Vector& right, int terms) {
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

// The least-squares line a + b x through points added one at a time, by
// running means and centred sums (Welford): row numbers in the millions and
// values far from 0 lose nothing to the squares of either. Points in the
// same order give the same bits. With fewer than two distinct x the slope
// is 0 and the line is the mean.
struct LineFit {
    double count = 0.0, mean_x = 0.0, mean_y = 0.0, spread_x = 0.0, moment_xy = 0.0;
    void add(double x, double y) {
        count += 1.0;
        const double dx = x - mean_x;
        mean_x += dx / count;
        mean_y += (y - mean_y) / count;
        spread_x += dx * (x - mean_x);
        moment_xy += dx * (y - mean_y);
    }
    double slope() const { return spread_x > 0.0 ? moment_xy / spread_x : 0.0; }
    double at(double x) const { return mean_y + slope() * (x - mean_x); }
};

}  // namespace dozaru::flatten
