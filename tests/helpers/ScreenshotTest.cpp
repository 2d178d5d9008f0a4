// Bitmap files, the bilinear thumbnail and the thumbnail in shared memory.
#include "app/UN_Screenshot.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// BGRA pixels of a grey picture, one value a pixel, rows top-down.
std::vector<uint8_t> Grey(const std::vector<uint8_t>& values)
{
    std::vector<uint8_t> out;
    for (uint8_t v : values)
        out.insert(out.end(), {v, v, v, 255});
    return out;
}

TScreenPixels View(const std::vector<uint8_t>& bgra, int width, int height)
{
    // Stride 0 is passed; the padded-row test reads 0 as rows of width * 4 bytes.
    return TScreenPixels{bgra.data(), bgra.size(), width, height, 0};
}

uint8_t GreyAt(const TBitmap24& b, int x, int y)
{
    // This reads the blue byte of the 24-bit pixel at (x, y), which equals the other two channels
    // in a grey picture. Rows are taken as width * 3 bytes with no padding.
    return b.bgr[(static_cast<size_t>(y) * b.width + x) * 3];
}

uint32_t LE32(const std::vector<uint8_t>& f, size_t at)
{
    // The top byte is cast before shifting by 24, so a set high bit is not shifted into a signed
    // int.
    return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | static_cast<uint32_t>(f[at + 3]) << 24;
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Thumbnail, BilinearResizeByPixels)
{
    // 2 x 2 up to 4 x 4: source positions x * (w-1) / newWidth, so 0, .25, .5, .75.
    const auto src = Grey({0, 200, 100, 40});
    auto bmp = GF_BitmapFromPixels(View(src, 2, 2));
    ASSERT_TRUE(bmp);
    GF_SmoothResize(*bmp, 4, 4);
    ASSERT_EQ(bmp->width, 4);
    ASSERT_EQ(bmp->height, 4);
    struct Case { int x, y; uint8_t grey; };
    // The source is 0 200 over 100 40. At (1,1) the sample point is (0.25, 0.25): the top row
    // gives 50, the bottom row gives 100 + 0.25 * (40 - 100) = 85, and 50 + 0.25 * 35 = 58.75 is
    // stored as 59, so values round to nearest. Likewise (3,3) at 0.75 gives 150 + 0.75 * (55 -
    // 150) = 78.75, stored as 79.
    for (const Case c : {Case{0, 0, 0}, Case{1, 0, 50}, Case{2, 0, 100}, Case{3, 0, 150}, Case{0, 2, 50},
                         Case{1, 1, 59}, Case{2, 2, 85}, Case{3, 3, 79}})
        EXPECT_EQ(GreyAt(*bmp, c.x, c.y), c.grey) << c.x << "," << c.y;

    // Down: 4 x 1 to 2 x 1; a source one pixel high repeats its row.
    auto row = GF_BitmapFromPixels(View(Grey({10, 20, 30, 40}), 4, 1));
    GF_SmoothResize(*row, 2, 1);
    // The source positions are x * 3 / 2, so 0 and 1.5; the second pixel lies midway between 20
    // and 30, which gives 25.
    EXPECT_EQ(GreyAt(*row, 0, 0), 10);
    EXPECT_EQ(GreyAt(*row, 1, 0), 25);

    // A single pixel fills any size.
    auto dot = GF_BitmapFromPixels(View(Grey({77}), 1, 1));
    GF_SmoothResize(*dot, 3, 2);
    // 3 x 2 pixels at three bytes each, with no row padding in the bitmap's pixel buffer, makes 18
    // bytes.
    ASSERT_EQ(dot->bgr.size(), 18u);
    for (uint8_t v : dot->bgr)
        EXPECT_EQ(v, 77);
}

TEST(Thumbnail, ReadFromTheFrameAsFromItsBitmap)
{
    // The thumbnail is sampled straight from the frame's pixels; it must be
    // the very picture the full-size 24-bit copy gives, padded rows included.
    struct Case { int w, h, stride, tw, th; };
    // The cases cover rows padded by 12 bytes beyond 37 * 4, a tall enlargement, a frame one pixel
    // wide, a frame one pixel high, and a same-size copy.
    for (const Case c : {Case{37, 23, 0, 16, 9}, Case{37, 23, 37 * 4 + 12, 5, 40}, Case{1, 7, 0, 3, 3},
                         Case{64, 1, 0, 7, 2}, Case{200, 120, 0, 200, 120}}) {
        const int rowBytes = c.stride ? c.stride : c.w * 4;
        std::vector<uint8_t> bgra(static_cast<size_t>(rowBytes) * c.h);
        for (size_t i = 0; i < bgra.size(); ++i)
            bgra[i] = static_cast<uint8_t>(i * 131 / 7 + i / 13);
        const TScreenPixels frame{bgra.data(), bgra.size(), c.w, c.h, c.stride};
        auto bmp = GF_BitmapFromPixels(frame);
        ASSERT_TRUE(bmp);
        GF_SmoothResize(*bmp, c.tw, c.th);
        // The stream built straight from the frame must match, byte for byte, the full copy
        // resized and then encoded.
        const auto stream = GF_BufferToThumbnailStream(frame, c.tw, c.th);
        ASSERT_TRUE(stream) << c.w << "x" << c.h;
        EXPECT_EQ(*stream, GF_EncodeBmp24(*bmp)) << c.w << "x" << c.h << " to " << c.tw << "x" << c.th;
        std::vector<uint8_t> rgb(bmp->bgr.size());
        // Swapping each BGR triple gives the RGB order that GF_ThumbnailRgb must return.
        for (size_t i = 0; i + 2 < rgb.size(); i += 3)
            rgb[i] = bmp->bgr[i + 2], rgb[i + 1] = bmp->bgr[i + 1], rgb[i + 2] = bmp->bgr[i];
        EXPECT_EQ(GF_ThumbnailRgb(frame, c.tw, c.th), rgb);
    }
}

TEST(Thumbnail, RgbOrderAndRefusedInput)
{
    const std::vector<uint8_t> bgra{1, 2, 3, 0};
    // The pixel with blue 1, green 2 and red 3 comes out as 3, 2, 1 for each of the two target
    // pixels, and the alpha byte is dropped.
    EXPECT_EQ(GF_ThumbnailRgb(View(bgra, 1, 1), 2, 1), (std::vector<uint8_t>{3, 2, 1, 3, 2, 1}));

    const auto four = Grey({1, 2, 3, 4});
    // Each refused input gives an empty vector: a zero target size, a 2 x 3 frame whose 16 bytes
    // fall short of the 24 needed, a stride of 4 below the 8 bytes of a two-pixel row, a zero
    // width, and a side above GC_MaxPictureSide.
    EXPECT_TRUE(GF_ThumbnailRgb(View(four, 2, 2), 0, 0).empty());
    EXPECT_TRUE(GF_ThumbnailRgb(View(four, 2, 3), 2, 2).empty());                 // buffer shorter than the size
    EXPECT_TRUE(GF_ThumbnailRgb(TScreenPixels{four.data(), four.size(), 2, 2, 4}, 2, 2).empty()); // stride below a row
    EXPECT_TRUE(GF_ThumbnailRgb(View(four, 0, 2), 2, 2).empty());
    EXPECT_TRUE(GF_ThumbnailRgb(View(four, 2, 2), GC_MaxPictureSide + 1, 1).empty());
    // Rows with padding are read at their stride (the second row sits halfway: 7).
    const std::vector<uint8_t> padded{9, 9, 9, 0, 0xEE, 0xEE, 0xEE, 0xEE, 5, 5, 5, 0};
    // Target row 1 samples source y = 1 * (2 - 1) / 2 = 0.5, midway between 9 and 5, and the 0xEE
    // padding never reaches the result.
    EXPECT_EQ(GF_ThumbnailRgb(TScreenPixels{padded.data(), padded.size(), 1, 2, 8}, 1, 2),
              (std::vector<uint8_t>{9, 9, 9, 7, 7, 7}));
}

TEST(Bitmaps, ScreenshotIsA32BitBmpStoredBottomUp)
{
    qora::test::TempFolder tmp;
    const std::vector<uint8_t> bgra{1, 2, 3, 4, 5, 6, 7, 8,    // top row
                                    9, 10, 11, 12, 13, 14, 15, 16}; // bottom row
    const std::string file = tmp.File("shot.bmp");
    // The file stores rows bottom-up, so the second buffer row's eight bytes come right after the
    // 54-byte header.
    ASSERT_TRUE(GF_SaveBitmapFromBuffer(View(bgra, 2, 2), file));

    const auto f = ReadBytes(file);
    // The 54-byte header plus four pixels of 4 bytes; 32-bit rows need no padding.
    ASSERT_EQ(f.size(), 54u + 16u);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    // In the BMP header, offsets 2, 10, 18, 22 and 28 hold the file size, the pixel data offset,
    // the width, the height and the bits per pixel.
    EXPECT_EQ(LE32(f, 2), 70u);
    EXPECT_EQ(LE32(f, 10), 54u);
    EXPECT_EQ(LE32(f, 18), 2u);
    EXPECT_EQ(LE32(f, 22), 2u);
    EXPECT_EQ(f[28], 32);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 54, f.begin() + 62), std::vector<uint8_t>(bgra.begin() + 8, bgra.end()));
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The saved file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Failures leave nothing behind, neither the file nor a temporary one.
    EXPECT_FALSE(GF_SaveBitmapFromBuffer(View(bgra, 2, 3), tmp.File("short.bmp")));
    EXPECT_FALSE(GF_SaveBitmapFromBuffer(View(bgra, 2, 2), tmp.File("no-such-folder/x.bmp")));
    // After the two failed saves, only shot.bmp may remain in the folder.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp.Path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(Bitmaps, ThumbnailStreamIsA24BitBmpWithPaddedRows)
{
    const auto src = Grey({0, 200, 100, 40});
    // Enlarging to 3 x 2 places the bottom row at source y = 0.5, so its left pixel is midway
    // between 0 and 100, which gives 50.
    const auto stream = GF_BufferToThumbnailStream(View(src, 2, 2), 3, 2);
    ASSERT_TRUE(stream);
    const auto& f = *stream;
    ASSERT_EQ(f.size(), 54u + 2 * 12u); // 3 pixels * 3 bytes, padded to 12
    EXPECT_EQ(LE32(f, 18), 3u);
    EXPECT_EQ(LE32(f, 22), 2u);
    EXPECT_EQ(f[28], 24);
    EXPECT_EQ(f[54], 50);      // bottom-left pixel is stored first
    EXPECT_EQ(f[54 + 12], 0); // top-left pixel is the second stored row
    EXPECT_EQ(f[54 + 9], 0);  // padding
    EXPECT_FALSE(GF_BufferToThumbnailStream(View(src, 2, 2), 0, 0));
    // A 2 x 2 buffer described as 3 x 2 is too short and is refused.
    EXPECT_FALSE(GF_BufferToThumbnailStream(View(src, 3, 2), 3, 2));
}

class SharedScreenshot : public ::testing::Test {
protected:
    // Releasing in TearDown clears anything a failed test left shared. The process id in m_id
    // keeps names apart when several runs share the machine.
    void TearDown() override { GF_ReleaseSharedScreenshot(); }
    const std::string m_id = "test" + std::to_string(::getpid());
};

TEST_F(SharedScreenshot, ReadableByNameFromAnotherProcessThenReleasedOnce)
{
    const auto src = Grey({0, 200, 100, 40});
    const std::vector<uint8_t> expected = GF_ThumbnailRgb(View(src, 2, 2), 4, 3);
    // 4 x 3 pixels at three RGB bytes each is 36 bytes, the size the shared object must have.
    ASSERT_EQ(expected.size(), 36u);

    // A leftover of ours under the same name (a viewer that crashed) is replaced.
    const std::string name = GF_SharedScreenshotName(m_id);
    // The leftover object is made with mode 0644 and 4096 bytes; the checks below show that the
    // call replaced it with an owner-only object of 36 bytes.
    const int stale = ::shm_open(name.c_str(), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(stale, 0);
    ASSERT_EQ(::ftruncate(stale, 4096), 0);
    ::close(stale);

    int64_t size = -1;
    EXPECT_EQ(GF_SetIMGIntoMappedFile(View(src, 2, 2), size, m_id, 4, 3), "/SharedScreenShot" + m_id);
    EXPECT_EQ(size, 36);

    const int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    struct stat st{};
    ASSERT_EQ(::fstat(fd, &st), 0);
    ::close(fd);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 36);

    // A separate process opens the object by name, as another program would, maps it read-only and
    // reports the outcome through its exit code.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int cfd = ::shm_open(name.c_str(), O_RDONLY, 0);
        if (cfd < 0)
            ::_exit(2);
        // The child leaves with _exit so that gtest's state and the destructors copied from the
        // parent do not run.
        void* view = ::mmap(nullptr, expected.size(), PROT_READ, MAP_SHARED, cfd, 0);
        if (view == MAP_FAILED)
            ::_exit(3);
        ::_exit(std::memcmp(view, expected.data(), expected.size()) == 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: not found, 3: not mappable, 4: other bytes";

    // Release removes the name, so a later open fails with ENOENT, and a second release finds
    // nothing and returns false.
    EXPECT_TRUE(GF_ReleaseSharedScreenshot());
    errno = 0;
    EXPECT_LT(::shm_open(name.c_str(), O_RDONLY, 0), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(GF_ReleaseSharedScreenshot());
}

TEST_F(SharedScreenshot, NothingIsSharedWithoutAThumbnailSizeOrAValidName)
{
    const auto src = Grey({0, 200, 100, 40});
    int64_t size = -1;
    // A zero thumbnail size gives an empty name, sets size to 0 and creates no object.
    EXPECT_EQ(GF_SetIMGIntoMappedFile(View(src, 2, 2), size, m_id, 0, 0), "");
    EXPECT_EQ(size, 0);
    EXPECT_LT(::shm_open(GF_SharedScreenshotName(m_id).c_str(), O_RDONLY, 0), 0);
    // An id containing '/' is refused, and so is a buffer too short for 2 x 3.
    EXPECT_EQ(GF_SetIMGIntoMappedFile(View(src, 2, 2), size, m_id + "/x", 2, 2), "");
    EXPECT_EQ(GF_SetIMGIntoMappedFile(View(src, 2, 3), size, m_id, 2, 2), "");
    // Nothing was shared, so there is nothing to release.
    EXPECT_FALSE(GF_ReleaseSharedScreenshot());
}

TEST_F(SharedScreenshot, ANewScreenshotReplacesTheOneStillHeld)
{
    const auto src = Grey({0, 200, 100, 40});
    int64_t size = 0;
    const std::string first = GF_SetIMGIntoMappedFile(View(src, 2, 2), size, m_id + "a", 2, 2);
    const std::string second = GF_SetIMGIntoMappedFile(View(src, 2, 2), size, m_id + "b", 2, 2);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    // Sharing a second image removes the first name, so only one screenshot is held at a time and
    // one release frees it.
    EXPECT_LT(::shm_open(first.c_str(), O_RDONLY, 0), 0);
    const int fd = ::shm_open(second.c_str(), O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    if (fd >= 0)
        ::close(fd);
    EXPECT_TRUE(GF_ReleaseSharedScreenshot());
    EXPECT_FALSE(GF_ReleaseSharedScreenshot());
}

} // namespace
