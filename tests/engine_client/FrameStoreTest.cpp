/*
 * Stores pixel buffers in a FrameStore and checks the frames it hands out as FramePtr. Each frame
 * carries its own width, height, stride and sequence, and a frame still held is not overwritten by
 * later stores. Padded source rows come out tight, and invalid geometry is refused while the last
 * good frame stays Latest.
 */
#include "session/engine/Frame.h"

#include <gtest/gtest.h>

#include <vector>

using namespace qrtc;

namespace {
std::vector<uint8_t> Solid(int w, int h, uint8_t value, int stride = 0)
{
    // A stride of 0 stands for tight rows of w * 4 bytes, which is also how Store reads a 0 stride
    // (320 wide gives 1280 below).
    return std::vector<uint8_t>(static_cast<size_t>(stride ? stride : w * 4) * static_cast<size_t>(h), value);
}
} // namespace

TEST(ClientFrames, EachFrameCarriesItsOwnSizeAndReadersKeepTheirs)
{
    FrameStore store;
    auto big = Solid(1920, 1080, 0x11);
    ASSERT_EQ(store.Store(big.data(), 1920, 1080, 4, 0), FrameStore::Result::Stored);
    // Keeping this pointer is what must keep the 1920x1080 frame's pixels alive and unchanged.
    const FramePtr held = store.Latest();

    // A smaller frame afterwards: the new frame describes itself, the held one is untouched.
    auto small = Solid(320, 200, 0x22);
    ASSERT_EQ(store.Store(small.data(), 320, 200, 4, 0), FrameStore::Result::Stored);
    const FramePtr now = store.Latest();
    EXPECT_EQ(now->Width(), 320);
    EXPECT_EQ(now->Height(), 200);
    EXPECT_EQ(now->Stride(), 1280);
    EXPECT_EQ(now->ByteSize(), 1280u * 200u);
    EXPECT_GT(now->Sequence(), held->Sequence());
    EXPECT_EQ(held->Width(), 1920);
    EXPECT_EQ(held->Pixels()[held->ByteSize() - 1], 0x11);
    EXPECT_EQ(now->Pixels()[now->ByteSize() - 1], 0x22);

    // Buffers are reused only once nobody holds them: many frames later the held one is intact.
    for (int i = 0; i < 20; ++i) {
        auto f = Solid(1920, 1080, static_cast<uint8_t>(0x30 + i));
        store.Store(f.data(), 1920, 1080, 4, 0);
    }
    EXPECT_EQ(held->Pixels()[0], 0x11);
    EXPECT_EQ(held->Pixels()[held->ByteSize() - 1], 0x11);
    EXPECT_EQ(store.Latest()->Pixels()[0], 0x30 + 19);
}

TEST(ClientFrames, PaddedRowsAreRepackedTight)
{
    FrameStore store;
    std::vector<uint8_t> src(20 * 3, 0xEE); // 3 rows of 4 px with 4 bytes padding
    // The pixel bytes of row y are set to y while the padding stays 0xEE, so any padding copied
    // into the frame would fail the check.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 16; ++x)
            src[static_cast<size_t>(y * 20 + x)] = static_cast<uint8_t>(y);
    ASSERT_EQ(store.Store(src.data(), 4, 3, 4, 20), FrameStore::Result::Stored);
    const auto f = store.Latest();
    // 4 pixels of 4 bytes each: the 20-byte source stride becomes 16.
    ASSERT_EQ(f->Stride(), 16);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(f->Pixels()[y * 16 + x], y);
}

TEST(ClientFrames, BadGeometryIsRefusedAndThePreviousFrameStays)
{
    FrameStore store;
    auto ok = Solid(2, 2, 1);
    ASSERT_EQ(store.Store(ok.data(), 2, 2, 4, 0), FrameStore::Result::Stored);
    // In order: null pixels, zero width, negative height, zero bytes per pixel, a width and a
    // height of 16385, and a stride 4 bytes below the 8-byte row.
    const struct {
        const uint8_t* px;
        int w, h, bpp, stride;
    } bad[] = {
        {nullptr, 2, 2, 4, 0},  {ok.data(), 0, 2, 4, 0},     {ok.data(), 2, -1, 4, 0},
        {ok.data(), 2, 2, 0, 0}, {ok.data(), 16385, 1, 4, 0}, {ok.data(), 1, 16385, 4, 0},
        {ok.data(), 2, 2, 4, 4}, // stride shorter than a row
    };
    for (const auto& b : bad)
        EXPECT_EQ(store.Store(b.px, b.w, b.h, b.bpp, b.stride), FrameStore::Result::Refused) << b.w << "x" << b.h;
    EXPECT_EQ(store.Latest()->Width(), 2);
    // 16384 on a side is the largest size accepted.
    EXPECT_TRUE(Frame::ValidSize(16384, 16384));
    EXPECT_FALSE(Frame::ValidSize(16384, 16385));
}
