// Gwyddion's own files (.gwy in both serialisations, .gsf) read into the
// scan model: small files built here, then the real ones against Gwyddion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "formats/readers.h"
#include "formats/si_units.h"
#include "model_checks.h"

namespace dozaru::test {
namespace {

// Serialised pieces of a .gwy file, little-endian as the format is.
std::string u32(std::uint32_t v) {
    // Writes v least significant byte first, so 0x01020304 becomes the bytes 04 03 02 01 whatever
    // the host's byte order; every count and integer in the built files passes through here.
    std::string out(4, '\0');
    for (int k = 0; k < 4; ++k) out[k] = static_cast<char>(v >> (8 * k));
    return out;
}
// Copies the eight bytes of the double's in-memory representation unchanged, unlike u32, which
// orders its bytes itself.
std::string f64(double v) {
    std::string out(8, '\0');
    std::memcpy(out.data(), &v, 8);
    return out;
}
// An object is its type name, a NUL, then the byte length of its components as 32 bits, then the
// components; the length is that of the concatenated string, so nested objects carry their own
// sizes.
std::string object(const std::string& type, const std::string& components) {
    return type + '\0' + u32(static_cast<std::uint32_t>(components.size())) + components;
}
// A component is its name, a NUL, one type character, then the value in that type's encoding;
// objects and containers are built from these.
std::string component(const std::string& name, char type, const std::string& value) {
    return name + '\0' + type + value;
}
std::string integer(const std::string& name, std::int32_t v) {
    // The cast keeps the two's complement bits, so -3 is written as 0xFFFFFFFD; the negative-size
    // refusal below depends on that.
    return component(name, 'i', u32(static_cast<std::uint32_t>(v)));
}
std::string number(const std::string& name, double v) { return component(name, 'd', f64(v)); }
// Strings are written with a terminating NUL.
std::string text(const std::string& name, const std::string& v) { return component(name, 's', v + '\0'); }
// The count is passed apart from the values so a test can claim more doubles than follow;
// huge_count below claims 0xFFFFFFFF and writes one.
std::string doubles(const std::string& name, const std::vector<double>& values, std::uint32_t count) {
    std::string out = u32(count);
    for (double v : values) out += f64(v);
    return component(name, 'D', out);
}
std::string doubles(const std::string& name, const std::vector<double>& values) {
    return doubles(name, values, static_cast<std::uint32_t>(values.size()));
}
std::string unit(const std::string& name, const std::string& unitstr) {
    // A unit is a nested 'o' object of type GwySIUnit holding a single unitstr string.
    return component(name, 'o', object("GwySIUnit", text("unitstr", unitstr)));
}
std::string field(std::int32_t xres, std::int32_t yres, const std::vector<double>& values, const std::string& xy,
                  const std::string& z, std::string extra = {}) {
    // Fixes the real size at 3e-6 by 2e-6 and the x offset at 1e-7 and writes no y offset, which
    // the first test then expects to read as 0; extra goes before the data, and xres and yres are
    // never checked against values.size(), so the refusal cases can pair six values with any size.
    return object("GwyDataField", integer("xres", xres) + integer("yres", yres) + number("xreal", 3e-6) +
                                      number("yreal", 2e-6) + number("xoff", 1e-7) + unit("si_unit_xy", xy) +
                                      unit("si_unit_z", z) + extra + doubles("data", values));
}

// Five finite samples and a NaN in the last place, which the tests count as the one missing
// sample.
const std::vector<double> six = {1e-9, 2e-9, -3e-9, 4e-9, 5e-9, std::nan("")};

// A current file: a field under /2 with a title, a mask and a presentation
// (neither a channel), a field under /0 without title, metadata and a graph.
std::string current_file() {
    // The reader takes the curve's description as its name, as the first test checks.
    const std::string curve = object("GwyGraphCurveModel", doubles("xdata", {0.0, 1e-9, 2e-9}) +
                                                               doubles("ydata", {1e-12, 2e-12, 3e-12}) +
                                                               text("description", "Defl extend"));
    const std::string graph =
        object("GwyGraphModel", component("curves", 'O', u32(1) + curve) + text("title", "Force") +
                                    unit("x_unit", "m") + unit("y_unit", "N"));
    // A nested container whose string items become the model's metadata in the order written.
    const std::string meta = object("GwyContainer", text("Operator", "yeti") + text("Date", "2020-01-02"));
    // The /2 items come before /0 in the bytes, yet the first test expects /0 as images[0], so
    // images follow the number in the key, not the order in the file; mask, show, meta, graph and
    // range-type items share those numbers without adding images.
    const std::string items =
        component("/2/data", 'o', field(3, 2, six, "m", "N/m2")) + text("/2/data/title", "Height") +
        component("/2/mask", 'o', field(3, 2, {1, 0, 0, 0, 0, 1}, "m", "")) +
        component("/2/show", 'o', field(3, 2, {0, 0, 0, 0, 0, 0}, "m", "")) + component("/2/meta", 'o', meta) +
        component("/0/data", 'o', field(1, 1, {7.0}, "", "")) + component("/0/graph/graph/1", 'o', graph) +
        integer("/0/base/range-type", 1);
    // The GWYP magic is followed directly by the top-level container object.
    return "GWYP" + object("GwyContainer", items);
}

TEST(GwyddionFile, ReadsEveryFieldByNumberWithTitlesUnitsMetadataAndGraphs) {
    const std::string bytes = current_file();
    const ModelResult result = read_gwyddion(span_of(bytes));
    const ScanModel* model = model_of(result);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->format, ScanFormat::gwyddion);
    // Only the two data fields count; the mask and show fields under /2 are not images even though
    // they are GwyDataField objects.
    ASSERT_EQ(model->images.size(), 2u);
    // Image 0 comes from the /0 field, which has no title item, so its channel is empty and its
    // empty unit strings stay empty.
    const ModelImage& untitled = model->images[0];
    EXPECT_EQ(untitled.channel, "");
    EXPECT_EQ(untitled.width, 1u);
    EXPECT_EQ(untitled.unit, "");
    EXPECT_EQ(untitled.xy_unit, "");
    const ModelImage& height = model->images[1];
    EXPECT_EQ(height.channel, "Height");
    EXPECT_EQ(height.direction, "");
    EXPECT_EQ(height.width, 3u);
    EXPECT_EQ(height.height, 2u);
    EXPECT_DOUBLE_EQ(height.real_width, 3e-6);
    EXPECT_DOUBLE_EQ(height.real_height, 2e-6);
    EXPECT_DOUBLE_EQ(height.x_offset, 1e-7);
    EXPECT_DOUBLE_EQ(height.y_offset, 0.0);
    // The file's "N/m2" comes back with a caret for the power.
    EXPECT_EQ(height.unit, "N/m^2");
    EXPECT_EQ(height.xy_unit, "m");
    // The mask is a selection: every value stays, and only the NaN is missing.
    ASSERT_EQ(height.values.size(), 6u);
    for (std::size_t k = 0; k < 5; ++k) EXPECT_DOUBLE_EQ(height.values[k], six[k]);
    EXPECT_TRUE(std::isnan(height.values[5]));
    EXPECT_EQ(height.missing, 1);
    using Pair = std::pair<std::string, std::string>;
    EXPECT_EQ(model->metadata, (std::vector<Pair>{{"Operator", "yeti"}, {"Date", "2020-01-02"}}));
    ASSERT_EQ(model->curves.size(), 1u);
    // The single curve from the graph's one curve model, named by its description and given the
    // graph's x_unit and y_unit.
    EXPECT_EQ(model->curves[0].name, "Defl extend");
    EXPECT_EQ(model->curves[0].x_unit, "m");
    EXPECT_EQ(model->curves[0].y_unit, "N");
    EXPECT_EQ(model->curves[0].y, (std::vector<double>{1e-12, 2e-12, 3e-12}));
}

// Gwyddion 1.x: items as (value type, key, value); units in Latin-1 with
// prefixes over numbers already in metres, so the prefix is dropped.
TEST(GwyddionFile, ReadsTheOldSerialisationDroppingUnitPrefixes) {
    // Each item of the old container is a 32-bit value type, a NUL-terminated key and then the
    // value; here a string, a data field object and a four-byte integer, in that order.
    const std::string items = u32(64) + "/0/base/palette" + '\0' + "Blue" + '\0' + u32(80) + "/0/data" + '\0' +
                              field(3, 2, six, "\xb5m", "nm") + u32(24) + "/0/base/range-type" + '\0' + u32(2);
    const std::string bytes = "GWYO" + object("GwyContainer", items);
    const ModelResult result = read_gwyddion(span_of(bytes));
    const ScanModel* model = model_of(result);
    ASSERT_TRUE(model);
    ASSERT_EQ(model->images.size(), 1u);
    // Both "nm" and the Latin-1 micro prefix reduce to "m" with no change to the numbers, so the z
    // values stay in the file's scale.
    EXPECT_EQ(model->images[0].unit, "m");
    EXPECT_EQ(model->images[0].xy_unit, "m");
    EXPECT_DOUBLE_EQ(model->images[0].real_width, 3e-6);
    // Sample 3 keeps the file's 4e-9 exactly, not 4e-9 times 1e-9.
    EXPECT_DOUBLE_EQ(model->images[0].values[3], 4e-9);
}

TEST(GwyddionFile, RefusesWhatDoesNotHoldTogether) {
    // A GwyDataField of 2 x 2 whose data component claims 0xFFFFFFFF doubles yet carries one, so
    // the declared count of bytes runs far past the end of the file.
    const std::string huge_count = "GWYP" + object("GwyContainer", component("/0/data", 'o',
                                                                  object("GwyDataField", integer("xres", 2) +
                                                                                             integer("yres", 2) +
                                                                                             doubles("data", {1.0}, 0xFFFFFFFFu))));
    // what names a case in the failure output; reason is the exact refusal text the reader must
    // give.
    const struct {
        const char* what;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"no magic", "GWYQ" + object("GwyContainer", ""), "no GWYP or GWYO magic"},
        {"count beyond the end", huge_count, "the component \"data\" of GwyDataField is cut short"},
        {"hostile size", "GWYP" + object("GwyContainer", component("/0/data", 'o', field(65536, 65536, six, "m", "m"))),
         "/0/data is a data field of 65536 x 65536 samples holds 6"},
        {"negative size", "GWYP" + object("GwyContainer", component("/0/data", 'o', field(-3, -2, six, "m", "m"))),
         "/0/data is a data field of -3 x -2 samples"},
        {"unknown type", "GWYP" + object("GwyContainer", component("/0/x", 'z', "")),
         "the component \"/0/x\" of GwyContainer is of unknown type 'z'"},
        {"no channel", "GWYP" + object("GwyContainer", text("/filename", "a.gwy")),
         "no data field or graph in the container"},
        {"not a container", "GWYP" + object("GwySIUnit", text("unitstr", "m")),
         "the file holds a GwySIUnit, not a container"},
        {"old, unknown value type", "GWYO" + object("GwyContainer", u32(99) + "/0/x" + '\0'),
         "unknown value type 99 in the container"},
    };
    // Each damaged file must be refused with exactly its reason; a file that reads fails the
    // comparison like a wrong reason.
    for (const auto& c : cases) EXPECT_EQ(refusal_of(read_gwyddion(span_of(c.bytes))), c.reason) << c.what;
}

// Every cut of a good file is refused or read, never read past its end.
TEST(GwyddionFile, EveryTruncationIsRefusedOrRead) {
    const std::string bytes = current_file();
    // Every strict prefix, from empty up to one byte short of the whole, is read on its own and
    // must come back as a FormatRefusal; the full file is left out of the loop.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        const ModelResult result = read_gwyddion(span_of(bytes.substr(0, size)));
        EXPECT_TRUE(std::holds_alternative<FormatRefusal>(result)) << size;
    }
}

// parse_unit splits a prefix off into a power of ten and writes powers with a caret; a power
// applies to the prefix too, so "nm^2" gives -18, and "1/nm" inverts it to m^-1 with +9, while
// "Pa" and "Counter_1" stay whole.
TEST(UnitStrings, PrefixesBecomePowersOfTenAndPowersAreWrittenWithCarets) {
    const struct {
        const char* text;
        const char* unit;
        int power10;
    } cases[] = {
        {"m", "m", 0},         {"nm", "m", -9},        {"\xb5m", "m", -6},    {"\xc2\xb5m", "m", -6},
        {"um", "m", -6},       {"pA", "A", -12},       {"mV", "V", -3},       {"N/m2", "N/m^2", 0},
        {"N/m^2", "N/m^2", 0}, {"kHz", "Hz", 3},       {"deg", "deg", 0},     {"", "", 0},
        {"m^-1", "m^-1", 0},   {"nm^2", "m^2", -18},   {"pm", "m", -12},      {"Counter_1", "Counter_1", 0},
        {"mm", "m", -3},       {"Pa", "Pa", 0},        {"1/nm", "m^-1", 9},   {"V/nm", "V/m", 9},
    };
    for (const auto& c : cases) {
        // Each case checks the unit and the power separately, with the input text in the failure
        // message.
        const ParsedUnit parsed = parse_unit(c.text);
        EXPECT_EQ(parsed.unit, c.unit) << c.text;
        EXPECT_EQ(parsed.power10, c.power10) << c.text;
    }
}

// The readers that fold a prefix into their values take the same rule.
TEST(UnitStrings, BareUnitsFoldThePrefixIntoAFactor) {
    // bare_unit gives the prefix as a factor instead of a power, trims surrounding spaces and
    // writes the degree sign and "degrees" as "deg"; the factors are compared exactly, so they
    // must equal the literals bit for bit.
    const struct {
        const char* text;
        const char* unit;
        double factor;
    } cases[] = {
        {"nm", "m", 1e-9},  {" \xb5m ", "m", 1e-6}, {"\xc2\xb5m", "m", 1e-6}, {"pA", "A", 1e-12}, {"N/m", "N/m", 1.0},
        {"\xb0", "deg", 1.0}, {"degrees", "deg", 1.0}, {"1", "1", 1.0},        {"a.u.", "a.u.", 1.0}, {"", "", 1.0},
    };
    for (const auto& c : cases) {
        const BareUnit bare = bare_unit(c.text);
        EXPECT_EQ(bare.unit, c.unit) << c.text;
        EXPECT_EQ(bare.factor, c.factor) << c.text;
    }
}

// A simple field of xres x yres floats after the given header lines.
std::string simple_field(const std::string& lines, const std::vector<float>& values) {
    // After the magic line and the header lines the header is padded with NULs to a multiple of 4;
    // a length already divisible by 4 gets four NULs, so there are 1 to 4 and at least one NUL
    // ends the header.
    std::string out = "Gwyddion Simple Field 1.0\n" + lines;
    // The magic line is 26 bytes, so with an empty header 26 % 4 = 2 and two NULs follow.
    out += std::string(4 - out.size() % 4, '\0');
    for (float v : values) {
        char bytes[4];
        // The floats are copied in the host's byte order, one four-byte sample after another.
        std::memcpy(bytes, &v, 4);
        out.append(bytes, 4);
    }
    return out;
}

// The format asks for units without prefix; where a file writes one anyway,
// it scales the numbers (Gwyddion 2.62 drops it and keeps the numbers, which
// makes "XReal = 2" with "nm" two metres).
TEST(SimpleField, ReadsSizesUnitsTitleAndEveryPadding) {
    // Header lengths of every remainder by 4, so each padding of 1 to 4 NULs.
    for (const std::string title : {"T", "Ti", "Tit", "Titl"}) {
        // XReal = 2 in nm must read as 2e-9 m, so the prefix scales the numbers; likewise YReal
        // and XOffset, and pA scales the z values by 1e-12.
        const std::string bytes = simple_field("XRes = 2\nYRes = 3\nXReal = 2\nYReal = 3.5\nXOffset = -1\nXYUnits = "
                                               "nm\nZUnits = pA\nTitle = " + title + "\n",
                                               {1, 2, 3, 4, 5, std::nanf("")});
        const ModelResult result = read_simple_field(span_of(bytes));
        const ScanModel* model = model_of(result);
        ASSERT_TRUE(model) << title;
        EXPECT_EQ(model->format, ScanFormat::gwyddion_simple_field);
        ASSERT_EQ(model->images.size(), 1u);
        const ModelImage& image = model->images[0];
        EXPECT_EQ(image.channel, title);
        EXPECT_EQ(image.width, 2u);
        EXPECT_EQ(image.height, 3u);
        EXPECT_DOUBLE_EQ(image.real_width, 2e-9);
        EXPECT_DOUBLE_EQ(image.real_height, 3.5e-9);
        EXPECT_DOUBLE_EQ(image.x_offset, -1e-9);
        EXPECT_EQ(image.unit, "A");
        EXPECT_EQ(image.xy_unit, "m");
        ASSERT_EQ(image.values.size(), 6u);
        // Sample 4 is 5 pA, stored as 5e-12 A.
        EXPECT_DOUBLE_EQ(image.values[4], 5e-12);
        EXPECT_TRUE(std::isnan(image.values[5]));
        EXPECT_EQ(image.missing, 1);
        // Every header line becomes a metadata pair in file order, from XRes first to Title last.
        EXPECT_EQ(model->metadata.front(), (std::pair<std::string, std::string>{"XRes", "2"}));
        EXPECT_EQ(model->metadata.back(), (std::pair<std::string, std::string>{"Title", title}));
    }
}

TEST(SimpleField, RefusesMissingSizesShortDataAndHostileSizes) {
    const struct {
        const char* what;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"no YRes", simple_field("XRes = 2\n", {1, 2}), "no XRes or YRes line"},
        {"short data", simple_field("XRes = 2\nYRes = 2\n", {1, 2, 3}), "the data hold 3 of the 4 samples the header lists"},
        {"hostile size", simple_field("XRes = 4000000000\nYRes = 4000000000\n", {1}),
         "the data hold 1 of the 16000000000000000000 samples the header lists"},
        {"zero size", simple_field("XRes = 0\nYRes = 2\n", {}), "a size of 0 x 2 samples"},
        {"no end", "Gwyddion Simple Field 1.0\nXRes = 1\nYRes = 1\n", "the header has no end (no NUL byte)"},
    };
    // Each case must be refused with exactly its reason, labelled by what on failure.
    for (const auto& c : cases) EXPECT_EQ(refusal_of(read_simple_field(span_of(c.bytes))), c.reason) << c.what;
}

// name is a file in the other-formats directory, format what detection must find for it, title the
// channel expected for its first image.
struct RealGwyddionFile {
    const char* name;
    ScanFormat format;
    const char* title;
};

class RealGwyddionFiles : public ::testing::TestWithParam<RealGwyddionFile> {};

TEST_P(RealGwyddionFiles, ReadAsGwyddionImportsThem) {
    // Needs both the other-formats directory and Gwyddion, which imports the same file for
    // comparison.
    DOZARU_REQUIRE_OTHER_FORMATS_AND_GWYDDION();
    const RealGwyddionFile& file = GetParam();
    const std::string path = other_formats_dir() + "/" + file.name;
    const std::string bytes = read_file(path);
    // Detection must agree with the listed format before the file is read as that format.
    ASSERT_EQ(detect_format(span_of(bytes)), file.format);
    const ModelResult result = read_scan_model(file.format, span_of(bytes));
    const ScanModel* model = model_of(result);
    ASSERT_TRUE(model);
    TempDir dir;
    std::string failure;
    // Imports the same file with Gwyddion into the temporary directory; on failure the message in
    // failure is printed.
    const std::optional<GwyFile> gwy = gwyddion_import(dir.path(), path, failure);
    ASSERT_TRUE(gwy) << failure;
    const std::vector<std::string> keys = gwyddion_channels(*gwy);
    // The images must match Gwyddion's channels in number and, in the loop, one by one in order.
    ASSERT_EQ(model->images.size(), keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k)
        expect_image_like_gwyddion(model->images[k], *gwy, keys[k], model->images[k].channel, false);
    EXPECT_EQ(model->images[0].channel, file.title);
}

INSTANTIATE_TEST_SUITE_P(
    Other, RealGwyddionFiles,
    ::testing::Values(RealGwyddionFile{"gwy-test-field-128.gwy", ScanFormat::gwyddion, "Test"},
                      RealGwyddionFile{"gwy-v1-topography-300.gwy", ScanFormat::gwyddion, ""},
                      RealGwyddionFile{"gwy-orientation-220x170.gwy", ScanFormat::gwyddion, "Left_Top_Right_Bottom"},
                      RealGwyddionFile{"gsf-topography-300.gsf", ScanFormat::gwyddion_simple_field, "Topography"}),
    [](const auto& info) {
        // gtest test names allow only letters, digits and underscores, so the file name has every
        // other character turned into an underscore: "gwy-test-field-128.gwy" becomes
        // "gwy_test_field_128_gwy".
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// Graphs as Gwyddion writes them: its own import of a force curve, saved
// as .gwy, read back; every curve must be the one it saved.
TEST(GwyddionFile, ReadsTheGraphsGwyddionSaves) {
    DOZARU_REQUIRE_OTHER_FORMATS_AND_GWYDDION();
    TempDir dir;
    std::string failure;
    const std::optional<GwyFile> gwy =
        gwyddion_import(dir.path(), other_formats_dir() + "/ibw-force-curve-1261.ibw", failure);
    ASSERT_TRUE(gwy) << failure;
    const std::string bytes = read_file(dir.file("imported.gwy"));
    const ModelResult result = read_gwyddion(span_of(bytes));
    const ScanModel* model = model_of(result);
    ASSERT_TRUE(model);
    std::vector<std::string> curves;
    // Finds each curve by its ydata key and takes off the trailing "/ydata" (6 characters) to keep
    // the curve's path, from which its xdata key is then built.
    for (const auto& [path, values] : gwy->arrays)
        if (path.starts_with("/0/graph/graph/") && path.ends_with("/ydata")) curves.push_back(path.substr(0, path.size() - 6));
    ASSERT_EQ(model->curves.size(), curves.size());
    // The force file gives three graph curves.
    ASSERT_EQ(curves.size(), 3u);
    // The graphs' numbers order them as the container's keys do: 1, 2, 3.
    for (std::size_t k = 0; k < curves.size(); ++k) {
        // Both axes must equal Gwyddion's arrays exactly, not within a tolerance.
        EXPECT_EQ(model->curves[k].x, gwy->arrays.at(curves[k] + "/xdata"));
        EXPECT_EQ(model->curves[k].y, gwy->arrays.at(curves[k] + "/ydata"));
        EXPECT_EQ(model->curves[k].y_unit, "m");
        EXPECT_EQ(model->curves[k].x_unit, "s");
        EXPECT_FALSE(model->curves[k].name.empty());
    }
}

// Every file must be told from its first 64 bytes alone, across the Gwyddion, Nanonis and WSxM
// families.
TEST(FormatDetection, TellsOtherFamiliesByContentAndClaimsNoNearMiss) {
    DOZARU_REQUIRE_OTHER_FORMATS();
    const struct {
        const char* name;
        std::optional<ScanFormat> format;
    } files[] = {
        {"gwy-test-field-128.gwy", ScanFormat::gwyddion},       {"gwy-v1-topography-300.gwy", ScanFormat::gwyddion},
        {"gwy-orientation-220x170.gwy", ScanFormat::gwyddion},  {"gsf-topography-300.gsf", ScanFormat::gwyddion_simple_field},
        {"sxm-stm-4ch-256-200nm.sxm", ScanFormat::nanonis},     {"sxm-stm-4ch-256-generic45.sxm", ScanFormat::nanonis},
        {"sxm-afm-18ch-128-up.sxm", ScanFormat::nanonis},       {"sxm-stm-10ch-96x100.sxm", ScanFormat::nanonis},
        {"top-afm-topo-512.top", ScanFormat::wsxm},             {"stp-afm-topo-256.stp", ScanFormat::wsxm},
    };
    for (const auto& file : files) {
        const std::string bytes = read_file(other_formats_dir() + "/" + file.name);
        EXPECT_EQ(detect_format(span_of(bytes.substr(0, 64))), file.format) << file.name;
    }
    // Near misses: a plain TIFF picture, a plain ZIP, a text file, a GSF
    // line without its version, a WSxM line alone.
    TempDir dir;
    // Twelve grey bytes, enough for a 2 x 2 picture of three channels.
    const std::vector<std::uint8_t> grey(12, 0x80);
    ImageDesc picture;
    picture.width = picture.height = 2;
    picture.pixels = grey.data();
    ASSERT_TRUE(write_picture(dir.file("plain.tif"), picture, 0));
    // Each near miss must give no format at all: a TIFF, a ZIP local header padded to 64 bytes,
    // text naming GWYP away from the start, a truncated GSF magic, and lines that look like other
    // families' headers.
    const std::string near_misses[] = {
        read_file(dir.file("plain.tif")),
        std::string("PK\x03\x04\x14\0\0\0\x08\0", 10) + std::string(54, '\0'),
        "Plain notes about a scan, nothing more.\nGWYP is not at the start.\n",
        "Gwyddion Simple\nXRes = 2\n",
        "SxM Image file\nImage header size: 100\n",
        ":NANONIS_VERSIO\n",
    };
    for (const std::string& bytes : near_misses)
        EXPECT_EQ(detect_format(span_of(bytes)), std::nullopt) << bytes.substr(0, 20);
}

}  // namespace
}  // namespace dozaru::test
