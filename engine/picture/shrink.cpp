#include "picture/shrink.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace dozaru {
namespace {

std::uint32_t shrunk_side(std::uint32_t side, std::uint32_t factor) { return (side + factor - 1) / factor; }

// Adds the rows of one block row into sums (3 per kept pixel) and divides.
class BlockRow {
public:
    BlockRow(std::uint32_t width, std::uint32_t factor)
        : width_(width), factor_(factor), row_(std::size_t{width} * 3), sums_(std::size_t{shrunk_side(width, factor)} * 3) {}

    void add(const std::uint8_t* row) {
        for (std::uint32_t x = 0; x < width_; ++x)
            for (int c = 0; c < 3; ++c) sums_[std::size_t{x / factor_} * 3 + c] += row[std::size_t{x} * 3 + c];
    }
    std::uint8_t* row() { return row_.data(); }
    void finish(std::uint32_t rows_added, std::uint8_t* out) {
        const std::uint32_t kept = shrunk_side(width_, factor_);
        for (std::uint32_t x = 0; x < kept; ++x) {
            const std::uint32_t columns = std::min(factor_, width_ - x * factor_);
            const std::uint64_t count = std::uint64_t{columns} * rows_added;
            for (int c = 0; c < 3; ++c) {
                std::uint64_t& sum = sums_[std::size_t{x} * 3 + c];
                out[std::size_t{x} * 3 + c] = static_cast<std::uint8_t>((sum + count / 2) / count);
                sum = 0;
            }
        }
    }

private:
    std::uint32_t width_, factor_;
    std::vector<std::uint8_t> row_;
    std::vector<std::uint64_t> sums_;
};

}  // namespace

std::uint32_t shrink_factor(std::uint32_t width, std::uint32_t height, std::uint32_t largest_side) {
    if (largest_side == 0) return 1;
    const std::uint32_t side = std::max(width, height);
    return std::max<std::uint32_t>(1, shrunk_side(side, largest_side));
}

bool shrink_picture(std::uint32_t width, std::uint32_t height, const RowSource& rows, std::uint32_t factor,
                    const Parallel& parallel, RgbImage& out) {
    out.width = shrunk_side(width, factor);
    out.height = shrunk_side(height, factor);
    const std::size_t row_bytes = std::size_t{out.width} * 3;
    out.rgb.resize(row_bytes * out.height);
    std::atomic<bool> made{true};
    parallel.run(out.height, [&](std::int64_t kept_row) {
        BlockRow block(width, factor);
        const auto first = static_cast<std::uint32_t>(kept_row) * factor;
        const std::uint32_t last = std::min(height, first + factor);
        for (std::uint32_t y = first; y < last; ++y) {
            if (!rows(y, block.row())) {
                made = false;
                return;
            }
            block.add(block.row());
        }
        block.finish(last - first, out.rgb.data() + static_cast<std::size_t>(kept_row) * row_bytes);
    });
    return made;
}

FigurePanel shrunk_panel(const FigurePanel& panel, std::uint32_t factor) {
    if (factor <= 1) return panel;
    FigurePanel shrunk = panel;
    shrunk.width = shrunk_side(panel.width, factor);
    shrunk.height = shrunk_side(panel.height, factor);
    // The last pixels stand for fewer samples; the panel's size on the sample
    // is kept to within one of them.
    if (panel.pixel) shrunk.pixel = PixelSize{panel.pixel->width * factor, panel.pixel->height * factor};
    auto block = std::make_shared<BlockRow>(panel.width, factor);
    auto next = std::make_shared<std::uint32_t>(0);  // the first original row not yet read
    shrunk.rows = [rows = panel.rows, height = panel.height, factor, block, next](std::uint32_t kept_row,
                                                                                 std::uint8_t* out) {
        const std::uint32_t first = kept_row * factor;
        const std::uint32_t last = std::min(height, first + factor);
        // Rows a figure leaves out are skipped; the original is asked for
        // no row twice and none out of order.
        if (first < *next) return false;
        for (std::uint32_t y = first; y < last; ++y) {
            if (!rows(y, block->row())) return false;
            block->add(block->row());
        }
        *next = last;
        block->finish(last - first, out);
        return true;
    };
    return shrunk;
}

}  // namespace dozaru
