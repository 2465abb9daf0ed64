// NT-MDT files (.mdt): a 33-byte header, then frames one after another, each
// with its size, kind and date. Images come from the scanned frames of old
// (kind 0) and from two-dimensional "MDA" frames (kind 106); the other kinds
// (spectroscopy, curves, text, palettes) are counted in the metadata and
// left out.
#include <cmath>
#include <cstdio>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "base/numbers.h"
#include "base/text_encoding.h"
#include "formats/byte_cursor.h"
#include "formats/si_units.h"
#include "formats/readers.h"

namespace dozaru {

namespace {

// Frames start at byte 33. Each frame's first 22 bytes hold its size (u32 at 0), its kind (u16 at
// 4), its date (six u16 from 8) and var_size (u16 at 20).
constexpr std::size_t file_header = 33, frame_header = 22;

// Only the scanned and MDA kinds are read. The other names just label the counts of frames left
// out.
enum FrameKind : std::uint16_t {
    frame_scanned = 0,
    frame_spectroscopy = 1,
    frame_text = 3,
    frame_old_mda = 105,
    frame_mda = 106,
    frame_palette = 107,
    frame_curves_new = 190,
    frame_curves = 201,
};

// Unknown kinds are named by their number, for example "kind 42".
std::string kind_name(std::uint16_t kind) {
    switch (kind) {
    case frame_scanned: return "scanned";
    case frame_spectroscopy: return "spectroscopy";
    case frame_text: return "text";
    case frame_old_mda: return "old MDA";
    case frame_mda: return "MDA";
    case frame_palette: return "palette";
    case frame_curves_new: return "curves";
    case frame_curves: return "curves (old)";
    }
    return "kind " + std::to_string(kind);
}

// The unit codes of scanned frames, with the factor to the bare unit.
BareUnit unit_of_code(std::int16_t code) {
    switch (code) {
    case -5: return {"m", 1.0};
    case -4: return {"m", 1e-2};
    case -3: return {"m", 1e-3};
    case -2: return {"m", 1e-6};
    case -1: return {"m", 1e-9};
    case 0: return {"m", 1e-10};  // angstrom
    case 1: return {"A", 1e-9};
    case 2: return {"V", 1.0};
    case 4: return {"Hz", 1e3};
    case 5: return {"deg", 1.0};
    case 6: return {"%", 1.0};
    case 8: return {"V", 1.0};
    case 9: return {"s", 1.0};
    case 10: return {"s", 1e-3};
    case 11: return {"s", 1e-6};
    case 12: return {"s", 1e-9};
    case 13: return {"counts", 1.0};
    case 14: return {"px", 1.0};
    }
    return {"", 1.0};
}

// MDA sample types: the size in bytes, 0 for one not read.
enum MdaType : std::int32_t {
    mda_int8 = -1,
    mda_uint8 = 1,
    mda_int16 = -2,
    mda_uint16 = 2,
    mda_int32 = -4,
    mda_uint32 = 4,
    mda_int64 = -8,
    mda_uint64 = 8,
    mda_float32 = -(4 + 23 * 256),
    mda_float64 = -(8 + 52 * 256),
};

// Returns 0 for any type not listed, which read_mda refuses before it reads a sample.
std::size_t mda_size(std::int32_t type) {
    switch (type) {
    case mda_int8: case mda_uint8: return 1;
    case mda_int16: case mda_uint16: return 2;
    case mda_int32: case mda_uint32: case mda_float32: return 4;
    case mda_int64: case mda_uint64: case mda_float64: return 8;
    }
    return 0;
}

// Reads one sample at the cursor and moves past it. An unlisted type returns 0 without moving.
// 64-bit integers above 2^53 lose precision as doubles.
double mda_sample(ByteCursor& in, std::int32_t type) {
    switch (type) {
    case mda_int8: return in.i8();
    case mda_uint8: return in.u8();
    case mda_int16: return in.i16();
    case mda_uint16: return in.u16();
    case mda_int32: return in.i32();
    case mda_uint32: return in.u32();
    case mda_int64: return static_cast<double>(in.i64());
    case mda_uint64: return static_cast<double>(in.u64());
    case mda_float32: return in.f32();
    case mda_float64: return in.f64();
    }
    return 0.0;
}

// One axis or measured quantity of an MDA frame.
struct Calibration {
    std::string name, unit;
    // A stored sample r means r × scale + bias.
    double bias = 0.0, scale = 1.0;
    // The number of samples along an axis is max_index − min_index + 1.
    std::int64_t min_index = 0, max_index = 0;
    std::int32_t type = 0;
};

// A calibration record: its lengths, fixed fields, then its strings after
// the fixed part (whose length the record tells).
std::optional<Calibration> read_calibration(ByteCursor& in) {
    // Start is kept because both later seeks are relative to where the record begins.
    const std::size_t start = in.position();
    // Total is the whole record's length. Fixed is the length of the fixed part counted after
    // these first 8 bytes.
    const std::uint32_t total = in.u32(), fixed = in.u32();
    const std::uint32_t name_length = in.u32(), comment_length = in.u32(), unit_length = in.u32();
    in.skip(8 + 8 + 8);  // SI unit code, accuracy, function
    Calibration calibration;
    calibration.bias = in.f64();
    calibration.scale = in.f64();
    calibration.min_index = in.i64();
    calibration.max_index = in.i64();
    calibration.type = in.i32();
    // The strings begin right after the fixed part, wherever the fields read here end.
    if (in.failed() || total < 8 || !in.seek(start + 8 + std::uint64_t{fixed})) return std::nullopt;
    calibration.name = utf8_from_8bit(in.fixed_string(name_length));
    in.skip(comment_length);
    calibration.unit = utf8_from_8bit(in.fixed_string(unit_length));
    // Moving to start + total lines the cursor up on the next record, whatever the strings'
    // lengths.
    if (in.failed() || !in.seek(start + std::uint64_t{total})) return std::nullopt;
    return calibration;
}

using Refused = std::string;

struct Frame {
    // This is the frame's position in the file, counting from 0.
    std::size_t index = 0;
    std::span<const std::uint8_t> body;  // after the 22-byte frame header
    std::size_t start = 0;                // of the frame in the file
};

// The span starts at the frame itself, so byte 8 lies in its 22-byte header. The year is taken as
// stored. A short span or an out-of-range field gives an empty string.
std::string date_of(std::span<const std::uint8_t> frame) {
    ByteCursor in(frame);
    in.seek(8);
    const int year = in.u16(), month = in.u16(), day = in.u16(), hour = in.u16(), minute = in.u16(), second = in.u16();
    if (in.failed() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return {};
    return format_c("%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
}

// An MDA frame of two dimensions: one image per measured quantity.
std::variant<std::vector<ModelImage>, Refused> read_mda(std::span<const std::uint8_t> bytes, const Frame& frame,
                                                       std::uint64_t& budget) {
    const std::string where = "frame " + std::to_string(frame.index) + ": ";
    ByteCursor in(frame.body);
    // Head_size is the length of the MDA header from the start of the body. The title and the
    // other strings follow it.
    const std::uint32_t head_size = in.u32(), total_length = in.u32();
    in.skip(32 + 4);  // two GUIDs, status
    const std::uint32_t name_size = in.u32(), comment_size = in.u32(), view_size = in.u32(), spec_size = in.u32(),
                        source_size = in.u32(), var_size = in.u32(), data_offset = in.u32(), data_size = in.u32();
    if (in.failed() || !in.seek(head_size)) return Refused(where + "its header ends early");
    const std::string title = utf8_from_8bit(in.fixed_string(name_size));
    // The sizes are summed in 64 bits, so four large lengths cannot wrap around.
    in.skip(std::uint64_t{comment_size} + view_size + spec_size + source_size);
    // The array block holds its length, struct_length, the cell count, the cell size and the
    // counts of dimensions and measured quantities. Its calibration records start struct_length
    // bytes after its first 8.
    const std::size_t var_start = in.position();
    in.skip(4);  // the block's length
    const std::uint32_t struct_length = in.u32();
    const std::uint64_t array_size = in.u64();
    const std::uint32_t cell_size = in.u32(), dimensions = in.u32(), measured = in.u32();
    if (in.failed() || var_size < 8 || !in.seek(var_start + 8 + std::uint64_t{struct_length}))
        return Refused(where + "its array description ends early");
    // Curves and volumes return no images. The caller then counts the frame as left out.
    if (dimensions != 2) return std::vector<ModelImage>{};  // a curve or a volume: not an image
    std::vector<Calibration> axes;
    // Two axis records come first, then at most 64 measured quantities. Any further records are
    // not read.
    for (std::uint32_t k = 0; k < 2 + std::min<std::uint32_t>(measured, 64); ++k) {
        std::optional<Calibration> calibration = read_calibration(in);
        if (!calibration) return Refused(where + "a calibration record ends early");
        axes.push_back(std::move(*calibration));
    }
    const auto count = [](const Calibration& axis) {
        std::int64_t span = 0;
        // Overflow, a negative span or one of 0x7fffffff or more gives 0, which is refused below.
        // For example, min 0 and max 255 give 256.
        return __builtin_sub_overflow(axis.max_index, axis.min_index, &span) || span < 0 || span >= 0x7fffffff
                   ? std::int64_t{0}
                   : span + 1;
    };
    const std::int64_t width = count(axes[0]), height = count(axes[1]);
    // Both counts are below 2^31, so their product fits in 64 bits and must equal array_size
    // exactly.
    if (width < 1 || height < 1 ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) != array_size)
        return Refused(where + "its axes do not span its " + std::to_string(array_size) + " cells");
    std::size_t cell_used = 0;
    for (std::size_t m = 2; m < axes.size(); ++m) {
        const std::size_t size = mda_size(axes[m].type);
        if (size == 0) return Refused(where + "unsupported data type " + std::to_string(axes[m].type));
        cell_used += size;
    }
    // All measured values must fit side by side in one cell.
    if (cell_size == 0 || cell_used > cell_size) return Refused(where + "its cells are smaller than their values");
    // Checking against bytes.size() / cell_size first keeps array_size × cell_size from
    // overflowing before it is compared with data_size.
    if (array_size > bytes.size() / cell_size || array_size * cell_size > data_size)
        return Refused(where + "its " + std::to_string(width) + " x " + std::to_string(height) +
                       " cells are more than its data hold");
    const std::uint64_t cells_bytes = array_size * cell_size;
    // The data offset counts from the start of the file; it falls right
    // after the frame's header block.
    std::span<const std::uint8_t> data;
    // The declared data offset is tried first, then the end of the header block. A candidate is
    // used only if its cells lie in the file from the frame's start and end inside the frame. For
    // example, a frame at 33 with total_length 1000 gives 1055.
    const std::uint64_t header_end = std::uint64_t{frame.start} + frame_header + total_length;
    for (const std::uint64_t at : {std::uint64_t{data_offset}, header_end})
        if (at >= frame.start && at <= bytes.size() && cells_bytes <= bytes.size() - at &&
            at + cells_bytes <= frame.start + frame_header + frame.body.size()) {
            data = bytes.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(cells_bytes));
            break;
        }
    if (data.empty()) return Refused(where + "its data lie outside the frame");
    // Each value costs one unit of the budget, which starts at the file size. This bounds the
    // values of all frames together by the number of bytes in the file.
    if (budget < array_size * (axes.size() - 2)) return Refused(where + "more values than the file holds");
    budget -= array_size * (axes.size() - 2);

    std::vector<ModelImage> images;
    const BareUnit x_unit = bare_unit(axes[0].unit), y_unit = bare_unit(axes[1].unit);
    std::size_t in_cell = 0;
    for (std::size_t m = 2; m < axes.size(); ++m) {
        const Calibration& values = axes[m];
        const BareUnit z_unit = bare_unit(values.unit);
        ModelImage image;
        // The frame's title alone names the image when it has one quantity or the quantity has no
        // name.
        image.channel = values.name.empty() || axes.size() == 3 ? title : title + " " + values.name;
        image.unit = z_unit.unit;
        image.width = static_cast<std::uint32_t>(width);
        image.height = static_cast<std::uint32_t>(height);
        // The size spans the first to the last sample, as Gwyddion reads it
        // (the instrument's nominal scan size: 3 µm for 256 samples 11.77 nm
        // apart).
        const auto span = [](std::int64_t samples) { return static_cast<double>(std::max<std::int64_t>(samples - 1, 1)); };
        // Fabs keeps the size positive when an axis steps backwards.
        image.real_width = std::fabs(axes[0].scale) * span(width) * x_unit.factor;
        image.real_height = std::fabs(axes[1].scale) * span(height) * y_unit.factor;
        // Gwyddion leaves the axes' bias out; it is where the scan lies.
        image.x_offset = axes[0].bias * x_unit.factor;
        image.y_offset = axes[1].bias * y_unit.factor;
        image.xy_unit = x_unit.unit;
        image.values.resize(static_cast<std::size_t>(width * height));
        ByteCursor cells(data);
        // The first stored line is the bottom of the picture.
        for (std::int64_t line = 0; line < height; ++line) {
            double* row = image.values.data() + static_cast<std::size_t>((height - 1 - line) * width);
            for (std::int64_t i = 0; i < width; ++i) {
                // The quantities are interleaved inside each cell. With 8-byte cells holding two
                // float32, the second quantity of cell n is at n × 8 + 4.
                cells.seek(static_cast<std::uint64_t>(line * width + i) * cell_size + in_cell);
                row[i] = (mda_sample(cells, values.type) * values.scale + values.bias) * z_unit.factor;
                if (std::isnan(row[i])) ++image.missing;
            }
        }
        // The next quantity starts after this one inside each cell.
        in_cell += mda_size(values.type);
        images.push_back(std::move(image));
    }
    return images;
}

// A scanned frame of old: three axis scales, sizes, then 16-bit samples.
std::variant<ModelImage, Refused> read_scanned(const Frame& frame, std::uint16_t var_size, std::uint64_t& budget) {
    const std::string where = "frame " + std::to_string(frame.index) + ": ";
    ByteCursor in(frame.body);
    // Each scale, for x, y and then z, is a float32 offset, a float32 step and an int16 unit code:
    // 10 bytes each.
    struct Scale {
        double offset, step;
        BareUnit unit;
    };
    Scale scales[3];
    for (Scale& scale : scales) {
        scale.offset = in.f32();
        scale.step = in.f32();
        scale.unit = unit_of_code(in.i16());
    }
    // Var_size, from the frame header, tells where the sizes follow the scales in the body.
    if (in.failed() || !in.seek(var_size)) return Refused(where + "its scales end early");
    in.skip(2);  // mode
    const std::uint16_t width = in.u16(), height = in.u16();
    const std::uint16_t dots = in.u16();
    if (in.failed()) return Refused(where + "its sizes end early");
    // After a 4-byte header, each marked point takes 8 bytes of place and two u32 counts. Their
    // sum is the number of 2-byte samples skipped after all points.
    if (dots > 0) {
        // Points marked on the image: a header, their places, their data.
        in.skip(4);
        std::uint64_t samples = 0;
        for (std::uint16_t d = 0; d < dots; ++d) {
            in.skip(8);
            samples += std::uint64_t{in.u32()} + in.u32();
        }
        in.skip(samples * 2);
    }
    // Computed in 64 bits, so 65535 × 65535 fits.
    const std::uint64_t count = std::uint64_t{width} * height;
    if (in.failed() || count * 2 > in.left())
        return Refused(where + "the data end before its " + std::to_string(width) + " x " + std::to_string(height) +
                       " samples");
    if (count == 0) return Refused(where + "an empty image");
    if (budget < count) return Refused(where + "more values than the file holds");
    budget -= count;
    // The samples are taken as their own cursor, so the title is read from the bytes after them.
    ByteCursor samples(in.take(count * 2));
    std::string title;
    // The title is kept only when its length fits in what is left. Otherwise it stays empty.
    if (const std::uint32_t length = in.u32(); !in.failed() && length <= in.left())
        title = utf8_from_8bit(in.fixed_string(length));  // Windows-1251 in practice; kept as bytes read as Latin-1

    ModelImage image;
    image.channel = title;
    image.unit = scales[2].unit.unit;
    image.width = width;
    image.height = height;
    // Unlike MDA frames, the size here is step × width. For example, a 1 nm step and 512 samples
    // give 512e-9 m.
    image.real_width = std::fabs(scales[0].step) * width * scales[0].unit.factor;
    image.real_height = std::fabs(scales[1].step) * height * scales[1].unit.factor;
    image.x_offset = scales[0].offset * scales[0].unit.factor;
    image.y_offset = scales[1].offset * scales[1].unit.factor;
    image.xy_unit = scales[0].unit.unit;
    image.values.resize(static_cast<std::size_t>(count));
    for (std::uint32_t line = 0; line < height; ++line) {
        double* row = image.values.data() + std::size_t{height - 1 - line} * width;
        for (std::uint32_t i = 0; i < width; ++i) {
            // For example, offset 0, step 0.1 and unit code -1 turn a raw 100 into 10 × 1e-9 m.
            row[i] = (scales[2].offset + scales[2].step * samples.i16()) * scales[2].unit.factor;
            if (std::isnan(row[i])) ++image.missing;  // a scale that is NaN
        }
    }
    return image;
}

ModelResult read(std::span<const std::uint8_t> bytes) {
    const auto refuse = [](std::string reason) { return FormatRefusal{ScanFormat::nt_mdt, std::move(reason)}; };
    ByteCursor in(bytes);
    if (in.u32() != 0xff93b001u) return refuse("not an NT-MDT file");
    // The frame count at byte 12 is stored as count − 1, so 0 means one frame.
    in.seek(12);
    const std::uint32_t frames = std::uint32_t{in.u16()} + 1;
    if (in.failed() || bytes.size() < file_header) return refuse("the file ends inside its header");
    ScanModel model;
    model.format = ScanFormat::nt_mdt;
    // The map is sorted by text, so the counts of frames left out reach the metadata in
    // alphabetical order.
    std::map<std::string, int> skipped;
    // Every value comes from at least one byte of the file.
    std::uint64_t budget = bytes.size();
    std::size_t at = file_header;
    std::uint32_t read_frames = 0;
    // Frames lie back to back, each found by adding the previous frame's size.
    for (std::uint32_t index = 0; index < frames; ++index) {
        ByteCursor head(bytes);
        head.seek(at);
        const std::uint32_t size = head.u32();
        const std::uint16_t kind = head.u16();
        head.skip(14);
        const std::uint16_t var_size = head.u16();
        // The size must cover its own 22-byte header and fit in the rest of the file. For example,
        // with 5 frames and a break at index 3, 2 frames are recorded as cut off.
        if (head.failed() || size < frame_header || size > bytes.size() - at) {
            if (index == 0) return refuse("its first frame is cut short");
            // A file cut short keeps the frames before the cut.
            model.metadata.emplace_back("Frames cut off", std::to_string(frames - index));
            break;
        }
        // The body excludes the 22-byte frame header. Start is kept so that read_mda can place
        // file offsets.
        Frame frame{index, bytes.subspan(at + frame_header, size - frame_header), at};
        const std::string date = date_of(bytes.subspan(at, size));
        ++read_frames;
        if (kind == frame_mda || kind == frame_scanned) {
            std::vector<ModelImage> images;
            if (kind == frame_mda) {
                auto result = read_mda(bytes, frame, budget);
                // A refused frame refuses the whole file, even when earlier frames gave images.
                if (auto* reason = std::get_if<Refused>(&result)) return refuse(*reason);
                images = std::move(std::get<std::vector<ModelImage>>(result));
                if (images.empty()) ++skipped["Frames left out (MDA of no image)"];
            } else {
                auto result = read_scanned(frame, var_size, budget);
                if (auto* reason = std::get_if<Refused>(&result)) return refuse(*reason);
                images.push_back(std::move(std::get<ModelImage>(result)));
            }
            for (ModelImage& image : images) {
                model.metadata.emplace_back("Frame " + std::to_string(index) + " image", image.channel);
                if (!date.empty()) model.metadata.emplace_back("Frame " + std::to_string(index) + " date", date);
                // The acquisition date comes from the first frame that yields an image and has a
                // valid date.
                if (!model.acquired && !date.empty()) model.acquired = date;
                model.images.push_back(std::move(image));
            }
        } else {
            ++skipped["Frames left out (" + kind_name(kind) + ")"];
        }
        at += size;
    }
    for (const auto& [what, count] : skipped) model.metadata.emplace_back(what, std::to_string(count));
    // Read_frames counts only the frames reached before any cut.
    if (model.images.empty()) return refuse("no image among its " + std::to_string(read_frames) + " frames");
    return model;
}

}  // namespace

// Turns an allocation failure anywhere in reading into a refusal. Other exceptions pass through.
ModelResult read_nt_mdt(std::span<const std::uint8_t> bytes) {
    try {
        return read(bytes);
    } catch (const std::bad_alloc&) {
        return FormatRefusal{ScanFormat::nt_mdt, "not enough memory for its values"};
    }
}

}  // namespace dozaru
