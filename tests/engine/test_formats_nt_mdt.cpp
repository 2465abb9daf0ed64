// NT-MDT files: small files of MDA and scanned frames built here (each
// sample type, prefixed units, frames left out, damaged frames), then the
// real file against Gwyddion.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/readers.h"
#include "formats/scan_model.h"
#include "gwy_reading.h"
#include "model_checks.h"
#include "test_support.h"

using namespace dozaru;
using namespace dozaru::test;

namespace {

// Returns the value's bytes in memory order, sizeof(T) of them. For example,
// le<std::uint16_t>(2023) gives 0xE7 then 0x07.
template <typename T>
std::string le(T value) {
    std::string out(sizeof(T), '\0');
    std::memcpy(out.data(), &value, sizeof(T));  // the test machine is little-endian, as the files
    return out;
}

// One calibration of an MDA array: a name and a unit text, the bias and scale that place the
// samples, their count, and a type code. The type code is used only for the measured calibrations.
struct Axis {
    std::string name, unit;
    double bias = 0.0, scale = 1.0;
    std::int64_t count = 1;
    std::int32_t type = 0;
};

// Builds a calibration record. Two 32-bit lengths come first: the whole record, then its fixed
// part. The 76-byte fixed part follows, then the name and unit bytes. Two "um" texts give 8 + 76 +
// 4 = 88 bytes. The fixed part stores count - 1, so a count of 3 at scale 0.5 spans 1.
std::string calibration(const Axis& axis) {
    std::string fixed = le<std::uint32_t>(std::uint32_t(axis.name.size())) + le<std::uint32_t>(0) +
                        le<std::uint32_t>(std::uint32_t(axis.unit.size())) + std::string(24, '\0') + le(axis.bias) +
                        le(axis.scale) + le<std::int64_t>(0) + le<std::int64_t>(axis.count - 1) + le(axis.type) +
                        le<std::uint32_t>(0);
    return le<std::uint32_t>(std::uint32_t(8 + fixed.size() + axis.name.size() + axis.unit.size())) +
           le<std::uint32_t>(std::uint32_t(fixed.size())) + fixed + axis.name + axis.unit;
}

// Wraps a body in a 22-byte frame header: the size including those 22 bytes, the kind, two zero
// bytes, six 16-bit fields and var_size. The six fields are the ones the reader turns into
// "2023-04-05T11:46:05".
std::string frame(std::uint16_t kind, const std::string& body, std::uint16_t var_size = 0) {
    return le<std::uint32_t>(std::uint32_t(22 + body.size())) + le(kind) + std::string(2, '\0') +
           le<std::uint16_t>(2023) + le<std::uint16_t>(4) + le<std::uint16_t>(5) + le<std::uint16_t>(11) +
           le<std::uint16_t>(46) + le<std::uint16_t>(5) + le(var_size) + body;
}

// An MDA frame at offset `at` of the file: header, title, the array's
// description and calibrations, then the cells.
std::string mda_frame(std::size_t at, const std::string& title, const Axis& x, const Axis& y,
                      const std::vector<Axis>& measured, const std::string& cells) {
    // The array description opens with the number of cells, 3 x 2 = 6 for one_mda.
    std::string description = le<std::uint64_t>(std::uint64_t(x.count * y.count));
    std::size_t cell = 0;
    // The cell size sums the bytes of each measured sample. Codes ±1 take 1 byte, ±2 take 2, and
    // ±4 and -5892 take 4. Every other code takes 8, including the -13320 that one_mda uses.
    for (const Axis& m : measured) cell += m.type == -1 || m.type == 1 ? 1 : m.type == -2 || m.type == 2 ? 2 : (m.type == -4 || m.type == 4 || m.type == -5892) ? 4 : 8;
    description += le<std::uint32_t>(std::uint32_t(cell)) + le<std::uint32_t>(2) + le<std::uint32_t>(std::uint32_t(measured.size()));
    // The first four bytes hold a placeholder for the block's own length. It can only be known
    // once every calibration is appended.
    std::string var = le<std::uint32_t>(0) + le<std::uint32_t>(std::uint32_t(description.size())) + description +
                      calibration(x) + calibration(y);
    for (const Axis& m : measured) var += calibration(m);
    // Overwrites the placeholder with the full length, those four bytes included.
    var.replace(0, 4, le<std::uint32_t>(std::uint32_t(var.size())));
    const std::uint32_t total = std::uint32_t(76 + title.size() + var.size());
    // A 76-byte header: its own size, the total, the title length, the var block's length, the
    // cells' length, and the absolute file offset of the cells. That offset is the frame's start
    // plus the 22-byte frame header plus everything before the cells. A wrong `at` therefore
    // points the reader at other bytes.
    const std::string header = le<std::uint32_t>(76) + le(total) + std::string(36, '\0') +
                               le<std::uint32_t>(std::uint32_t(title.size())) + std::string(16, '\0') +
                               le<std::uint32_t>(std::uint32_t(var.size())) +
                               le<std::uint32_t>(std::uint32_t(at + 22 + total)) +
                               le<std::uint32_t>(std::uint32_t(cells.size()));
    // Kind 106 marks the frame as MDA.
    return frame(106, header + title + var + cells);
}

// A 33-byte file header: four signature bytes, a length placeholder, four zeros, the frame count
// minus one, then 19 zeros. The frames follow back to back.
std::string mdt_file(const std::vector<std::string>& frames) {
    std::string out = std::string("\x01\xb0\x93\xff", 4) + le<std::uint32_t>(0) + std::string(4, '\0') +
                      le<std::uint16_t>(std::uint16_t(frames.size() - 1)) + std::string(19, '\0');
    for (const std::string& f : frames) out += f;
    // At offset 4, the length counts only the frames, not the 33 header bytes.
    out.replace(4, 4, le<std::uint32_t>(std::uint32_t(out.size() - 33)));
    return out;
}

// A file of one MDA image, 3 x 2, of float64 nA.
std::string one_mda(const std::string& cells, std::int32_t type = -13320, std::string unit = "nA") {
    // Column 0 lies at 50 um and row 0 at 20 um, with steps of 0.5 um and 0.25 um.
    Axis x{"um", "um", 50.0, 0.5, 3, 0}, y{"um", "um", 20.0, 0.25, 2, 0};
    // Offset 33, since the only frame starts right after the file header.
    return mdt_file({mda_frame(33, "1F:Iprobe", x, y, {Axis{"nA", unit, 0.0, 1.0, 1, type}}, cells)});
}

std::string doubles(const std::vector<double>& values) {
    std::string out;
    for (const double v : values) out += le(v);
    return out;
}

// A refusal fails the test but still returns an empty model. The caller's ASSERT on the image
// count then stops it, instead of a throwing std::get.
ScanModel read_model(const std::string& bytes) {
    ModelResult result = read_nt_mdt(bytes_of(bytes));
    if (auto* refusal = std::get_if<FormatRefusal>(&result)) ADD_FAILURE() << "refused: " << refusal->reason;
    return std::get_if<ScanModel>(&result) ? std::get<ScanModel>(result) : ScanModel{};
}

// "(read)" stands for a file that was not refused, so a mismatch prints something readable.
std::string refusal_of(const std::string& bytes) {
    ModelResult result = read_nt_mdt(bytes_of(bytes));
    auto* refusal = std::get_if<FormatRefusal>(&result);
    return refusal ? refusal->reason : "(read)";
}

}  // namespace

// An MDA image: the first stored line at the bottom, units' prefixes folded
// in, the axes' bias as the place, frames of other kinds counted.
TEST(NtMdtReader, MdaImageAndFramesLeftOut) {
    // The text frame (kind 3) and the curves frame (kind 190) should be skipped and counted in the
    // metadata, not read as images.
    const std::string text = frame(3, "text text");
    const std::string curves = frame(190, std::string(40, '\0'));
    Axis x{"um", "um", 50.0, 0.5, 3, 0}, y{"um", "um", 20.0, 0.25, 2, 0};
    // The MDA frame comes third, after the file header and both frames. mda_frame needs this
    // offset to write its absolute data offset.
    const std::size_t at = 33 + text.size() + curves.size();
    const std::string bytes = mdt_file(
        {text, curves, mda_frame(at, "1F:Iprobe", x, y, {Axis{"nA", "nA", 0.5, 2.0, 1, -13320}}, doubles({1, 2, 3, 4, 5, 6}))});
    EXPECT_EQ(detect_format(bytes_of(bytes)), ScanFormat::nt_mdt);
    const ScanModel model = read_model(bytes);
    ASSERT_EQ(model.images.size(), 1u);
    const ModelImage& image = model.images[0];
    EXPECT_EQ(image.channel, "1F:Iprobe");
    EXPECT_EQ(image.unit, "A");
    EXPECT_EQ(image.xy_unit, "m");
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    // Spans are (count - 1) * scale: (3 - 1) * 0.5 um is 1 um, and (2 - 1) * 0.25 um is 0.25 um.
    // The offsets are the biases, 50 um and 20 um.
    EXPECT_DOUBLE_EQ(image.real_width, 1e-6);  // first to last sample
    EXPECT_DOUBLE_EQ(image.real_height, 0.25e-6);
    EXPECT_DOUBLE_EQ(image.x_offset, 50e-6);
    EXPECT_DOUBLE_EQ(image.y_offset, 20e-6);
    const std::vector<double> expected = {8.5, 10.5, 12.5, 2.5, 4.5, 6.5};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(image.values[i], expected[i] * 1e-9, 1e-20) << i;
    // Built from the six date fields that frame() writes.
    EXPECT_EQ(model.acquired, "2023-04-05T11:46:05");
    // "Frame 2" is the zero-based index of the MDA frame among the three. EXPECT_EQ compares the
    // vectors, so the order counts too.
    const std::vector<std::pair<std::string, std::string>> metadata = {
        {"Frame 2 image", "1F:Iprobe"},
        {"Frame 2 date", "2023-04-05T11:46:05"},
        {"Frames left out (curves)", "1"},
        {"Frames left out (text)", "1"},
    };
    EXPECT_EQ(model.metadata, metadata);
}

TEST(NtMdtReader, MdaSampleTypes) {
    // Each code has six cells; the first two are the type's extremes, to show sign and width are
    // read right.
    const struct {
        std::int32_t type;
        std::string cells;
        std::vector<double> stored;
    } cases[] = {
        {-1, std::string("\x80\x7f\x00\x01\x02\x03", 6), {-128, 127, 0, 1, 2, 3}},
        {1, std::string("\xff\x00\x01\x02\x03\x04", 6), {255, 0, 1, 2, 3, 4}},
        {-2, le<std::int16_t>(-32768) + le<std::int16_t>(32767) + le<std::int16_t>(0) + le<std::int16_t>(1) + le<std::int16_t>(2) + le<std::int16_t>(3), {-32768, 32767, 0, 1, 2, 3}},
        {2, le<std::uint16_t>(65535) + le<std::uint16_t>(0) + le<std::uint16_t>(1) + le<std::uint16_t>(2) + le<std::uint16_t>(3) + le<std::uint16_t>(4), {65535, 0, 1, 2, 3, 4}},
        {-4, le<std::int32_t>(-7) + le<std::int32_t>(1 << 30) + le<std::int32_t>(0) + le<std::int32_t>(1) + le<std::int32_t>(2) + le<std::int32_t>(3), {-7, 1 << 30, 0, 1, 2, 3}},
        {4, le<std::uint32_t>(4294967295u) + le<std::uint32_t>(0) + le<std::uint32_t>(1) + le<std::uint32_t>(2) + le<std::uint32_t>(3) + le<std::uint32_t>(4), {4294967295.0, 0, 1, 2, 3, 4}},
        {-8, le<std::int64_t>(-9) + le<std::int64_t>(1) + le<std::int64_t>(0) + le<std::int64_t>(1) + le<std::int64_t>(2) + le<std::int64_t>(3), {-9, 1, 0, 1, 2, 3}},
        {8, le<std::uint64_t>(9) + le<std::uint64_t>(1) + le<std::uint64_t>(0) + le<std::uint64_t>(1) + le<std::uint64_t>(2) + le<std::uint64_t>(3), {9, 1, 0, 1, 2, 3}},
        {-5892, le(-1.5f) + le(0.25f) + le(0.0f) + le(1.0f) + le(2.0f) + le(3.0f), {-1.5, 0.25, 0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        // Scale 1, bias 0 and the unprefixed unit "V" leave the stored numbers unchanged.
        const ScanModel model = read_model(one_mda(c.cells, c.type, "V"));
        ASSERT_EQ(model.images.size(), 1u);
        const std::vector<double>& s = c.stored;
        // The second stored row comes first, as in every MDA image.
        EXPECT_EQ(model.images[0].values, (std::vector<double>{s[3], s[4], s[5], s[0], s[1], s[2]}));
        EXPECT_EQ(model.images[0].unit, "V");
    }
}

// A scanned frame of old: scales with unit codes, 16-bit samples.
TEST(NtMdtReader, ScannedFrame) {
    // A frame of kind 0. Its 73-byte var block holds an origin (float), a step (float) and a unit
    // code (int16) for x, y and z, padded with zeros. The 16-bit fields 0, 3, 2, 0 follow, where 3
    // is the row length and 2 the row count, as the expected order bears out.
    const auto scanned = [](float z_step) {
        std::string vars = le(1.0f) + le(0.5f) + le<std::int16_t>(-1) +  // x: nm
                           le(2.0f) + le(0.25f) + le<std::int16_t>(-1) +   // y: nm
                           le(10.0f) + le(z_step) + le<std::int16_t>(1);  // z: nA
        vars += std::string(73 - vars.size(), '\0');
        std::string body = vars + le<std::uint16_t>(0) + le<std::uint16_t>(3) + le<std::uint16_t>(2) + le<std::uint16_t>(0);
        // With z = 10 + 0.5 * v, the samples give 10.5, 11, 11.5, 12, 12.5 and 7 nA.
        for (const std::int16_t v : {1, 2, 3, 4, 5, -6}) body += le(v);
        // The title comes after the samples, as a 32-bit length and its text. The frame header's
        // var_size is 73, the size of the var block.
        return mdt_file({frame(0, body + le<std::uint32_t>(6) + "Height", 73)});
    };
    // A scale that is not a number gives values never recorded.
    EXPECT_EQ(read_model(scanned(NAN)).images.at(0).missing, 6);
    const ScanModel model = read_model(scanned(0.5f));
    ASSERT_EQ(model.images.size(), 1u);
    const ModelImage& image = model.images[0];
    EXPECT_EQ(image.channel, "Height");
    EXPECT_EQ(image.unit, "A");
    // Here the width is count * step, 3 * 0.5 nm, not first to last as in MDA frames. The height
    // is 2 * 0.25 nm, and x_offset is the 1 nm origin.
    EXPECT_DOUBLE_EQ(image.real_width, 1.5e-9);
    EXPECT_DOUBLE_EQ(image.real_height, 0.5e-9);
    EXPECT_DOUBLE_EQ(image.x_offset, 1e-9);
    const std::vector<double> expected = {12, 12.5, 7, 10.5, 11, 11.5};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(image.values[i], expected[i] * 1e-9, 1e-20) << i;
}

TEST(NtMdtReader, RefusesWithReason) {
    const std::string good = one_mda(doubles({1, 2, 3, 4, 5, 6}));
    // 2147483647 rows against two stored doubles: the reader must compare the claimed cells with
    // the data it holds before allocating for them.
    Axis x{"um", "um", 0.0, 0.5, 3, 0}, tall{"um", "um", 0.0, 0.5, 0x7fffffff, 0};
    const std::string hostile =
        mdt_file({mda_frame(33, "huge", x, tall, {Axis{"nA", "nA", 0.0, 1.0, 1, -13320}}, doubles({1, 2}))});
    // Only a text frame and a curves frame, so nothing can be an image.
    std::string no_image = mdt_file({frame(3, "text"), frame(190, "")});
    const struct {
        std::string bytes;
        std::string reason;
    } cases[] = {
        {good.substr(0, good.size() - 8), "its first frame is cut short"},
        {one_mda(doubles({1, 2, 3, 4, 5, 6}), -9990), "frame 0: unsupported data type -9990"},
        {no_image, "no image among its 2 frames"},
        {good.substr(0, 20), "the file ends inside its header"},
        {hostile, "frame 0: its 3 x 2147483647 cells are more than its data hold"},
        {std::string("\x01\xb0\x93\xfe", 4) + good.substr(4), "not an NT-MDT file"},
    };
    // In order: the cases cut off one double, use an unknown type code, have no image, end at 20
    // of the 33 header bytes, claim too many cells, and change one signature byte.
    for (const auto& c : cases) EXPECT_EQ(refusal_of(c.bytes), c.reason);
    // A second frame cut short leaves the first one read.
    const std::string two = good + good.substr(33);
    // Drops the last double, so the second frame is the one cut short.
    std::string cut = two.substr(0, two.size() - 8);
    // Sets the frame-count field at offset 12 to 1, so the header claims two frames.
    cut.replace(12, 2, le<std::uint16_t>(1));
    const ScanModel model = read_model(cut);
    EXPECT_EQ(model.images.size(), 1u);
    EXPECT_EQ(model.metadata.back(), (std::pair<std::string, std::string>{"Frames cut off", "1"}));
}

// ---------------------------------------------------------------- the real file

TEST(NtMdtReader, RealFileMatchesGwyddion) {
    // Skips when the directory of other instruments' files is absent.
    if (!std::filesystem::is_directory(other_formats_dir()))
        GTEST_SKIP() << "needs the other instruments' files in " << other_formats_dir() << ", which is absent";
    if (const std::optional<std::string> why = no_gwyddion()) GTEST_SKIP() << *why;
    const std::string name = "mdt-stm-1ch-256-spectra.mdt";
    TempDir dir;
    std::string failure;
    // On failure this returns nothing and leaves Gwyddion's explanation in `failure`.
    const std::optional<GwyFile> gwy = gwyddion_import(dir.path(), other_formats_dir() + "/" + name, failure);
    ASSERT_TRUE(gwy) << failure;
    const std::string bytes = read_file(other_formats_dir() + "/" + name);
    EXPECT_EQ(detect_format(bytes_of(bytes)), ScanFormat::nt_mdt);
    const ScanModel model = read_model(bytes);
    ASSERT_EQ(model.images.size(), 1u);
    // Gwyddion titles the channel with its frame's number.
    EXPECT_EQ(model.images[0].channel + " (2)", gwy->texts.at("/0/data/title"));
    // Gwyddion leaves the axes' bias out; the scan lies at 52.6 µm, 58.9 µm
    // of the scanner's range (its spectra's places, which Gwyddion keeps,
    // lie there too).
    ModelImage image = model.images[0];
    // Only x is pinned, to 0.1 nm; y is checked only to lie beyond 50 um.
    EXPECT_NEAR(image.x_offset, 52.5974e-6, 1e-10);
    EXPECT_GT(image.y_offset, 50e-6);
    // Zeroed on a copy, so the model keeps the offsets the reader found.
    image.x_offset = image.y_offset = 0.0;
    expect_image_like_gwyddion(image, *gwy, "/0/data");
    EXPECT_EQ(model.acquired, "2023-04-05T11:46:05");
    // Only the last two entries are checked, since the earlier ones depend on the file's frames.
    const std::vector<std::pair<std::string, std::string>> tail(model.metadata.end() - 2, model.metadata.end());
    EXPECT_EQ(tail, (std::vector<std::pair<std::string, std::string>>{{"Frames left out (curves)", "1"},
                                                                      {"Frames left out (text)", "1"}}));
}
