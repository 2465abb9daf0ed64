// JPK images: small TIFFs built here (both byte orders, each sample type,
// calibration slots, prefixed units, damaged directories), detection against
// ordinary TIFFs and archives, then the real file against Gwyddion.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zip.h>

#include <algorithm>
#include <bit>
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

// Writes the low `size` bytes of value, most significant first when big, least significant first
// otherwise; bits above 8*size are dropped. For example, 0x0102 with size 2 gives the bytes 01 02
// when big and 02 01 when not.
std::string number_bytes(std::uint64_t value, int size, bool big) {
    std::string out(static_cast<std::size_t>(size), '\0');
    for (int i = 0; i < size; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * (big ? size - 1 - i : i))) & 0xff);
    return out;
}

// One TIFF directory entry: count is the number of values of the TIFF type, and payload holds them
// already encoded, so its size decides whether build() stores them inline or after the directory.
struct Tag {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::string payload;  // in the file's byte order
};

// A TIFF of directories in order, each entry's values inline or after it;
// a directory's strip (one) is appended at the end and its offset patched.
class TiffBuilder {
public:
    // big picks the "MM" (big-endian) or "II" (little-endian) header and the byte order of every
    // number the helpers below encode.
    explicit TiffBuilder(bool big) : big_(big) {}

    // The count includes the terminating NUL, as TIFF ASCII (type 2) requires; "raw" fits inline
    // in 4 bytes, while longer text goes after the directory.
    Tag ascii(std::uint16_t tag, const std::string& text) const { return {tag, 2, std::uint32_t(text.size() + 1), text + '\0'}; }
    // A TIFF DOUBLE (type 12) carries the IEEE bit pattern; at 8 bytes it is always stored after
    // the directory.
    Tag real(std::uint16_t tag, double value) const {
        return {tag, 12, 1, number_bytes(std::bit_cast<std::uint64_t>(value), 8, big_)};
    }
    Tag word(std::uint16_t tag, std::uint16_t value) const { return {tag, 3, 1, number_bytes(value, 2, big_)}; }
    // Type 4 is the TIFF LONG; add_channel passes type 9 for one entry to encode the same 4 bytes
    // under another type.
    Tag long_value(std::uint16_t tag, std::uint32_t value, std::uint16_t type = 4) const {
        return {tag, type, 1, number_bytes(value, 4, big_)};
    }

    // TIFF readers expect a directory's entries in ascending tag order, so the entries are sorted
    // here and callers may list them in any order.
    void directory(std::vector<Tag> tags, std::string strip = {}) {
        std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.tag < b.tag; });
        directories_.push_back({std::move(tags), std::move(strip)});
    }

    // The 8-byte header names the first directory at offset 8. Each directory patches the previous
    // next-directory field with its own offset, so directories chain in the order they were added,
    // and the last one's field stays zero to end the chain. Values wider than 4 bytes follow their
    // directory, and every strip follows all the directories.
    std::string build() const {
        std::string out = big_ ? std::string("MM\0*", 4) : std::string("II*\0", 4);
        out += number_bytes(8, 4, big_);
        // The header's first-directory field lies at offset 4, so the first directory patches the
        // header itself.
        std::size_t previous_next = 4;
        std::vector<std::pair<std::size_t, const std::string*>> strips;
        for (const auto& [tags, strip] : directories_) {
            const std::size_t at = out.size();
            // This links the previous directory, or the header, to the directory that starts here.
            out.replace(previous_next, 4, number_bytes(at, 4, big_));
            out += number_bytes(tags.size(), 2, big_);
            std::vector<std::pair<std::size_t, const std::string*>> later;
            for (const Tag& tag : tags) {
                out += number_bytes(tag.tag, 2, big_) + number_bytes(tag.type, 2, big_) + number_bytes(tag.count, 4, big_);
                // This keeps the position of the StripOffsets value field, which is written as a
                // placeholder now and patched once the strip's place is known.
                if (tag.tag == 273) strips.emplace_back(out.size(), &strip);
                if (tag.payload.size() <= 4) {
                    // A payload of at most 4 bytes is stored in the entry itself, padded with
                    // zeros to the 4-byte field.
                    out += tag.payload + std::string(4 - tag.payload.size(), '\0');
                } else {
                    // Wider payloads get a zero placeholder; the field is patched once the data is
                    // placed after this directory.
                    later.emplace_back(out.size(), &tag.payload);
                    out += std::string(4, '\0');
                }
            }
            // The next directory patches this field, and for the last directory it stays zero.
            previous_next = out.size();
            out += std::string(4, '\0');
            for (const auto& [field, payload] : later) {
                out.replace(field, 4, number_bytes(out.size(), 4, big_));
                out += *payload;
            }
        }
        // Strips go last, so removing bytes from the end of the file cuts the last channel's
        // samples and leaves every directory intact; RefusesWithReason relies on this.
        for (const auto& [field, strip] : strips) {
            out.replace(field, 4, number_bytes(out.size(), 4, big_));
            out += *strip;
        }
        return out;
    }

    // This is public so add_channel can encode the strip in the builder's byte order.
    bool big_;

private:
    struct Directory {
        std::vector<Tag> tags;
        std::string strip;
    };
    std::vector<Directory> directories_;
};

// By default this is a 3 x 2 channel of signed 32-bit samples 1..6, with default slot "nominal"
// scaling linearly by 2 with offset 10 in nm. The first raw value thus reads back as 1 * 2 + 10 =
// 12 nm, which is 12e-9 m.
struct ChannelFields {
    std::string name = "height", fancy = "Height";
    bool retrace = true;
    // The format values follow TIFF SampleFormat: 1 is an unsigned integer, 2 a signed integer and
    // 3 a floating-point number.
    std::uint16_t bits = 32, format = 2;
    std::vector<double> raw = {1, 2, 3, 4, 5, 6};
    std::uint32_t width = 3, height = 2;
    std::string default_slot = "nominal", unit = "nm", scaling = "LinearScaling";
    double multiplier = 2.0, offset = 10.0;
};

// These are the tags of the first directory: the file-wide private tags, and a 1 x 1 picture of 8
// bits whose one-byte strip jpk_file supplies. The first test expects the doubles back as x offset
// 2e-6, y offset 1e-6, width 3e-7, height 2e-7 and an angle of pi/2 reported as 90 degrees. In the
// text tag, the escaped colons come back unescaped.
std::vector<Tag> file_tags(const TiffBuilder& tiff) {
    return {tiff.ascii(0x8000, "6.0.41"),
            tiff.ascii(0x8003, "2017-01-16 16:00:32.334 GMT"),
            tiff.ascii(0x8004, "Glass in liquid"),
            tiff.ascii(0x8017, "imaging.run-id : 2017-01-16 15\\:49\\:52.859 GMT\nxy.mode : closed"),
            tiff.real(0x8040, 2e-6),
            tiff.real(0x8041, 1e-6),
            tiff.real(0x8042, 3e-7),
            tiff.real(0x8043, 2e-7),
            tiff.real(0x8044, M_PI / 2),
            tiff.long_value(256, 1),
            tiff.long_value(257, 1),
            tiff.word(258, 8),
            tiff.long_value(273, 0),
            tiff.long_value(279, 1)};
}

// Each raw value becomes one sample of fields.bits / 8 bytes. Integers pass through int64, so
// negatives wrap to two's complement before number_bytes keeps the low bytes. For example, -32768
// at 16 bits gives 0x8000, and 4294967295.0 at 32 bits gives 0xffffffff.
std::string strip_of(const ChannelFields& fields, bool big) {
    std::string out;
    for (const double value : fields.raw) {
        std::uint64_t bits = 0;
        // Format 3 stores the float32 bit pattern for 32-bit samples and the double's for any
        // other width.
        if (fields.format == 3) bits = fields.bits == 32 ? std::bit_cast<std::uint32_t>(static_cast<float>(value))
                                                     : std::bit_cast<std::uint64_t>(value);
        else
            bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
        out += number_bytes(bits, fields.bits / 8, big);
    }
    return out;
}

// Each channel adds one directory whose single strip holds the encoded samples. Its byte count
// comes from the actual encoding, so a width or height that disagrees with the raw values leaves
// the strip too small, as in the hostile case. The bool retrace is written as a 16-bit 0 or 1.
void add_channel(TiffBuilder& tiff, const ChannelFields& fields) {
    const std::string strip = strip_of(fields, tiff.big_);
    tiff.directory({tiff.long_value(256, fields.width), tiff.long_value(257, fields.height), tiff.word(258, fields.bits),
                    tiff.word(339, fields.format), tiff.long_value(273, 0), tiff.long_value(279, std::uint32_t(strip.size())),
                    tiff.ascii(0x8050, fields.name), tiff.word(0x8051, fields.retrace), tiff.ascii(0x8052, fields.fancy),
                    tiff.long_value(0x8080, 2, 9), tiff.ascii(0x8081, fields.default_slot), tiff.ascii(0x8090, "raw"),
                    tiff.ascii(0x80a3, "NullScaling"), tiff.ascii(0x80c0, fields.default_slot),
                    tiff.ascii(0x80d2, fields.unit), tiff.ascii(0x80d3, fields.scaling), tiff.real(0x80d4, fields.multiplier),
                    tiff.real(0x80d5, fields.offset)},
                   strip);
}

// The first directory is the file-wide one with a one-byte strip, and each channel follows it in
// order. With no channels the file holds only that directory, which the reader refuses.
std::string jpk_file(const std::vector<ChannelFields>& channels, bool big = true) {
    TiffBuilder tiff(big);
    tiff.directory(file_tags(tiff), std::string(1, '\0'));
    for (const ChannelFields& channel : channels) add_channel(tiff, channel);
    return tiff.build();
}

// A refusal is recorded as a test failure, and an empty model is returned so that the caller's
// ASSERT on the image count stops the test.
ScanModel read_model(const std::string& bytes) {
    ModelResult result = read_jpk_image(bytes_of(bytes));
    if (auto* refusal = std::get_if<FormatRefusal>(&result)) ADD_FAILURE() << "refused: " << refusal->reason;
    return std::get_if<ScanModel>(&result) ? std::get<ScanModel>(result) : ScanModel{};
}

// "(read)" stands for success, so a case that should be refused fails its comparison with a
// visible value.
std::string refusal_of(const std::string& bytes) {
    ModelResult result = read_jpk_image(bytes_of(bytes));
    auto* refusal = std::get_if<FormatRefusal>(&result);
    return refusal ? refusal->reason : "(read)";
}

}  // namespace

// Two channels: the default slot scales the raw numbers (its unit's prefix
// folded in), the first stored line is the bottom one, the file-wide tags
// give the size, place, date and angle.
TEST(JpkImageReader, ChannelsScaledByTheirDefaultSlot) {
    // The second channel is read through its "raw" slot with no unit, so its samples come back
    // unscaled.
    ChannelFields error;
    error.name = "error";
    error.fancy = "Error Signal";
    error.retrace = false;
    error.default_slot = "raw";
    error.scaling = "NullScaling";
    error.unit = "";
    for (const bool big : {true, false}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        // The same two channels are read in both byte orders and must give the same model.
        const ScanModel model = read_model(jpk_file({ChannelFields{}, error}, big));
        ASSERT_EQ(model.images.size(), 2u);
        const ModelImage& height = model.images[0];
        EXPECT_EQ(height.channel, "Height");
        EXPECT_EQ(height.direction, "retrace");
        // "nm" has its prefix folded into the values, so the unit is reported as metres.
        EXPECT_EQ(height.unit, "m");
        EXPECT_EQ(height.width, 3u);
        EXPECT_EQ(height.height, 2u);
        EXPECT_DOUBLE_EQ(height.real_width, 3e-7);
        EXPECT_DOUBLE_EQ(height.real_height, 2e-7);
        EXPECT_DOUBLE_EQ(height.x_offset, 2e-6);
        EXPECT_DOUBLE_EQ(height.y_offset, 1e-6);
        // The stored rows 1,2,3 and 4,5,6 become 12,14,16 nm and 18,20,22 nm. Because the first
        // stored line is the bottom one, the second stored row comes first in values.
        const std::vector<double> expected = {18e-9, 20e-9, 22e-9, 12e-9, 14e-9, 16e-9};
        for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(height.values[i], expected[i], 1e-20) << i;
        EXPECT_EQ(model.images[1].channel, "Error Signal");
        EXPECT_EQ(model.images[1].direction, "trace");
        EXPECT_EQ(model.images[1].unit, "");
        // The raw slot keeps 1..6 unscaled; only the two lines are swapped.
        EXPECT_EQ(model.images[1].values, (std::vector<double>{4, 5, 6, 1, 2, 3}));
        // The seconds' fraction and the "GMT" zone are dropped from the stored date text.
        EXPECT_EQ(model.acquired, "2017-01-16T16:00:32");
        EXPECT_NEAR(*model.scan_angle, 90.0, 1e-12);
        ASSERT_GE(model.metadata.size(), 4u);
        EXPECT_EQ(model.metadata[0], (std::pair<std::string, std::string>{"Software version", "6.0.41"}));
        // The fourth metadata pair comes from the key/value text tag, split at " : " and with its
        // escaped colons unescaped.
        EXPECT_EQ(model.metadata[3], (std::pair<std::string, std::string>{"imaging.run-id", "2017-01-16 15:49:52.859 GMT"}));
    }
}

// Each sample width and format the reader accepts is tried with its extreme values. Reading
// through the raw slot returns them exactly, which shows that signedness and width are decoded
// without scaling.
TEST(JpkImageReader, SampleTypes) {
    const struct {
        std::uint16_t bits, format;
        std::vector<double> raw;
    } cases[] = {
        {16, 1, {0, 65535, 2, 3, 4, 5}},
        {16, 2, {-32768, 32767, 2, 3, 4, 5}},
        {32, 1, {4294967295.0, 0, 2, 3, 4, 5}},
        {32, 2, {-2147483648.0, 2147483647, 2, 3, 4, 5}},
        {32, 3, {-1.5, 0.25, 2, 3, 4, 5}},
        {64, 3, {-1.5e-300, 1e300, 2, 3, 4, 5}},
    };
    for (const auto& c : cases)
        for (const bool big : {true, false}) {
            SCOPED_TRACE(std::to_string(c.bits) + " bits, format " + std::to_string(c.format));
            ChannelFields fields;
            fields.bits = c.bits;
            fields.format = c.format;
            fields.raw = c.raw;
            fields.default_slot = "raw";
            fields.scaling = "NullScaling";
            const ScanModel model = read_model(jpk_file({fields}, big));
            ASSERT_EQ(model.images.size(), 1u);
            const std::vector<double>& r = c.raw;
            // Only the line order changes: the second stored row comes first.
            EXPECT_EQ(model.images[0].values, (std::vector<double>{r[3], r[4], r[5], r[0], r[1], r[2]}));
        }
}

TEST(JpkImageReader, RefusesWithReason) {
    const std::string good = jpk_file({ChannelFields{}});
    ChannelFields hostile;
    // 100000 x 100000 samples far exceed the 24-byte strip actually written.
    hostile.width = 100000;
    hostile.height = 100000;
    ChannelFields eight;
    // The strip is written with 8-bit samples, a width the reader refuses for format 2.
    eight.bits = 8;
    ChannelFields odd_scaling;
    odd_scaling.scaling = "OffsetMultiplierScaling";
    // good is big-endian, so this writes a big-endian first-directory offset far beyond the file's
    // end.
    std::string outside = good;
    outside.replace(4, 4, number_bytes(0x7ffffff0, 4, true));
    const struct {
        std::string bytes;
        std::string reason;
    } cases[] = {
        {good.substr(0, good.size() - 4), "channel 1: a strip of data lies outside the file"},
        {jpk_file({hostile}), "channel 1: its 100000 x 100000 samples are more than the file holds"},
        {jpk_file({eight}), "channel 1: unsupported samples of 8 bits, format 2"},
        {jpk_file({odd_scaling}), "channel 1: unsupported scaling \"OffsetMultiplierScaling\""},
        {jpk_file({}), "no channel after its thumbnail"},
        {outside, "its first directory lies outside the file"},
        {"GIF89a", "not a TIFF file"},
    };
    // Each case must be refused with exactly its reason string, not merely refused.
    for (const auto& c : cases) EXPECT_EQ(refusal_of(c.bytes), c.reason);
}

// An ordinary TIFF picture (as Dozaru writes beside the scans), an archive,
// a text or a TIFF with a single private tag is no JPK image.
TEST(JpkImageReader, DetectsJpkImagesOnly) {
    // Both byte orders of the built file must be detected as JPK images.
    EXPECT_EQ(detect_format(bytes_of(jpk_file({ChannelFields{}}, true))), ScanFormat::jpk_image);
    EXPECT_EQ(detect_format(bytes_of(jpk_file({ChannelFields{}}, false))), ScanFormat::jpk_image);

    TempDir dir;
    const std::string path = dir.file("picture.tif");
    // libtiff writes an ordinary grayscale TIFF of 4 x 2 pixels of 8 bits, for a case the detector
    // must reject.
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(tif);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COPYRIGHT, "someone");  // tag 33432, a private-range number
    std::uint8_t row[4] = {1, 2, 3, 4};
    // The rows are written one scanline at a time, each with the same four pixels.
    for (std::uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(tif, row, y, 0);
    TIFFClose(tif);
    EXPECT_FALSE(detect_format(bytes_of(read_file(path))));

    TiffBuilder lone(true);
    // Only one of the private-range tags, 0x8000, is present next to the size.
    lone.directory({lone.long_value(256, 1), lone.long_value(257, 1), lone.ascii(0x8000, "6.0")}, std::string(1, '\0'));
    EXPECT_FALSE(detect_format(bytes_of(lone.build())));
    // These bytes open with a ZIP local-header signature followed by filler, rather than being a
    // readable archive.
    EXPECT_FALSE(detect_format(bytes_of(std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10) + std::string(60, 'x'))));
    // The text starts with "MM", the big-endian TIFF marker, but not with the full header.
    EXPECT_FALSE(detect_format(bytes_of(std::string("MM and then a line of text, not a picture\n"))));
}

// ---------------------------------------------------------------- the real file

// Gwyddion's channels /1 to /10 (the thumbnail is /0's directory), titled
// with " (retrace)" where ours says so in direction.
TEST(JpkImageReader, RealImageMatchesGwyddion) {
    // The test is skipped, not failed, when the sample files or Gwyddion are unavailable.
    if (!std::filesystem::is_directory(other_formats_dir()))
        GTEST_SKIP() << "needs the other instruments' files in " << other_formats_dir() << ", which is absent";
    if (const std::optional<std::string> why = no_gwyddion()) GTEST_SKIP() << *why;
    const std::string name = "jpk-afm-10ch-256.jpk";
    TempDir dir;
    std::string failure;
    // Gwyddion imports the same file into dir, and its texts and arrays serve as the reference.
    const std::optional<GwyFile> gwy = gwyddion_import(dir.path(), other_formats_dir() + "/" + name, failure);
    ASSERT_TRUE(gwy) << failure;
    const std::string bytes = read_file(other_formats_dir() + "/" + name);
    EXPECT_EQ(detect_format(bytes_of(bytes)), ScanFormat::jpk_image);
    const ScanModel model = read_model(bytes);
    // Five channel names repeat: the first five images are retrace and the next five trace.
    const char* channels[] = {"Height", "Height (measured)", "Lock-In Amplitude", "Lock-In Phase", "Error Signal"};
    ASSERT_EQ(model.images.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        const ModelImage& image = model.images[i];
        // The key uses i + 1 because Gwyddion's channel /0 is the thumbnail, which this reader
        // skips.
        const std::string key = "/" + std::to_string(i + 1) + "/data";
        EXPECT_EQ(image.channel, channels[i % 5]);
        EXPECT_EQ(image.direction, i < 5 ? "retrace" : "trace");
        // Gwyddion adds " (retrace)" to retrace titles and nothing to trace titles.
        EXPECT_EQ(image.channel + (i < 5 ? " (retrace)" : ""), gwy->texts.at(key + "/title"));
        expect_image_like_gwyddion(image, *gwy, key);
    }
    EXPECT_EQ(model.acquired, "2017-01-16T16:00:32");
    EXPECT_NEAR(*model.scan_angle, 90.0, 1e-9);
}

// ---------------------------------------------------------------- force files

namespace {

// A ZIP of the given members, in order, written by libzip.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& members) {
    // The archive is written to a temporary file and read back as bytes, so the reader is handed
    // what libzip actually produced.
    TempDir dir;
    const std::string path = dir.file("force.zip");
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_TRUE(zip);
    // When the archive cannot be created, the failure has already been recorded and an empty
    // string is returned.
    if (!zip) return {};
    for (const auto& [name, bytes] : members) {
        // With freep 0, libzip does not take the buffer; members outlives zip_close, where the
        // data are read.
        zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
        EXPECT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    EXPECT_EQ(zip_close(zip), 0);
    return read_file(path);
}

// Each value is written as 4 big-endian bytes, with negatives in two's complement.
std::string big_int32(const std::vector<std::int32_t>& values) {
    std::string out;
    for (const std::int32_t v : values) out += number_bytes(static_cast<std::uint32_t>(v), 4, true);
    return out;
}

// There are two calibration chains. Entry 0 is a signed-integer encoder giving raw * 2 + 1 V, with
// the default slot "nominal" giving V * 1e-6 m; raw height 1 gives 3 V and 3e-6 m. Entry 1 is a
// signed-short encoder giving raw * 1 V, then "distance" gives V * 2 + 1 m and the default "force"
// gives distance * 3 nN; raw 2 gives 2 V, 5 m and 15 nN. The "#" line is a comment the reader must
// skip.
const std::string shared_header =
    "#a comment\n"
    "lcd-info.0.type=integer-data\n"
    "lcd-info.0.encoder.type=signedinteger\n"
    "lcd-info.0.encoder.scaling.type=linear\n"
    "lcd-info.0.encoder.scaling.multiplier=2.0\n"
    "lcd-info.0.encoder.scaling.offset=1.0\n"
    "lcd-info.0.encoder.scaling.unit.unit=V\n"
    "lcd-info.0.conversion-set.conversions.base=volts\n"
    "lcd-info.0.conversion-set.conversions.default=nominal\n"
    "lcd-info.0.conversion-set.conversion.nominal.base-calibration-slot=volts\n"
    "lcd-info.0.conversion-set.conversion.nominal.scaling.type=linear\n"
    "lcd-info.0.conversion-set.conversion.nominal.scaling.multiplier=1.0E-6\n"
    "lcd-info.0.conversion-set.conversion.nominal.scaling.offset=0.0\n"
    "lcd-info.0.conversion-set.conversion.nominal.scaling.unit.unit=m\n"
    "lcd-info.1.type=integer-data\n"
    "lcd-info.1.encoder.type=signedshort\n"
    "lcd-info.1.encoder.scaling.type=linear\n"
    "lcd-info.1.encoder.scaling.multiplier=1.0\n"
    "lcd-info.1.encoder.scaling.offset=0.0\n"
    "lcd-info.1.encoder.scaling.unit.unit=V\n"
    "lcd-info.1.conversion-set.conversions.base=volts\n"
    "lcd-info.1.conversion-set.conversions.default=force\n"
    "lcd-info.1.conversion-set.conversion.distance.base-calibration-slot=volts\n"
    "lcd-info.1.conversion-set.conversion.distance.scaling.type=linear\n"
    "lcd-info.1.conversion-set.conversion.distance.scaling.multiplier=2.0\n"
    "lcd-info.1.conversion-set.conversion.distance.scaling.offset=1.0\n"
    "lcd-info.1.conversion-set.conversion.distance.scaling.unit.unit=m\n"
    "lcd-info.1.conversion-set.conversion.force.base-calibration-slot=distance\n"
    "lcd-info.1.conversion-set.conversion.force.scaling.type=linear\n"
    "lcd-info.1.conversion-set.conversion.force.scaling.multiplier=3.0\n"
    "lcd-info.1.conversion-set.conversion.force.scaling.offset=0.0\n"
    "lcd-info.1.conversion-set.conversion.force.scaling.unit.unit=nN\n";

// A segment header lists a height channel linked to entry 0 and a vDeflection channel linked to
// entry 1. When deflection_type is given, vDeflection's link to the shared calibration is replaced
// by a data.type line, so the reader must handle it on its own terms.
std::string segment_header(const std::string& style, int points, const std::string& deflection_type = "") {
    // The escaped colons and the "+0200" zone are expected back as the plain local time.
    return "force-segment-header.time-stamp=2016-06-15 15\\:56\\:49.959 +0200\n"
           "force-segment-header.settings.segment-settings.style=" + style + "\n"
           "channels.list=height vDeflection\n"
           "channel.height.data.file.name=channels/height.dat\n"
           "channel.height.data.num-points=" + std::to_string(points) + "\n"
           "channel.height.lcd-info.*=0\n"
           "channel.vDeflection.data.file.name=channels/vDeflection.dat\n"
           "channel.vDeflection.data.num-points=" + std::to_string(points) + "\n" +
           (deflection_type.empty() ? "channel.vDeflection.lcd-info.*=1\n"
                                    : "channel.vDeflection.data.type=" + deflection_type + "\n");
}

// The archive holds two segments. The extend segment has 3 points: heights 0,1,2 and deflections
// 1,2,-3 as big-endian shorts. The retract segment has 2 points, heights 2,0 and the first two
// deflections. The member order matters to RefusesWithReason, which edits members by index.
std::vector<std::pair<std::string, std::string>> force_members() {
    std::string deflection;
    for (const std::int16_t v : {1, 2, -3}) deflection += number_bytes(static_cast<std::uint16_t>(v), 2, true);
    return {{"header.properties", "jpk-data-file=spm-forcefile\nforce-scan-series.header.position.x=-0.002\n"},
            {"shared-data/header.properties", shared_header},
            {"segments/0/segment-header.properties", segment_header("extend", 3)},
            {"segments/0/channels/height.dat", big_int32({0, 1, 2})},
            {"segments/0/channels/vDeflection.dat", deflection},
            {"segments/1/segment-header.properties", segment_header("retract", 2)},
            {"segments/1/channels/height.dat", big_int32({2, 0})},
            {"segments/1/channels/vDeflection.dat", deflection.substr(0, 4)}};
}

// A refusal is recorded as a test failure and an empty model is returned, so the curve-count
// ASSERT stops the test.
ScanModel read_force(const std::string& bytes) {
    ModelResult result = read_jpk_force(bytes_of(bytes));
    if (auto* refusal = std::get_if<FormatRefusal>(&result)) ADD_FAILURE() << "refused: " << refusal->reason;
    return std::get_if<ScanModel>(&result) ? std::get<ScanModel>(result) : ScanModel{};
}

// "(read)" marks success, so a case expected to be refused fails with a visible value.
std::string force_refusal(const std::string& bytes) {
    ModelResult result = read_jpk_force(bytes_of(bytes));
    auto* refusal = std::get_if<FormatRefusal>(&result);
    return refusal ? refusal->reason : "(read)";
}

}  // namespace

// Each segment's channels scaled through their calibration chain, over the
// height; the height is no curve of its own.
TEST(JpkForceReader, SegmentsOverTheHeight) {
    const std::string bytes = zip_of(force_members());
    EXPECT_EQ(detect_format(bytes_of(bytes)), ScanFormat::jpk_force);
    const ScanModel model = read_force(bytes);
    // The height becomes each segment's x axis and no curve of its own, so two segments give two
    // vDeflection curves.
    ASSERT_EQ(model.curves.size(), 2u);
    const ModelCurve& extend = model.curves[0];
    EXPECT_EQ(extend.name, "vDeflection");
    EXPECT_EQ(extend.segment, "extend");
    EXPECT_EQ(extend.x_unit, "m");
    // The "nN" of the force slot has its prefix folded in, so the unit becomes newtons.
    EXPECT_EQ(extend.y_unit, "N");
    EXPECT_TRUE(values_agree(extend.x, {1e-6, 3e-6, 5e-6}));
    const std::vector<double> force = {9e-9, 15e-9, -15e-9};  // ((v * 2) + 1) * 3 nN
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(extend.y[i], force[i], 1e-21) << i;
    EXPECT_EQ(model.curves[1].segment, "retract");
    // The retract heights 2 and 0 give 2 * 2 + 1 = 5 V, which is 5e-6 m, and 1 V, which is 1e-6 m.
    EXPECT_TRUE(values_agree(model.curves[1].x, {5e-6, 1e-6}));
    EXPECT_EQ(model.acquired, "2016-06-15T15:56:49");
    // The two pairs come from the top-level header.properties, in file order.
    ASSERT_EQ(model.metadata.size(), 2u);
    EXPECT_EQ(model.metadata[1], (std::pair<std::string, std::string>{"force-scan-series.header.position.x", "-0.002"}));
}

TEST(JpkForceReader, RefusesWithReason) {
    auto missing = force_members();
    // Index 4 is segment 0's vDeflection.dat.
    missing.erase(missing.begin() + 4);
    auto short_data = force_members();
    // Segment 0's height.dat is cut to 8 bytes, two int32 values of the 3 points its header lists.
    short_data[3].second.resize(8);
    auto odd_type = force_members();
    // Segment 0's header now gives vDeflection a data.type line instead of its calibration link.
    odd_type[2].second = segment_header("extend", 3, "bit-data");
    const struct {
        std::string bytes;
        std::string reason;
    } cases[] = {
        {zip_of(missing), "vDeflection: its data file is missing from the archive"},
        {zip_of(short_data), "height: the data end before its 3 points"},
        {zip_of(odd_type), "vDeflection: unsupported data type \"\""},
        {zip_of({{"header.properties", "a=b\n"}}), "no segment with a channel"},
        {"PK\x03\x04 not really an archive", "not a readable ZIP archive"},
    };
    // Each archive must be refused with exactly its reason string.
    for (const auto& c : cases) EXPECT_EQ(force_refusal(c.bytes), c.reason);
    // An ordinary archive is no JPK force file.
    EXPECT_FALSE(detect_format(bytes_of(zip_of({{"readme.txt", "hello"}, {"header.properties", "a=b\n"}}))));
}

// The test is skipped, not failed, when the sample files or Gwyddion are unavailable.
TEST(JpkForceReader, RealCurveMatchesGwyddion) {
    if (!std::filesystem::is_directory(other_formats_dir()))
        GTEST_SKIP() << "needs the other instruments' files in " << other_formats_dir() << ", which is absent";
    if (const std::optional<std::string> why = no_gwyddion()) GTEST_SKIP() << *why;
    const std::string name = "jpk-force-curve-6000.jpk-force";
    TempDir dir;
    std::string failure;
    const std::optional<GwyFile> gwy = gwyddion_import(dir.path(), other_formats_dir() + "/" + name, failure);
    ASSERT_TRUE(gwy) << failure;
    const std::string bytes = read_file(other_formats_dir() + "/" + name);
    EXPECT_EQ(detect_format(bytes_of(bytes)), ScanFormat::jpk_force);
    const ScanModel model = read_force(bytes);
    // Per segment: cellhesion-height, vDeflection, capacitiveSensorHeight;
    // Gwyddion's graph per channel, its curve per segment.
    ASSERT_EQ(model.curves.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        // Our curves run segment by segment, each with its three channels, while Gwyddion has one
        // graph per channel with one curve per segment; this maps index i to both.
        const std::size_t channel = i % 3, segment = i / 3;
        const std::string graph = "/0/graph/graph/" + std::to_string(channel);
        const std::string curve = graph + "/curves/" + std::to_string(segment);
        SCOPED_TRACE(curve);
        EXPECT_EQ(model.curves[i].name, gwy->texts.at(graph + "/title"));
        EXPECT_EQ(model.curves[i].segment, segment == 0 ? "extend" : "retract");
        EXPECT_EQ(model.curves[i].x_unit, gwy->texts.at(graph + "/x_unit/unitstr"));
        EXPECT_EQ(model.curves[i].y_unit, gwy->texts.at(graph + "/y_unit/unitstr"));
        // Gwyddion sorts a graph's points by x; both sides are sorted here.
        // Its heights are 70 µm lower than ours. The height's default slot
        // is "calibrated" = 0.7 x "nominal", and "nominal" scales volts by
        // -1e-6 m/V with an offset of 1e-4 m. We apply every scaling as
        // value x multiplier + offset, as the file's encoders and the JPK
        // images' slots are (Gwyddion reads those so too); Gwyddion applies
        // these chained ones as (value + offset) x multiplier. Ours lie
        // within the scanner's range of 0 to 100 µm (its "z-range"), which
        // Gwyddion's (-39 to -13 µm) do not.
        const double shift = 0.7 * (1e-4 + 1e-6 * 1e-4);
        const bool height = model.curves[i].name == "cellhesion-height";
        std::vector<std::pair<double, double>> ours, theirs;
        const std::vector<double>&x = gwy->arrays.at(curve + "/xdata"), &y = gwy->arrays.at(curve + "/ydata");
        ASSERT_EQ(model.curves[i].x.size(), x.size());
        for (std::size_t k = 0; k < x.size(); ++k) {
            // x is always the height, so it is always shifted; y is shifted only on the height's
            // own curve.
            ours.emplace_back(model.curves[i].x[k] - shift, model.curves[i].y[k] - (height ? shift : 0.0));
            theirs.emplace_back(x[k], y[k]);
        }
        // Pairs sort by x and then y, so equal heights still line up on both sides.
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
        std::vector<double> ours_x, ours_y, theirs_x, theirs_y;
        for (std::size_t k = 0; k < x.size(); ++k) {
            ours_x.push_back(ours[k].first), ours_y.push_back(ours[k].second);
            theirs_x.push_back(theirs[k].first), theirs_y.push_back(theirs[k].second);
        }
        EXPECT_TRUE(values_agree(ours_x, theirs_x));
        EXPECT_TRUE(values_agree(ours_y, theirs_y));
    }
}
