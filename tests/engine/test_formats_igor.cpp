// Igor binary waves: small waves built here (every sample type in both byte
// orders, prefixed units, Asylum labels and note, force columns, damaged
// headers), then the real files against Gwyddion's import.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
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

// The defaults describe a version 5, little-endian, float32 wave of 3 x 2 samples 1 to 6 with
// metre units and steps of 1e-6 and 2e-6; labels holds one list per dimension, up to four.
struct WaveFields {
    int version = 5;
    bool big_endian = false;
    std::uint16_t type = 2;  // float32
    std::vector<std::uint32_t> dims = {3, 2};
    std::vector<double> values = {1, 2, 3, 4, 5, 6};
    std::string data_unit = "m", x_unit = "m", y_unit = "m";
    double x_step = 1e-6, y_step = 2e-6;
    std::string note;
    std::vector<std::string> labels[4];
    std::string name = "wave0";
};

// Writes the low size bytes of value at offset at, highest first when big; 0x0102 in two bytes
// gives 01 02 big and 02 01 little; out must already reach at + size, as operator[] does not grow
// it.
void put(std::string& out, std::size_t at, std::uint64_t value, int size, bool big) {
    for (int i = 0; i < size; ++i) {
        const int shift = 8 * (big ? size - 1 - i : i);
        out[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> shift) & 0xff);
    }
}

void put_double(std::string& out, std::size_t at, double value, bool big) {
    // The double goes in as its 64-bit pattern, so both byte orders hold the exact value.
    put(out, at, std::bit_cast<std::uint64_t>(value), 8, big);
}

std::string sample_bytes(const WaveFields& wave) {
    // Masks the type with 0x3e before choosing the size, so 0x48 counts as 0x08 (1 byte) and 0x50
    // as 0x10 (2 bytes); 0x04 gives 8 and any other, 0x02 and 0x20 included, gives 4.
    const int size = (wave.type & 0x3e) == 0x04 ? 8 : (wave.type & 0x3e) == 0x08 ? 1 : (wave.type & 0x3e) == 0x10 ? 2 : 4;
    std::string out(wave.values.size() * static_cast<std::size_t>(size), '\0');
    for (std::size_t i = 0; i < wave.values.size(); ++i) {
        const double v = wave.values[i];
        std::uint64_t bits = 0;
        // Only the exact types 2 and 4 are written as floats; every other type goes through int64
        // and keeps its low bytes, so -128 as one byte is 0x80 and 4294967295 fills four bytes
        // with 0xff.
        if (wave.type == 2) bits = std::bit_cast<std::uint32_t>(static_cast<float>(v));
        else if (wave.type == 4)
            bits = std::bit_cast<std::uint64_t>(v);
        else
            bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
        put(out, i * static_cast<std::size_t>(size), bits, size, wave.big_endian);
    }
    return out;
}

// Sets the checksum field so that the header's 16-bit words sum to 0.
void seal(std::string& out, std::size_t header_size, std::size_t checksum_at, bool big) {
    // The checksum field is cleared first so its earlier value does not enter the sum.
    put(out, checksum_at, 0, 2, big);
    std::uint16_t sum = 0;
    // Sums the header as 16-bit words in the wave's byte order, wrapping at 65536.
    for (std::size_t i = 0; i + 1 < header_size; i += 2) {
        const auto a = static_cast<std::uint8_t>(out[i]), b = static_cast<std::uint8_t>(out[i + 1]);
        sum = static_cast<std::uint16_t>(sum + (big ? (a << 8 | b) : (b << 8 | a)));
    }
    // Storing the negated sum makes the words, checksum included, add to 0 modulo 65536; a sum of
    // 0x0003 stores 0xfffd.
    put(out, checksum_at, static_cast<std::uint16_t>(-sum), 2, big);
}

std::string labels_block(const std::vector<std::string>& labels) {
    // No labels give an empty block, so its size field stays 0.
    if (labels.empty()) return {};
    // One 32-byte slot per label plus a leading slot left blank; label k starts at 32 * (k + 1).
    std::string block(32 * (labels.size() + 1), '\0');
    for (std::size_t k = 0; k < labels.size(); ++k) block.replace(32 * (k + 1), labels[k].size(), labels[k]);
    return block;
}

std::string build_wave(const WaveFields& wave) {
    const bool big = wave.big_endian;
    const std::string data = sample_bytes(wave);
    if (wave.version == 5) {
        // A 64-byte binary header followed by a 320-byte wave header, 384 bytes in all.
        std::string out(384, '\0');
        put(out, 0, 5, 2, big);
        // The size field holds 320 plus the data's bytes; the defaults' six float32 samples make
        // it 344.
        put(out, 4, 320 + data.size(), 4, big);
        put(out, 12, wave.note.size(), 4, big);
        std::string tail = wave.note;
        // The label block sizes, one field per dimension from offset 36.
        for (int d = 0; d < 4; ++d) {
            const std::string block = labels_block(wave.labels[d]);
            put(out, 36 + 4 * static_cast<std::size_t>(d), block.size(), 4, big);
        }
        // After the data come the note and then each dimension's label block, in dimension order.
        for (int d = 0; d < 4; ++d) tail += labels_block(wave.labels[d]);
        put(out, 64 + 12, wave.values.size(), 4, big);
        put(out, 64 + 16, wave.type, 2, big);
        out.replace(64 + 28, wave.name.size(), wave.name);
        for (std::size_t d = 0; d < wave.dims.size(); ++d) put(out, 64 + 68 + 4 * d, wave.dims[d], 4, big);
        put_double(out, 64 + 84, wave.x_step, big);
        put_double(out, 64 + 92, wave.y_step, big);
        // Each unit has a four-byte slot, so longer units would run into the next field.
        out.replace(64 + 148, wave.data_unit.size(), wave.data_unit);
        out.replace(64 + 152, wave.x_unit.size(), wave.x_unit);
        out.replace(64 + 156, wave.y_unit.size(), wave.y_unit);
        // Sealed last so the checksum covers every field written above.
        seal(out, 384, 2, big);
        return out + data + tail;
    }
    // Version 2: a one-dimensional wave, its note after 16 bytes of padding.
    std::string out(16 + 110, '\0');
    put(out, 0, 2, 2, big);
    put(out, 2, 126 + data.size(), 4, big);
    put(out, 6, wave.note.size(), 4, big);
    put(out, 16, wave.type, 2, big);
    out.replace(16 + 6, wave.name.size(), wave.name);
    out.replace(16 + 34, wave.data_unit.size(), wave.data_unit);
    out.replace(16 + 38, wave.x_unit.size(), wave.x_unit);
    put(out, 16 + 42, wave.values.size(), 4, big);
    put_double(out, 16 + 48, wave.x_step, big);
    seal(out, 126, 14, big);
    // The data, then 16 zero bytes, then the note; version 2 has no dimension labels.
    return out + data + std::string(16, '\0') + wave.note;
}

// A refusal is recorded as a test failure, and an empty model comes back, so the caller's size
// assertions then fail cleanly.
ScanModel read_model(const std::string& bytes) {
    ModelResult result = read_igor(bytes_of(bytes));
    if (auto* refusal = std::get_if<FormatRefusal>(&result)) ADD_FAILURE() << "refused: " << refusal->reason;
    return std::get_if<ScanModel>(&result) ? std::get<ScanModel>(result) : ScanModel{};
}

// "(read)" stands in for a successful read so that a case which should be refused shows up as a
// mismatch.
std::string refusal_of(const std::string& bytes) {
    ModelResult result = read_igor(bytes_of(bytes));
    auto* refusal = std::get_if<FormatRefusal>(&result);
    return refusal ? refusal->reason : "(read)";
}

}  // namespace

// An Asylum image: layers named by their labels, units from the note or the
// label, the wave's first line at the bottom, the note's keys in order.
TEST(IgorReader, AsylumImageLayers) {
    // Three layers of 3 x 2 along the third dimension, each named by its label in dimension 2.
    WaveFields wave;
    wave.dims = {3, 2, 3};
    wave.values = {1, 2, 3, 4, 5, 6, 10, 20, 30, 40, 50, 60, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    wave.labels[2] = {"HeightRetrace", "PhaseTrace", "UserIn0Retrace"};
    // Lines end in carriage returns; one line has no colon, and the last holds a Latin-1 degree
    // sign.
    wave.note = "ScanSize: 2e-06\rScanAngle: 30\rDate:2021-10-11\rTime:3:52:01 PM\rUserIn0Unit: mV\rCypher Temps Start\r"
                "SkewAngleRead:89.99999 \xb0\r";  // Latin-1 degree sign
    const ScanModel model = read_model(build_wave(wave));
    ASSERT_EQ(model.images.size(), 3u);
    EXPECT_TRUE(model.curves.empty());
    const ModelImage& height = model.images[0];
    EXPECT_EQ(height.channel, "HeightRetrace");
    EXPECT_EQ(height.direction, "retrace");
    EXPECT_EQ(height.unit, "m");
    EXPECT_EQ(height.width, 3u);
    EXPECT_EQ(height.height, 2u);
    EXPECT_DOUBLE_EQ(height.real_width, 3e-6);
    // The y size is the y step times the rows: 2e-6 x 2 = 4e-6.
    EXPECT_DOUBLE_EQ(height.real_height, 4e-6);
    // The wave's first row (1 2 3) becomes the image's bottom, so the values are listed top first
    // as 4 5 6 1 2 3.
    EXPECT_EQ(height.values, (std::vector<double>{4, 5, 6, 1, 2, 3}));
    EXPECT_EQ(model.images[1].channel, "PhaseTrace");
    EXPECT_EQ(model.images[1].direction, "trace");
    // The phase layer is in degrees whatever the wave's data unit says.
    EXPECT_EQ(model.images[1].unit, "deg");
    EXPECT_EQ(model.images[2].unit, "V");
    // UserIn0's "mV" from the note gives V and scales the values; the flipped layer's first sample
    // is 0.4 mV, or 0.4e-3 V.
    EXPECT_NEAR(model.images[2].values[0], 0.4e-3, 1e-9);
    // Each of the seven note lines is one pair, the line without a colon included, with an empty
    // value.
    ASSERT_EQ(model.metadata.size(), 7u);
    // The Latin-1 degree sign comes back as the two UTF-8 bytes C2 B0.
    EXPECT_EQ(model.metadata[6].second, "89.99999 \xc2\xb0");
    EXPECT_EQ(model.metadata[0], (std::pair<std::string, std::string>{"ScanSize", "2e-06"}));
    EXPECT_EQ(model.metadata[5], (std::pair<std::string, std::string>{"Cypher Temps Start", ""}));
    // The Date and Time lines combine, and 3:52:01 PM becomes 15:52:01 in 24-hour form.
    EXPECT_EQ(model.acquired, "2021-10-11T15:52:01");
    EXPECT_EQ(model.scan_angle, 30.0);
}

// Every sample type in both byte orders, with prefixed units folded in.
TEST(IgorReader, SampleTypesByteOrdersAndPrefixes) {
    struct Case {
        std::uint16_t type;
        std::vector<double> values;
    };
    // The extremes of each integer width, signed and unsigned, test sign extension; 1e300 needs
    // the full double type.
    const Case cases[] = {
        {0x02, {-1.5, 2, 3, 4, 5, 6}},    {0x04, {-1.25, 2, 3, 4, 5, 1e300}}, {0x08, {-128, 127, 0, 1, 2, 3}},
        {0x48, {255, 0, 1, 2, 3, 4}},     {0x10, {-32768, 32767, 0, 1, 2, 3}}, {0x50, {65535, 0, 1, 2, 3, 4}},
        {0x20, {-2147483648.0, 2147483647, 0, 1, 2, 3}},                         {0x60, {4294967295.0, 0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases)
        for (const bool big : {false, true}) {
            SCOPED_TRACE("type " + std::to_string(c.type) + (big ? " big-endian" : " little-endian"));
            WaveFields wave;
            wave.type = c.type;
            wave.big_endian = big;
            wave.values = c.values;
            wave.data_unit = "nm";
            wave.x_unit = "\xb5m";  // Latin-1 micro sign
            wave.x_step = 2.0;
            wave.y_step = 0.5;
            const ScanModel model = read_model(build_wave(wave));
            ASSERT_EQ(model.images.size(), 1u);
            const ModelImage& image = model.images[0];
            EXPECT_EQ(image.channel, "wave0");
            EXPECT_EQ(image.unit, "m");
            EXPECT_EQ(image.xy_unit, "m");
            // A step of 2 in µm over 3 columns gives 6e-6 m.
            EXPECT_DOUBLE_EQ(image.real_width, 6e-6);
            EXPECT_DOUBLE_EQ(image.real_height, 1.0);  // the y unit is "m", not the x unit
            const std::vector<double>& v = c.values;
            // Both rows swap as in the Asylum test, and nm scales every value by 1e-9.
            const std::vector<double> top_first = {v[3], v[4], v[5], v[0], v[1], v[2]};
            for (std::size_t i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(image.values[i], top_first[i] * 1e-9) << i;
        }
}

// A force wave: labelled columns become curves over the wave's row scale.
TEST(IgorReader, ForceColumnsAndOneDimensionalWaves) {
    WaveFields force;
    // Two rows by three columns, the columns labelled in dimension 1, so each column is a curve.
    force.dims = {2, 3};
    force.labels[1] = {"Raw", "Defl", "ZSnsr"};
    force.x_unit = "ms";
    force.x_step = 0.5;
    const ScanModel model = read_model(build_wave(force));
    EXPECT_TRUE(model.images.empty());
    ASSERT_EQ(model.curves.size(), 3u);
    EXPECT_EQ(model.curves[1].name, "Defl");
    EXPECT_EQ(model.curves[1].x_unit, "s");
    EXPECT_EQ(model.curves[1].y_unit, "m");
    // The x axis is the row index times the 0.5 ms step, in seconds.
    EXPECT_EQ(model.curves[1].x, (std::vector<double>{0.0, 0.5e-3}));
    // Samples are stored column after column, so column 1 holds values[2] and values[3], 3 and 4.
    EXPECT_EQ(model.curves[1].y, (std::vector<double>{3, 4}));

    for (const bool big : {false, true}) {
        WaveFields old;
        old.version = 2;
        old.big_endian = big;
        old.values = {1, 2, 3};
        old.x_unit = "s";
        old.data_unit = "pA";
        old.note = "Bias: 1\rSetpoint: 2";
        // A one-dimensional version 2 wave becomes a single curve in either byte order.
        const ScanModel wave = read_model(build_wave(old));
        ASSERT_EQ(wave.curves.size(), 1u);
        EXPECT_EQ(wave.curves[0].y_unit, "A");
        EXPECT_DOUBLE_EQ(wave.curves[0].y[2], 3e-12);
        // The default x step of 1e-6 s spaces the three points.
        EXPECT_EQ(wave.curves[0].x, (std::vector<double>{0, 1e-6, 2e-6}));
        // The note splits on carriage returns into two pairs.
        ASSERT_EQ(wave.metadata.size(), 2u);
        EXPECT_EQ(wave.metadata[1].second, "2");
    }
}

// Damaged or unreadable waves are refused with their reason, never read.
TEST(IgorReader, RefusesWithReason) {
    const std::string good = build_wave(WaveFields{});
    std::string checksum = good;
    // Flipping one bit inside the header leaves the sizes intact but spoils the checksum.
    checksum[64 + 100] ^= 1;
    WaveFields complex_wave;
    // Types 3 and 0x42 size as float32 in sample_bytes but must still be refused by type.
    complex_wave.type = 3;
    WaveFields text_wave;
    text_wave.type = 0;
    text_wave.values = {};
    text_wave.dims = {0};
    WaveFields odd_type;
    odd_type.type = 0x42;  // unsigned float
    WaveFields hostile;
    hostile.dims = {65536, 65535};
    hostile.values = {};
    std::string hostile_bytes = build_wave(hostile);
    // Patches the point count to 65536 x 65535 = 4294901760, which fits in 32 bits, then reseals
    // so only the size check can reject it.
    put(hostile_bytes, 64 + 12, 65536u * 65535u, 4, false);
    seal(hostile_bytes, 384, 2, false);
    WaveFields mismatch;
    // Dimensions of 4 x 2 = 8 against the wave's six values.
    mismatch.dims = {4, 2};
    const struct {
        std::string bytes;
        std::string reason;
    } cases[] = {
        {good.substr(0, good.size() - 5), "the data end 5 bytes before the 6 points the header lists"},
        {good.substr(0, 200), "the file ends inside its headers (200 bytes)"},
        {checksum, "the header checksum does not agree"},
        {build_wave(complex_wave), "complex waves are not read"},
        {build_wave(text_wave), "text waves hold no values"},
        {build_wave(odd_type), "unsupported data type 66"},
        {hostile_bytes, "its dimensions ask for more values than the file holds"},
        {build_wave(mismatch), "the dimensions do not multiply to the wave's 6 points"},
        {std::string("\x07\x00", 2) + good.substr(2), "not an Igor version 1, 2, 3 or 5 wave"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_of(c.bytes), c.reason);
}

// Detection: Igor waves by version and checksum; nothing else.
TEST(IgorReader, DetectsWavesOnly) {
    WaveFields big;
    big.big_endian = true;
    // A whole little- or big-endian wave, and even its first 64 bytes, must be detected as Igor.
    EXPECT_EQ(detect_format(bytes_of(build_wave(WaveFields{}))), ScanFormat::igor);
    EXPECT_EQ(detect_format(bytes_of(build_wave(big))), ScanFormat::igor);
    EXPECT_EQ(detect_format(bytes_of(build_wave(WaveFields{}).substr(0, 64))), ScanFormat::igor);
    // A fixed seed keeps the noise the same on every run.
    std::mt19937 random(5);
    int claimed = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        std::string noise(400, '\0');
        for (char& c : noise) c = static_cast<char>(random());
        // Each noise block starts like a little-endian version 5 wave, so only the checksum and
        // the other header checks can turn it away, whole or as 64 bytes.
        noise[0] = 5;
        noise[1] = 0;
        claimed += detect_format(bytes_of(noise)).has_value();
        claimed += detect_format(bytes_of(noise.substr(0, 64))).has_value();
    }
    EXPECT_EQ(claimed, 0);
    // Text that happens to begin with the bytes 5 and 0 must not be claimed.
    EXPECT_FALSE(detect_format(bytes_of(std::string("\x05\x00 a text that starts with a five\n", 34))));
}

// ---------------------------------------------------------------- the real files

namespace {

ScanModel read_real(const std::string& name) {
    const std::string bytes = read_file(other_formats_dir() + "/" + name);
    // Detection must name Igor before the file is read.
    EXPECT_EQ(detect_format(bytes_of(bytes)), ScanFormat::igor) << name;
    return read_model(bytes);
}

}  // namespace

TEST(IgorReader, RealImagesMatchGwyddion) {
    DOZARU_REQUIRE_OTHER_FORMATS();
    // Skips with the reason when Gwyddion is not available.
    if (const std::optional<std::string> why = no_gwyddion()) GTEST_SKIP() << *why;
    const struct {
        const char* name;
        std::vector<const char*> channels;
        const char* acquired;
    } files[] = {
        {"ibw-afm-4ch-128.ibw", {"HeightRetrace", "AmplitudeRetrace", "PhaseRetrace", "ZSensorRetrace"},
         "2021-10-11T15:52:01"},
        {"ibw-afm-5ch-256.ibw",
         {"HeightRetrace", "AmplitudeRetrace", "DeflectionRetrace", "PhaseRetrace", "UserIn0Retrace"},
         "2020-11-25T19:09:19"},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        TempDir dir;
        std::string failure;
        const std::optional<GwyFile> gwy = gwyddion_import(dir.path(), other_formats_dir() + "/" + file.name, failure);
        ASSERT_TRUE(gwy) << failure;
        const ScanModel model = read_real(file.name);
        ASSERT_EQ(model.images.size(), file.channels.size());
        for (std::size_t i = 0; i < model.images.size(); ++i) {
            const std::string key = "/" + std::to_string(i) + "/data";
            EXPECT_EQ(model.images[i].channel, file.channels[i]);
            // Our channel names must equal the titles Gwyddion gives each /i/data field.
            EXPECT_EQ(model.images[i].channel, gwy->texts.at(key + "/title"));
            EXPECT_EQ(model.images[i].direction, "retrace");
            expect_image_like_gwyddion(model.images[i], *gwy, key);
        }
        // Gwyddion has no field beyond the ones we read, so the counts match on both sides.
        EXPECT_EQ(gwy->numbers.count("/" + std::to_string(model.images.size()) + "/data/xres"), 0u);
        EXPECT_EQ(model.acquired, file.acquired);
        EXPECT_EQ(model.scan_angle, 0.0);
        // The real Asylum notes hold more than 600 key lines.
        EXPECT_GT(model.metadata.size(), 600u);
    }
}

// Gwyddion's graphs: one per column, x the time in s.
TEST(IgorReader, RealForceCurveMatchesGwyddion) {
    DOZARU_REQUIRE_OTHER_FORMATS();
    if (const std::optional<std::string> why = no_gwyddion()) GTEST_SKIP() << *why;
    TempDir dir;
    std::string failure;
    const std::optional<GwyFile> gwy =
        gwyddion_import(dir.path(), other_formats_dir() + "/ibw-force-curve-1261.ibw", failure);
    ASSERT_TRUE(gwy) << failure;
    const ScanModel model = read_real("ibw-force-curve-1261.ibw");
    EXPECT_TRUE(model.images.empty());
    ASSERT_EQ(model.curves.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Gwyddion numbers its graphs from 1, one for each of our curves in order.
        const std::string graph = "/0/graph/graph/" + std::to_string(i + 1);
        SCOPED_TRACE(graph);
        const ModelCurve& curve = model.curves[i];
        EXPECT_EQ(curve.name, gwy->texts.at(graph + "/title"));
        EXPECT_EQ(curve.x_unit, gwy->texts.at(graph + "/x_unit/unitstr"));
        EXPECT_EQ(curve.y_unit, gwy->texts.at(graph + "/y_unit/unitstr"));
        // The x values agree within the tolerance of values_agree, not exactly.
        EXPECT_TRUE(values_agree(curve.x, gwy->arrays.at(graph + "/curves/0/xdata")));
        // Gwyddion lists the points last first against its ascending x (it
        // turns the wave over as it does an image's lines); the wave's own
        // order is the order in time, which we keep.
        const std::vector<double> last_first(curve.y.rbegin(), curve.y.rend());
        EXPECT_TRUE(values_agree(last_first, gwy->arrays.at(graph + "/curves/0/ydata")));
    }
    // The force file's scan angle is read from its note.
    EXPECT_EQ(model.scan_angle, 336.0);
}
