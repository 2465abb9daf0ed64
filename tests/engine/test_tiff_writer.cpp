/*
 * Tests the TIFF writer by what it leaves on disk. Files written on one thread and on several must
 * be equal byte for byte, and each file must read back with the tags, rows-per-strip and pixels
 * that were written. Replacing a file must replace it whole. Its permission bits are kept, and a
 * symbolic link is replaced rather than followed. When a write fails, through the system or
 * through a failing row source, the earlier file stays, no temporary file is left, and the
 * system's reason comes back while standard error stays empty. The tests share a TempDir,
 * read_file, read_tiff and the gradient pattern below.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include "test_support.h"
#include "outputs/tiff_writer.h"

using namespace dozaru;
using namespace dozaru::test;

namespace {

namespace fs = std::filesystem;

// Three bytes a pixel. Each byte is i × 7 + i / 3 cut to 8 bits, so i = 4 gives 28 + 1 = 29. The
// pattern is the same on every call, so two writes of it can be compared.
std::vector<std::uint8_t> gradient(int width, int height) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 3);
    return pixels;
}

// Strips encoded on several threads must give the file one thread writes,
// byte for byte, whatever the strips' count and the last one's size.
TEST(TiffWriter, StripsEncodedOnThreadsGiveTheSameFile) {
    TempDir dir;
    // By the rows-per-strip rule checked below, 700 × 3 = 2100 bytes a row gives 3 rows a strip,
    // so 611 rows end in a strip of 2. The wider sizes give one row a strip.
    for (const auto& [width, height] : {std::pair{700, 611}, std::pair{1500, 333}, std::pair{4000, 97}}) {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
        std::uint32_t noise = 1;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            // The linear congruential step adds 0 to 7 from the top three bits, so the bytes are
            // not a plain ramp. The largest byte is 199 + 7 = 206, which still fits.
            noise = noise * 1664525u + 1013904223u;
            pixels[i] = static_cast<std::uint8_t>((i / 97) % 200 + (noise >> 29));
        }
        // Kept so that the caller's buffer can be checked after every write.
        const std::vector<std::uint8_t> copy = pixels;
        // Compression 1 and one thread give the reference file. The thread counts below are
        // compared with it.
        ASSERT_TRUE(write_picture(dir.file("one.TIF"), {width, height, 3, pixels.data()}, 1, 1));
        for (int threads : {2, 3, 8}) {
            ASSERT_TRUE(write_picture(dir.file("many.TIF"), {width, height, 3, pixels.data()}, 1, threads));
            EXPECT_EQ(read_file(dir.file("many.TIF")), read_file(dir.file("one.TIF"))) << width << " " << threads;
        }
        EXPECT_EQ(pixels, copy) << "the caller's pixels are never changed";
    }
}

TEST(TiffWriter, ReadsBackWithTheTagsAndPixelsWritten) {
    TempDir dir;
    const std::vector<std::uint8_t> two = {10, 20, 30, 40, 50, 60};
    // Any nonzero compression must give LZW with the horizontal predictor, so 1 and 7 are expected
    // to read back alike.
    for (int compress : {0, 1, 7}) {
        const std::string name = dir.file("two-" + std::to_string(compress) + ".TIF");
        ASSERT_TRUE(write_picture(name, {2, 1, 3, two.data()}, compress));
        const TiffImage image = read_tiff(name);
        ASSERT_TRUE(image.opened);
        EXPECT_EQ(image.width, 2u);
        EXPECT_EQ(image.height, 1u);
        EXPECT_EQ(image.samples_per_pixel, 3);
        EXPECT_EQ(image.bits_per_sample, 8);
        EXPECT_EQ(image.planar, PLANARCONFIG_CONTIG);
        EXPECT_EQ(image.photometric, PHOTOMETRIC_RGB);
        EXPECT_EQ(image.orientation, ORIENTATION_TOPLEFT);
        EXPECT_EQ(image.compression, compress ? COMPRESSION_LZW : COMPRESSION_NONE);
        EXPECT_EQ(image.has_predictor, compress != 0);
        if (compress) {
            EXPECT_EQ(image.predictor, PREDICTOR_HORIZONTAL);
        }
        EXPECT_EQ(image.pixels, two);
    }
}

// If the predictor differenced the caller's rows in place, the second write would encode changed
// pixels, the two files would differ, and the read-back would not match.
TEST(TiffWriter, RowsKeepTheirOrderAndThePixelsStayUnchanged) {
    TempDir dir;
    const std::vector<std::uint8_t> pixels = gradient(33, 17);
    const std::vector<std::uint8_t> before = pixels;
    ASSERT_TRUE(write_picture(dir.file("a.TIF"), {33, 17, 3, pixels.data()}, 1));
    ASSERT_TRUE(write_picture(dir.file("b.TIF"), {33, 17, 3, pixels.data()}, 1));
    EXPECT_EQ(pixels, before) << "the predictor must work on a copy";
    EXPECT_EQ(read_file(dir.file("a.TIF")), read_file(dir.file("b.TIF")));
    EXPECT_EQ(read_tiff(dir.file("a.TIF")).pixels, pixels);
}

// The cases fit rows = 8192 / (width × 3), at least 1. For example 256 × 3 = 768 bytes a row and
// 8192 / 768 gives 10. From width 1366 on, a row is over 8192 bytes, which gives 1.
TEST(TiffWriter, RowsPerStripIsTheLibraryDefault) {
    TempDir dir;
    const std::pair<int, std::uint32_t> cases[] = {{256, 10}, {512, 5}, {1024, 2}, {1366, 1}, {5000, 1}};
    for (const auto& [width, rows] : cases) {
        const std::vector<std::uint8_t> pixels = gradient(width, 2);
        ASSERT_TRUE(write_picture(dir.file("w.TIF"), {width, 2, 3, pixels.data()}, 0));
        EXPECT_EQ(read_tiff(dir.file("w.TIF")).rows_per_strip, rows) << "width " << width;
    }
}

TEST(TiffWriter, ReplacesAnExistingFileWhole) {
    TempDir dir;
    const std::string name = dir.file("x.TIF");
    // The old 100000 bytes are far more than a 4 × 4 picture needs, so a size under 1000 shows
    // that nothing of the old file is left.
    fixtures::write_bytes(name, std::string(100000, 'z'));
    const std::vector<std::uint8_t> pixels = gradient(4, 4);
    ASSERT_TRUE(write_picture(name, {4, 4, 3, pixels.data()}, 0));
    EXPECT_LT(std::filesystem::file_size(name), 1000u);
    EXPECT_EQ(read_tiff(name).pixels, pixels);
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Each failure says why, and nothing of it reaches standard error, where a
// window user would never see it.
TEST(TiffWriter, FailuresCarryTheSystemsReason) {
    TempDir dir;
    const std::vector<std::uint8_t> pixels = gradient(2, 2);
    fs::create_directory(dir.file("locked"));
    fixtures::write_bytes(dir.file("locked/old.TIF"), "earlier");
    // Without write permission on the folder, nothing in it can be created, renamed or removed.
    fs::permissions(dir.file("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    fixtures::write_bytes(dir.file("read-only.TIF"), "earlier");
    fs::permissions(dir.file("read-only.TIF"), fs::perms::owner_read);
    // These cases are skipped for root, whom permission bits do not stop.
    const bool root = geteuid() == 0;  // root may write anywhere
    struct Case {
        std::string name, reason;
        bool applies;
    } cases[] = {
        {dir.file("missing/x.TIF"), "No such file or directory", true},
        {dir.file("locked/old.TIF"), "Permission denied", !root},
        {dir.file("read-only.TIF"), "Permission denied", !root},
    };
    for (const Case& c : cases) {
        if (!c.applies) continue;
        // The captured standard error must stay empty whatever the write does.
        testing::internal::CaptureStderr();
        const WriteResult write = write_picture(c.name, {2, 2, 3, pixels.data()}, 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        EXPECT_FALSE(write) << c.name;
        // The reason must be the system's own error text.
        EXPECT_EQ(write.reason, c.reason) << c.name;
    }
    if (!root) {
        EXPECT_EQ(read_file(dir.file("read-only.TIF")), "earlier") << "a file the user may not write stays";
        EXPECT_EQ(read_file(dir.file("locked/old.TIF")), "earlier");
    }
    // Gives write permission back so that the folder and its file can be deleted afterwards.
    fs::permissions(dir.file("locked"), fs::perms::owner_all);
}

// The file is given rw-rw-r-- first, and the write must keep those bits instead of giving the new
// file a default mode.
TEST(TiffWriter, AReplacedFileKeepsItsPermissionBits) {
    TempDir dir;
    const std::vector<std::uint8_t> pixels = gradient(2, 2);
    const std::string name = dir.file("shared.TIF");
    fixtures::write_bytes(name, "earlier");
    fs::permissions(name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::group_write | fs::perms::others_read);
    const fs::perms before = fs::status(name).permissions();
    ASSERT_TRUE(write_picture(name, {2, 2, 3, pixels.data()}, 0));
    EXPECT_EQ(fs::status(name).permissions(), before);
    EXPECT_EQ(read_tiff(name).pixels, pixels);
}

TEST(TiffWriter, AFailedWriteKeepsTheEarlierFile) {
    TempDir dir;
    const std::string name = dir.file("keep.TIF");
    const std::vector<std::uint8_t> small = gradient(4, 4);
    ASSERT_TRUE(write_picture(name, {4, 4, 3, small.data()}, 0));
    const std::string earlier = read_file(name);
    // Writing over an existing folder of that name fails at the very end.
    const std::vector<std::uint8_t> pixels = gradient(64, 64);
    // The folder is kept non-empty, so it cannot simply be removed to make room for the file.
    std::filesystem::create_directory(dir.file("folder.TIF"));
    std::filesystem::create_directory(dir.file("folder.TIF/inside"));
    EXPECT_FALSE(write_picture(dir.file("folder.TIF"), {64, 64, 3, pixels.data()}, 0));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder.TIF")));
    EXPECT_EQ(read_file(name), earlier);
    // The two entries are keep.TIF and folder.TIF.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "no temporary file is left";
}

// A row source that fails fails the write, whether the rows go out one by
// one or as strips encoded on threads: the earlier file stays, whole.
TEST(TiffWriter, RowsThatFailKeepTheEarlierFile) {
    TempDir dir;
    const std::string name = dir.file("keep.TIF");
    const std::vector<std::uint8_t> small = gradient(4, 4);
    ASSERT_TRUE(write_picture(name, {4, 4, 3, small.data()}, 0));
    const std::string earlier = read_file(name);
    constexpr std::uint32_t side = 1024;  // enough strips and bytes for threads
    // Each row is filled with the low byte of its number. Row 924 reports failure, late enough
    // that many rows or strips have already been done.
    const RowSource failing = [](std::uint32_t row, std::uint8_t* out) {
        std::memset(out, static_cast<int>(row & 0xFF), side * 3);
        return row != side - 100;
    };
    struct Case {
        int compress, threads;
    } cases[] = {{0, 1}, {1, 1}, {1, 3}};
    for (const Case& c : cases) {
        const WriteResult write = tiff_write_rows(name, PixelLayout{}, side, side, c.compress, c.threads, failing);
        EXPECT_EQ(write.kind, WriteKind::rows_failed) << c.compress << " " << c.threads;
        EXPECT_EQ(read_file(name), earlier) << c.compress << " " << c.threads;
    }
    // Only keep.TIF may remain in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file is left";
}

TEST(TiffWriter, ASymbolicLinkIsReplacedNotFollowed) {
    TempDir dir;
    const std::string victim = dir.file("victim.txt");
    fixtures::write_bytes(victim, "precious");
    // The link points at a file whose contents must survive the write.
    std::filesystem::create_symlink(victim, dir.file("link.TIF"));
    const std::vector<std::uint8_t> pixels = gradient(2, 2);
    ASSERT_TRUE(write_picture(dir.file("link.TIF"), {2, 2, 3, pixels.data()}, 0));
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(dir.file("link.TIF")));
    EXPECT_EQ(read_tiff(dir.file("link.TIF")).pixels, pixels);
}

}  // namespace
