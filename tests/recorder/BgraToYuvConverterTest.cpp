// The converter reads the caller's frame exactly: frames come straight from
// the viewer's buffers, and a read past their end would crash the viewer.

#include "BgraToYuvConverter.h"
#include "EvenSize.h"
#include "SyntheticFrames.h"

#include <gtest/gtest.h>

#include <vector>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace qora::test {
namespace {

// A frame whose last byte is followed by an inaccessible page.
class GuardedFrame {
public:
    // Rounds the size up to whole pages, maps one extra page and makes that page inaccessible, so
    // any read past the frame faults at once. For a 1x1 frame (4 bytes) with 4096-byte pages,
    // dataPages_ is 4096 and data_ starts at offset 4092, its last byte just before the guard
    // page.
    explicit GuardedFrame(size_t size) : size_(size) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        dataPages_ = (size + page - 1) / page * page;
        mapped_ = mmap(nullptr, dataPages_ + page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // When mmap fails, data_ stays null, which the test checks before using the frame.
        if (mapped_ == MAP_FAILED)
            return;
        mprotect(static_cast<uint8_t*>(mapped_) + dataPages_, page, PROT_NONE);
        // The data sits flush against the guard page, so its start need not be page aligned.
        data_ = static_cast<uint8_t*>(mapped_) + dataPages_ - size;
        mappedSize_ = dataPages_ + page;
    }
    // Only a successful constructor sets data_, so the unmap happens only when there is a mapping.
    ~GuardedFrame() {
        if (data_)
            munmap(mapped_, mappedSize_);
    }
    uint8_t* data() { return data_; }

private:
    size_t size_;
    size_t dataPages_ = 0;
    size_t mappedSize_ = 0;
    void* mapped_ = nullptr;
    uint8_t* data_ = nullptr;
};

// Alignment 0 lets libavutil choose the plane layout; the result is null when the buffers cannot
// be allocated.
AVFrame* makePicture(int width, int height) {
    AVFrame* picture = av_frame_alloc();
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = width;
    picture->height = height;
    return av_frame_get_buffer(picture, 0) == 0 ? picture : nullptr;
}

// One swscale pass over a generously padded copy: what the picture must be.
AVFrame* referencePicture(const std::vector<uint8_t>& pixels, int width, int height) {
    // The 4096 extra bytes give swscale room to read past the frame, so this output is the
    // expected result whatever swscale itself touches.
    std::vector<uint8_t> padded(pixels);
    padded.resize(pixels.size() + 4096);
    AVFrame* picture = makePicture(rec::padToEven(width), rec::padToEven(height));
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height,
                                     AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
    const uint8_t* src[1] = {padded.data()};
    // Source rows are taken as tightly packed, four bytes per pixel, the same layout the guarded
    // copy holds.
    const int stride[1] = {width * 4};
    sws_scale(sws, src, stride, 0, height, picture->data, picture->linesize);
    sws_freeContext(sws);
    return picture;
}

TEST(RecorderConverter, ReadsNoBytePastTheFrameAndConvertsExactly) {
    // The sizes include 1x1 and odd widths and heights, which exercise the even padding at its
    // smallest.
    const struct {
        int width, height;
    } sizes[] = {{1, 1}, {3, 5}, {7, 2}, {161, 121}, {320, 240}, {1366, 768}, {1917, 1079}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        std::vector<uint8_t> pixels = makeBusyFrame(s.width, s.height, 3);
        GuardedFrame frame(pixels.size());
        ASSERT_NE(frame.data(), nullptr);
        std::memcpy(frame.data(), pixels.data(), pixels.size());

        rec::BgraToYuvConverter converter(s.width, s.height);
        ASSERT_TRUE(converter.valid());
        AVFrame* picture = makePicture(rec::padToEven(s.width), rec::padToEven(s.height));
        ASSERT_NE(picture, nullptr);
        converter.convert(frame.data(), picture); // an over-read is a crash here

        AVFrame* expected = referencePicture(pixels, s.width, s.height);
        // Chroma planes cover half the size rounded up: width 161 gives 81 chroma columns. Only
        // this visible area is compared, not the padding.
        const int planeWidth[3] = {s.width, (s.width + 1) / 2, (s.width + 1) / 2};
        const int planeHeight[3] = {s.height, (s.height + 1) / 2, (s.height + 1) / 2};
        for (int plane = 0; plane < 3; ++plane) {
            for (int y = 0; y < planeHeight[plane]; ++y) {
                ASSERT_EQ(std::memcmp(picture->data[plane] + y * picture->linesize[plane],
                                      expected->data[plane] + y * expected->linesize[plane],
                                      planeWidth[plane]),
                          0)
                    << "plane " << plane << " row " << y;
            }
        }
        // The padding repeats the last column and row.
        const uint8_t* luma = picture->data[0];
        const int ls = picture->linesize[0];
        // For width 161 the padding column is 161, and in the last row it must equal column 160.
        if (s.width % 2) {
            EXPECT_EQ(luma[(s.height - 1) * ls + s.width], luma[(s.height - 1) * ls + s.width - 1]);
        }
        if (s.height % 2) {
            // For an odd height, row s.height is padding and must match the last real row across
            // the visible width.
            EXPECT_EQ(std::memcmp(luma + s.height * ls, luma + (s.height - 1) * ls, s.width), 0);
        }
        av_frame_free(&expected);
        av_frame_free(&picture);
    }
}

} // namespace
} // namespace qora::test
