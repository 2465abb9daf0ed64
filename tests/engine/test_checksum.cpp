#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "base/checksum.h"
#include "test_support.h"

using namespace dozaru;
using namespace dozaru::test;

// The published test vectors, and a file of more than one read block.
TEST(Checksum, Sha256OfTextsAndFiles) {
    EXPECT_EQ(sha256_hex(std::string_view{}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    TempDir dir;
    const std::string text(3 << 20, 'a');
    fixtures::write_bytes(dir.file("a"), text);
    const int fd = open(dir.file("a").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sha256_hex_of_file(fd), sha256_hex(text));
    close(fd);
    EXPECT_EQ(sha256_hex_of_file(-1), std::nullopt);
}
