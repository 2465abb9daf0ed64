#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "outputs/output_file.h"
#include "test_support.h"

using namespace dozaru;
using namespace dozaru::test;

namespace {

// The permission bits in octal, as ls and chmod show them.
std::string mode_of(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return "none";
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return text;
}

// A replaced file keeps the earlier one's permission bits, but the new
// contents never run with its owner's or group's rights.
TEST(OutputFile, AReplacedFileKeepsItsPermissionsLessTheSetIdBits) {
    TempDir dir;
    struct Case {
        mode_t before;
        std::string after;
    } cases[] = {
        {0640, "0640"},
        {04755, "0755"},
        {02750, "0750"},
        {06711, "0711"},
    };
    for (const Case& c : cases) {
        const std::string name = dir.file("out-" + std::to_string(c.before) + ".TIF");
        fixtures::write_bytes(name, "earlier");
        ASSERT_EQ(chmod(name.c_str(), c.before), 0);
        ASSERT_EQ(std::stoul(mode_of(name), nullptr, 8), c.before) << "a new file is in the user's own group";
        OutputFile output;
        const WriteResult opened = output.open(name);
        ASSERT_TRUE(opened) << opened.reason;
        ASSERT_EQ(write(output.descriptor(), "new", 3), 3);
        const WriteResult committed = output.commit();
        ASSERT_TRUE(committed) << committed.reason;
        EXPECT_EQ(mode_of(name), c.after);
        EXPECT_EQ(read_file(name), "new");
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4) << "no temporary is left";
}

// An output committed while an OutputsMadeBy lives carries its mark, and
// only then; a mark the file system refuses (larger than it keeps) leaves the
// output written, unmarked.
TEST(OutputFile, OutputsCarryTheMarkOfWhatMadeThem) {
    TempDir dir;
    const std::string probe = dir.file("probe");
    fixtures::write_bytes(probe, "");
    if (setxattr(probe.c_str(), "user.dozaru.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
    struct Case {
        const char* what;
        std::optional<std::string> mark;  // the OutputsMadeBy in force
        std::optional<std::string> kept;
    } cases[] = {
        {"no mark in force", std::nullopt, std::nullopt},
        {"a fingerprint", std::string(64, 'a'), std::string(64, 'a')},
        {"a mark too large to keep", std::string(1 << 20, 'b'), std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string name = dir.file("out.TIF");
        fixtures::write_bytes(name, "earlier");
        ASSERT_EQ(setxattr(name.c_str(), made_attribute, "old", 3, 0), 0);
        std::optional<OutputsMadeBy> marking;
        if (c.mark) marking.emplace(*c.mark);
        const WriteResult written = write_whole_file(name, "new");
        ASSERT_TRUE(written) << c.what << ": " << written.reason;
        EXPECT_EQ(read_file(name), "new") << c.what;
        EXPECT_EQ(read_output_mark(name).made, c.kept) << c.what << ": the earlier file's mark never stays";
    }
    {
        const OutputsMadeBy outer("outer");
        { const OutputsMadeBy inner("inner"); }
        ASSERT_TRUE(write_whole_file(dir.file("nested.TIF"), "x"));
    }
    EXPECT_EQ(read_output_mark(dir.file("nested.TIF")).made, "outer") << "an inner mark ends with its scope";
    EXPECT_FALSE(read_output_mark(dir.file("missing.TIF")).made);
}

// Every writer's failure reaches the user through one text: the system's or
// the library's words when it gave any, else the kind's own; memory running
// out reads alike whoever noticed it.
TEST(WriteResult, TextsOfTheKinds) {
    struct Case {
        WriteResult result;
        std::string text;
    } cases[] = {
        {{}, ""},
        {system_failure(ENOENT, WriteKind::cannot_create), "No such file or directory"},
        {system_failure(ENOSPC), "No space left on device"},
        {system_failure(EFBIG), "File too large"},
        {system_failure(ENOMEM), "Not enough memory"},
        {write_failure(WriteKind::out_of_memory, "std::bad_alloc"), "Not enough memory"},
        {write_failure(WriteKind::run_ending), "the run is ending"},
        {write_failure(WriteKind::too_many_files), "too many files being written at once"},
        {write_failure(WriteKind::encoder_failed, "PNG: invalid width"), "PNG: invalid width"},
        {write_failure(WriteKind::encoder_failed), "the file could not be encoded"},
        {write_failure(WriteKind::rows_failed), "the image's rows could not be made"},
        {write_failure(WriteKind::nothing_to_write, "no heights to write"), "no heights to write"},
    };
    for (const Case& c : cases) EXPECT_EQ(write_result_text(c.result), c.text) << c.text;
    EXPECT_EQ(system_failure(EDQUOT).kind, WriteKind::no_space);
    EXPECT_EQ(system_failure(EIO).kind, WriteKind::io_error);
}

}  // namespace
