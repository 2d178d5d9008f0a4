/*
 * Reads a recorded file back through FFmpeg. openInput opens the container and picks its best
 * video stream. probeVideo takes the container's metadata and reads every packet to count the
 * video ones and collect their times. decodeFrame feeds packets to a decoder until the frame with
 * the wanted index appears, then converts it to tight RGB24. Each call opens the file again and
 * frees its FFmpeg objects before returning.
 */
#include "VideoProbe.h"

#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace qora::test {
namespace {

struct FormatCloser {
    // avformat_close_input needs a pointer to the pointer, so the by-value copy is passed. The
    // deleter also runs on the early returns in openInput.
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

FormatPtr openInput(const std::string& path, int* videoStream) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0)
        return nullptr;
    FormatPtr ctx(raw);
    if (avformat_find_stream_info(ctx.get(), nullptr) < 0)
        return nullptr;
    *videoStream = av_find_best_stream(ctx.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (*videoStream < 0)
        return nullptr;
    return ctx;
}

} // namespace

std::optional<VideoInfo> probeVideo(const std::string& path) {
    int vs = -1;
    FormatPtr ctx = openInput(path, &vs);
    if (!ctx)
        return std::nullopt;
    const AVStream* stream = ctx->streams[vs];
    VideoInfo info;
    info.container = ctx->iformat->name;
    info.codec = avcodec_get_name(stream->codecpar->codec_id);
    info.width = stream->codecpar->width;
    info.height = stream->codecpar->height;
    // Stays 0 when the container reports no duration; otherwise microsecond units are divided to
    // seconds.
    if (ctx->duration != AV_NOPTS_VALUE)
        info.durationSeconds = ctx->duration / static_cast<double>(AV_TIME_BASE);

    AVPacket* pkt = av_packet_alloc();
    int64_t first = AV_NOPTS_VALUE;
    while (av_read_frame(ctx.get(), pkt) >= 0) {
        if (pkt->stream_index == vs) {
            ++info.frames;
            // Falls back to dts when pts is missing. Times are taken from the first video packet
            // in read order through the stream time base: with 1/1000, ts 1600 after a first of
            // 1000 gives 0.6.
            const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            if (first == AV_NOPTS_VALUE)
                first = ts;
            info.frameTimes.push_back((ts - first) * av_q2d(stream->time_base));
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return info;
}

std::optional<RgbImage> decodeFrame(const std::string& path, int index) {
    int vs = -1;
    FormatPtr ctx = openInput(path, &vs);
    if (!ctx)
        return std::nullopt;
    const AVCodecParameters* par = ctx->streams[vs]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec)
        return std::nullopt;
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, par);
    if (avcodec_open2(dec, codec, nullptr) < 0) {
        avcodec_free_context(&dec);
        return std::nullopt;
    }

    std::optional<RgbImage> result;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int decoded = 0;
    // Drains every frame the decoder has ready after one send, counting frames in output order;
    // each frame is unreferenced so the single AVFrame can be reused.
    auto takeFrames = [&] {
        while (!result && avcodec_receive_frame(dec, frame) == 0) {
            // Post-increment: index 0 matches the first frame received.
            if (decoded++ == index) {
                RgbImage img;
                img.width = frame->width;
                img.height = frame->height;
                img.rgb.resize(static_cast<size_t>(img.width) * img.height * 3);
                // The source and target sizes are equal, so only the pixel format changes and
                // point sampling adds no blending.
                SwsContext* sws = sws_getContext(frame->width, frame->height,
                                                 static_cast<AVPixelFormat>(frame->format),
                                                 img.width, img.height, AV_PIX_FMT_RGB24,
                                                 SWS_POINT, nullptr, nullptr, nullptr);
                // swscale's fast paths write whole blocks: give it an aligned,
                // padded picture and copy the rows out.
                uint8_t* dst[4] = {};
                int dstStride[4] = {};
                // The 64-byte alignment gives rows a padded stride; the loop below copies only
                // width*3 bytes of each row into the tight buffer.
                av_image_alloc(dst, dstStride, img.width, img.height, AV_PIX_FMT_RGB24, 64);
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
                for (int y = 0; y < img.height; ++y)
                    std::memcpy(&img.rgb[static_cast<size_t>(y) * img.width * 3],
                                dst[0] + static_cast<size_t>(y) * dstStride[0],
                                static_cast<size_t>(img.width) * 3);
                av_freep(&dst[0]);
                sws_freeContext(sws);
                result = std::move(img);
            }
            av_frame_unref(frame);
        }
    };
    // Stops reading once the frame is found; packets of other streams are never sent to the
    // decoder.
    while (!result && av_read_frame(ctx.get(), pkt) >= 0) {
        if (pkt->stream_index == vs && avcodec_send_packet(dec, pkt) >= 0)
            takeFrames();
        av_packet_unref(pkt);
    }
    // A null packet puts the decoder into draining mode, which releases frames it still holds
    // back, so pictures near the end of the file can be reached.
    if (!result && avcodec_send_packet(dec, nullptr) >= 0)
        takeFrames();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    return result;
}

} // namespace qora::test
