#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outputs/output_plan.h"

using namespace dozaru;

TEST(OutputPlan, NamesEveryKindNumberedOrNot) {
    struct Case {
        OutputKind kind;
        std::size_t number;
        FigureFormat format;
        const char* name;
    };
    const Case cases[] = {
        {OutputKind::picture, 0, FigureFormat::png, "scans/a.001.TIF"},
        {OutputKind::picture, 2, FigureFormat::png, "scans/a.001.2.TIF"},
        {OutputKind::heights, 0, FigureFormat::png, "scans/a.001.heights.TIF"},
        {OutputKind::heights, 3, FigureFormat::png, "scans/a.001.3.heights.TIF"},
        {OutputKind::gray16, 0, FigureFormat::png, "scans/a.001.gray16.png"},
        {OutputKind::gray16, 2, FigureFormat::png, "scans/a.001.2.gray16.png"},
        {OutputKind::record, 0, FigureFormat::png, "scans/a.001.json"},
        {OutputKind::figure, 0, FigureFormat::png, "scans/a.001.figure.png"},
        {OutputKind::figure, 0, FigureFormat::pdf, "scans/a.001.figure.pdf"},
        {OutputKind::figure, 0, FigureFormat::svg, "scans/a.001.figure.svg"},
        {OutputKind::figure, 0, FigureFormat::tif, "scans/a.001.figure.TIF"},
        {OutputKind::figure, 2, FigureFormat::png, "scans/a.001.2.figure.png"},
    };
    for (const Case& c : cases) EXPECT_EQ(output_name("scans/a.001", c.kind, c.number, c.format), c.name);
    EXPECT_EQ(output_number(0, 1), 0u);
    EXPECT_EQ(output_number(1, 3), 2u);
}

TEST(OutputPlan, ListsWhatTheWordsAskForInClaimOrder) {
    ConversionSettings settings;
    settings.split = 1;
    settings.heights = true;
    settings.gray16 = true;
    settings.json = true;
    settings.figure = FigureOptions{FigureFormat::pdf};
    std::vector<std::string> names;
    for (const PlannedOutput& output : plan_outputs("a.002", settings, 2)) names.push_back(output.name);
    const std::vector<std::string> expected = {
        "a.002.1.TIF",        "a.002.2.TIF",        "a.002.1.heights.TIF",  "a.002.2.heights.TIF",
        "a.002.1.gray16.png", "a.002.2.gray16.png", "a.002.json",           "a.002.1.figure.pdf",
        "a.002.2.figure.pdf"};
    EXPECT_EQ(names, expected);

    // One image, or not split: one picture, one figure, but heights per image.
    settings.split = 0;
    names.clear();
    for (const PlannedOutput& output : plan_outputs("a.002", settings, 2)) names.push_back(output.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a.002.TIF", "a.002.1.heights.TIF", "a.002.2.heights.TIF",
                                               "a.002.1.gray16.png", "a.002.2.gray16.png", "a.002.json",
                                               "a.002.figure.pdf"}));
    EXPECT_EQ(plan_outputs("b.001", ConversionSettings{}, 1).size(), 1u);
}

// A single force curve has no picture: its curves, and its plot as its one
// figure; a force volume has its maps beside its height image's outputs.
TEST(OutputPlan, ForceFilesAddTheirCurvesAndMaps) {
    ConversionSettings settings;
    settings.json = true;
    settings.figure = FigureOptions{FigureFormat::png, true, true, true, {FigureFormat::svg}};
    const auto names = [&](std::size_t images, ForceOutputs force) {
        std::vector<std::string> out;
        for (const PlannedOutput& output : plan_outputs("f.001", settings, images, force)) out.push_back(output.name);
        return out;
    };
    EXPECT_EQ(names(0, ForceOutputs::curve),
              (std::vector<std::string>{"f.001.curves.csv", "f.001.json", "f.001.figure.png", "f.001.figure.svg"}));
    settings.heights = true;
    settings.modulus = ModulusOptions{};
    EXPECT_EQ(names(1, ForceOutputs::volume_with_modulus),
              (std::vector<std::string>{"f.001.TIF", "f.001.heights.TIF", "f.001.curves.csv", "f.001.adhesion.TIF",
                                        "f.001.max-force.TIF", "f.001.modulus.TIF", "f.001.json", "f.001.figure.png",
                                        "f.001.figure.svg"}));
    // A modulus that cannot be fitted is no output.
    EXPECT_EQ(names(1, ForceOutputs::volume),
              (std::vector<std::string>{"f.001.TIF", "f.001.heights.TIF", "f.001.curves.csv", "f.001.adhesion.TIF",
                                        "f.001.max-force.TIF", "f.001.json", "f.001.figure.png", "f.001.figure.svg"}));
    EXPECT_TRUE(is_own_output("f.001.curves.csv"));
    EXPECT_EQ(output_kind_name(OutputKind::max_force), "max-force");
}

TEST(OutputPlan, AFolderRunPassesOverWhatThisProgramWrites) {
    for (const char* name : {"a.001.TIF", "a.001.2.heights.TIF", "a.001.TIF.part-1a2b", "a.001.json",
                             "a.001.json.part-1a2b3c4d", "a.001.2.gray16.png", "summary.jsonl", "a.001.figure.png",
                             "a.001.1.figure.pdf", "a.001.figure.svg", "a.001.figure.TIF"})
        EXPECT_TRUE(is_own_output(name)) << name;
    for (const char* name : {"a.001", "json.001", "a.001.png", "a.001.tif", "figure.001"})
        EXPECT_FALSE(is_own_output(name)) << name;
}

// A temporary of any output, the summary's too, left by a run that was
// killed, is never read as a scan; names that only look alike are.
TEST(OutputPlan, TemporariesOfEveryOutputAreKnownByOneRule) {
    for (const std::string target : {"a.001.figure.pdf", "a.001.2.figure.svg", "a.001.figure.png", "a.001.gray16.png",
                                      "a.001.heights.TIF", "a.001.json", "run-summary.jsonl", "x"}) {
        const std::string temporary = temporary_name(target, 0x3c102653u);
        EXPECT_EQ(temporary, target + ".part-3c102653");
        EXPECT_TRUE(is_own_output(temporary)) << temporary;
        EXPECT_TRUE(is_temporary_name(temporary_name(target, 0))) << target;
    }
    for (const char* name : {"a.part-1234567", "a.part-1234567g", "a.part-ABCDEF01", "a.part-12345678.001", "part-12345678"})
        EXPECT_FALSE(is_temporary_name(name)) << name;
}
