// WSxM images read into the scan model: small files built here, then the
// real ones against Gwyddion's import.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "formats/readers.h"
#include "model_checks.h"

namespace dozaru::test {
namespace {

// A file with the given "[General Info]" lines (and others) before the
// header's end, then the samples as given bytes.
std::string wsxm(const std::string& sections, const std::string& data, const char* first = "WSxM file copyright UAM") {
    // The size field follows "Image header size: ", and wsxm() fills it in once the rest of the
    // header is known.
    const std::string head = std::string(first) + "\r\nSxM Image file\r\nImage header size: ";
    const std::string rest = "\r\n" + sections + "[Header end]\r\n";
    // The size counts its own digits: five of them.
    std::string size = std::to_string(head.size() + 5 + rest.size());
    // Pads with zeros to five digits. The refusal test's good file is 449 bytes with 12 bytes of
    // samples, so its size field reads "00437".
    size.insert(0, 5 - size.size(), '0');
    return head + size + rest + data;
}

// Copies the values in memory order, which is the little-endian order of the files.
template <typename T>
std::string samples_of(const std::vector<T>& values) {
    std::string out(values.size() * sizeof(T), '\0');
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// Amplitudes of 3 µm (µ in Latin-1) and 200 nm, an angle of 15, 3 columns by 2 rows, and a Z
// amplitude of 5 nm. An empty type leaves out the "Image Data Type" line.
std::string info(const std::string& type, const std::string& more = {}) {
    return "[Control]\r\n    X Amplitude: 3 \xb5m\r\n    Y Amplitude: 200 nm\r\n    Angle: 15\r\n"
           "[General Info]\r\n    Acquisition channel: Topography\r\n    Acquisition time: 18/06/2021, 14:12:26.398\r\n" +
           (type.empty() ? std::string() : "    Image Data Type: " + type + "\r\n") +
           "    Number of columns: 3\r\n    Number of rows: 2\r\n    Z Amplitude: 5 nm\r\n" + more;
}

// With this factor and voltage range, one 16-bit step is 13.6 nm * 20 V / 65536.
const std::string conversion =
    "    Conversion Factor 00: 13.6 nm\r\n[Miscellaneous]\r\n    DSP voltage range: 20 V\r\n";

TEST(WsxmFile, ReadsEveryDataTypeTurnedAndScaled) {
    // 272 / 65536 nm, about 4.15e-12 m a step.
    const double count = 13.6e-9 * 20.0 / 65536.0;
    const struct {
        const char* what;
        std::string bytes;
        std::vector<double> values;  // after the 180-degree turn
    } cases[] = {
        {"short through the conversion factor", wsxm(info("short", conversion), samples_of<std::int16_t>({1, 2, 3, 4, 5, -6})),
         {-6 * count, 5 * count, 4 * count, 3 * count, 2 * count, count}},
        // Without it, the Z amplitude spans the samples (11 steps here).
        {"short through the Z amplitude", wsxm(info(""), samples_of<std::int16_t>({1, 2, 3, 4, 5, -6})),
         {-6 * 5e-9 / 11, 5 * 5e-9 / 11, 4 * 5e-9 / 11, 3 * 5e-9 / 11, 2 * 5e-9 / 11, 5e-9 / 11}},
        {"integer", wsxm(info("integer", conversion), samples_of<std::int32_t>({65536, 0, 0, 0, 0, 1})),
         {count / 65536, 0, 0, 0, 0, count}},
        {"factor written per volt", wsxm(info("short", "    Conversion Factor 00: 13.6 nm/V\r\n[Miscellaneous]\r\n"
                                                       "    DSP voltage range: 20 V\r\n"),
                                         samples_of<std::int16_t>({1, 0, 0, 0, 0, 2})),
         {2 * count, 0, 0, 0, 0, count}},
        {"float in the Z amplitude's unit", wsxm(info("float"), samples_of<float>({1.5f, 2, 3, 4, 5, 6})),
         {6e-9, 5e-9, 4e-9, 3e-9, 2e-9, 1.5e-9}},
        {"double", wsxm(info("double"), samples_of<double>({1.25, 2, 3, 4, 5, -6})),
         {-6e-9, 5e-9, 4e-9, 3e-9, 2e-9, 1.25e-9}},
        {"old copyright line", wsxm(info("double"), samples_of<double>({1, 2, 3, 4, 5, 6}), "Nanotec Electronica"),
         {6e-9, 5e-9, 4e-9, 3e-9, 2e-9, 1e-9}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(detect_format(span_of(c.bytes)), ScanFormat::wsxm) << c.what;
        const ModelResult result = read_wsxm(span_of(c.bytes));
        const ScanModel* model = model_of(result);
        ASSERT_TRUE(model) << c.what;
        ASSERT_EQ(model->images.size(), 1u);
        const ModelImage& image = model->images[0];
        EXPECT_EQ(image.channel, "Topography") << c.what;
        EXPECT_EQ(image.unit, "m") << c.what;
        EXPECT_EQ(image.xy_unit, "m") << c.what;
        EXPECT_EQ(image.width, 3u);
        EXPECT_EQ(image.height, 2u);
        // "µm" in Latin-1.
        EXPECT_DOUBLE_EQ(image.real_width, 3e-6) << c.what;
        EXPECT_DOUBLE_EQ(image.real_height, 2e-7) << c.what;
        ASSERT_EQ(image.values.size(), 6u);
        for (std::size_t k = 0; k < 6; ++k)
            EXPECT_NEAR(image.values[k], c.values[k], 1e-12 * std::fabs(c.values[k]) + 1e-30) << c.what << " " << k;
        // The header's day/month/year turned around, with the fraction of a second dropped.
        EXPECT_EQ(model->acquired, "2021-06-18T14:12:26");
        EXPECT_EQ(model->scan_angle, 15.0);
        // The key joins section and name. The Latin-1 µ comes back as UTF-8.
        EXPECT_EQ(model->metadata.front(), (std::pair<std::string, std::string>{"Control::X Amplitude", "3 \xc2\xb5m"}));
    }
}

TEST(WsxmFile, RefusesWhatCannotBeRead) {
    const std::string good = wsxm(info("short", conversion), samples_of<std::int16_t>({1, 2, 3, 4, 5, 6}));
    std::string no_end = good;
    // Spoils the end line while keeping the header's length and size field unchanged.
    no_end.replace(no_end.find("[Header end]"), 12, "[Header and]");
    std::string beyond = good;
    // Claims 99999 header bytes in a file of 449.
    beyond.replace(beyond.find("size: ") + 6, 5, "99999");
    const struct {
        const char* what;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"truncated data", good.substr(0, good.size() - 1), "the data hold 5 of the 6 samples the header lists"},
        {"hostile size", wsxm("[General Info]\r\n    Number of columns: 4000000000\r\n    Number of rows: 4000000000\r\n",
                              samples_of<std::int16_t>({1})),
         "the data hold 1 of the 16000000000000000000 samples the header lists"},
        {"no size", wsxm("[General Info]\r\n    Number of rows: 2\r\n", ""), "a size of  x 2 samples"},
        {"unknown type", wsxm(info("char"), samples_of<std::int16_t>({1, 2, 3, 4, 5, 6})), "unsupported data type \"char\""},
        {"no end of header", no_end, "the header has no [Header end] line"},
        {"header beyond the file", beyond, "a header size of 99999 bytes in a file of 449"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_of(read_wsxm(span_of(c.bytes))), c.reason) << c.what;
    // Every proper prefix of the good file must be refused, including those cut inside the header.
    for (std::size_t size = 0; size < good.size(); ++size)
        EXPECT_TRUE(std::holds_alternative<FormatRefusal>(read_wsxm(span_of(good.substr(0, size))))) << size;
}

TEST(WsxmFile, ReadsTheSixteenBitFileAsGwyddionImportsIt) {
    // Skips unless both the other instruments' files and Gwyddion are at hand.
    DOZARU_REQUIRE_OTHER_FORMATS_AND_GWYDDION();
    const std::string path = other_formats_dir() + "/top-afm-topo-512.top";
    const std::string bytes = read_file(path);
    const ModelResult result = read_wsxm(span_of(bytes));
    const ScanModel* model = model_of(result);
    ASSERT_TRUE(model);
    TempDir dir;
    std::string failure;
    const std::optional<GwyFile> gwy = gwyddion_import(dir.path(), path, failure);
    ASSERT_TRUE(gwy) << failure;
    ASSERT_EQ(model->images.size(), 1u);
    // Gwyddion spans the samples' range with the Z amplitude (59.7449 nm
    // over 14395 steps); the conversion factor gives 13.6 nm x 20 V / 65536
    // a step, 4.5e-7 apart, within the comparison's tolerance.
    expect_image_like_gwyddion(model->images[0], *gwy, "/0/data", "Topography");
    // Pins the conversion-factor path exactly, since the Gwyddion comparison agrees only within
    // its tolerance.
    EXPECT_DOUBLE_EQ(model->images[0].values.back(), 13.6e-9 * 20.0 / 65536.0 * -5253);
    EXPECT_EQ(model->acquired, "2021-06-18T14:12:26");
}

// Gwyddion scales double samples too so that their range is the Z
// amplitude, which the header rounds to six digits (13.7008 nm for a range of
// 13.700831 nm): 2.3e-6 off. The samples are in nanometres already, as the
// header's Maximum and Minimum say. Gwyddion's factor is undone before the
// comparison, and one value is checked against the stored one.
TEST(WsxmFile, ReadsTheDoubleFileInItsOwnNanometres) {
    DOZARU_REQUIRE_OTHER_FORMATS_AND_GWYDDION();
    const std::string path = other_formats_dir() + "/stp-afm-topo-256.stp";
    const std::string bytes = read_file(path);
    const ModelResult result = read_wsxm(span_of(bytes));
    const ScanModel* model = model_of(result);
    ASSERT_TRUE(model);
    TempDir dir;
    std::string failure;
    const std::optional<GwyFile> gwy = gwyddion_import(dir.path(), path, failure);
    ASSERT_TRUE(gwy) << failure;
    ASSERT_EQ(model->images.size(), 1u);
    const ModelImage& image = model->images[0];
    ModelImage rescaled = image;
    // Gwyddion's rescaling, applied to a copy so that `image` keeps the reader's own values for
    // the checks below.
    const double gwyddion_factor = 13.7008 / (12.8378757297439 + 0.8629313034883381);
    for (double& value : rescaled.values) value *= gwyddion_factor;
    expect_image_like_gwyddion(rescaled, *gwy, "/0/data", "Topography");
    double last;
    // The file's last eight bytes are its last stored double. The 180-degree turn makes that the
    // image's first value, and nanometres become metres through 1e-9.
    std::memcpy(&last, bytes.data() + bytes.size() - 8, 8);
    EXPECT_DOUBLE_EQ(image.values.front(), last * 1e-9);
    EXPECT_EQ(image.unit, "m");
    EXPECT_DOUBLE_EQ(image.real_width, 6e-7);
}

}  // namespace
}  // namespace dozaru::test
