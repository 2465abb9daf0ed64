#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
        std::string reason;
        ASSERT_TRUE(output.open(name, reason)) << reason;
        ASSERT_EQ(write(output.descriptor(), "new", 3), 3);
        ASSERT_TRUE(output.commit(reason)) << reason;
        EXPECT_EQ(mode_of(name), c.after);
        EXPECT_EQ(read_file(name), "new");
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4) << "no temporary is left";
}

}  // namespace
