/*
 * Creates the output file itself and feeds libavformat through a custom AVIO context whose write
 * and seek callbacks act on that descriptor. open configures a WMV2 encoder with a time base of
 * one frame and an ASF stream, then writes the header. write stamps a picture and sends it, and
 * drain moves the resulting packets to the muxer. finish flushes the encoder, writes the trailer
 * and closes the file. release is called by open, by every failure path, by finish and by the
 * destructor, and isOpen depends only on format_.
 */
#include "AsfWmvWriter.h"

#include "QORAVideoRec.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace qora::rec {
namespace {

constexpr int kIoBufferSize = 64 * 1024;

// Loops over short writes and EINTR so no bytes are dropped; returns size on success or a negative
// AVERROR.
int writeAll(void* opaque, uint8_t* buf, int size) {
    const int fd = *static_cast<int*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, buf + done, static_cast<size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return AVERROR(errno);
        }
        done += static_cast<int>(n);
    }
    return size;
}

int64_t seekFile(void* opaque, int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    // A size query is answered with fstat and does not move the file position.
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    // AVSEEK_FORCE is only a hint, so it is masked off and the remaining whence values go to
    // lseek.
    const off_t pos = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return pos < 0 ? AVERROR(errno) : static_cast<int64_t>(pos);
}

} // namespace

AsfWmvWriter::~AsfWmvWriter() { release(); }

void AsfWmvWriter::release() {
    // These helpers null the pointer, so repeated release calls do nothing for them.
    avcodec_free_context(&encoder_);
    av_packet_free(&packet_);
    if (format_) {
        // With custom I/O the format context does not free pb, so io_ is freed separately below.
        avformat_free_context(format_);
        format_ = nullptr;
    }
    if (io_) {
        // AVIO may have replaced its buffer, so io_->buffer is freed rather than the original
        // allocation.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    stream_ = nullptr;
}

int AsfWmvWriter::open(const WriterSettings& s) {
    // Any earlier output is dropped without a trailer; a caller that wants that file playable
    // calls finish first.
    release();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMV2);
    const AVOutputFormat* asf = av_guess_format("asf", nullptr, nullptr);
    if (!codec || !asf)
        return QORA_VREC_ERR_ENCODER;

    // Recordings show a remote screen: private to the user.
    fd_ = ::open(s.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0)
        return QORA_VREC_ERR_FILE;

    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer) {
        release();
        return QORA_VREC_ERR_INTERNAL;
    }
    // The opaque pointer is the address of fd_, so the callbacks always see its current value; a
    // write flag of 1 makes this an output context.
    io_ = avio_alloc_context(buffer, kIoBufferSize, 1, &fd_, nullptr, writeAll, seekFile);
    if (!io_) {
        // The buffer is not yet owned by any context, so it is freed here.
        av_free(buffer);
        release();
        return QORA_VREC_ERR_INTERNAL;
    }

    if (avformat_alloc_output_context2(&format_, asf, nullptr, nullptr) < 0 || !format_) {
        release();
        return QORA_VREC_ERR_INTERNAL;
    }
    format_->pb = io_;
    // The custom I/O flag tells libavformat that pb belongs to this writer.
    format_->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_FLUSH_PACKETS;

    encoder_ = avcodec_alloc_context3(codec);
    packet_ = av_packet_alloc();
    stream_ = avformat_new_stream(format_, nullptr);
    // One check covers all three allocations; release frees whichever of them succeeded.
    if (!encoder_ || !packet_ || !stream_) {
        release();
        return QORA_VREC_ERR_INTERNAL;
    }
    encoder_->width = s.width;
    encoder_->height = s.height;
    encoder_->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder_->sample_aspect_ratio = AVRational{1, 1};
    // Timestamps count frames; at 25 fps, pts 50 is two seconds in.
    encoder_->time_base = AVRational{1, s.fps};
    encoder_->framerate = AVRational{s.fps, 1};
    // A key frame every two seconds keeps seeking quick and bounds the damage
    // of a truncated file.
    encoder_->gop_size = s.fps * 2;
    // Without B-frames, packets come out in picture order, which drain relies on.
    encoder_->max_b_frames = 0;
    // The bitrate is a target with a one-second buffer: short peaks (a screen
    // change) may borrow from the buffer, the average stays on target.
    encoder_->bit_rate = s.bitrate;
    encoder_->rc_buffer_size = s.bitrate;
    // For 1,000,000 bps: a one-megabit buffer, peaks up to 2,000,000 bps.
    encoder_->rc_max_rate = static_cast<int64_t>(s.bitrate) * 2;
    encoder_->bit_rate_tolerance = s.bitrate;
    if (format_->oformat->flags & AVFMT_GLOBALHEADER)
        encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    // Parameters are copied after opening, so headers the encoder creates reach the stream.
    if (avcodec_open2(encoder_, codec, nullptr) < 0 ||
        avcodec_parameters_from_context(stream_->codecpar, encoder_) < 0) {
        release();
        return QORA_VREC_ERR_ENCODER;
    }
    // The muxer may adjust the stream time base while writing the header; drain rescales to
    // whatever it holds then.
    stream_->time_base = encoder_->time_base;
    stream_->avg_frame_rate = encoder_->framerate;

    if (avformat_write_header(format_, nullptr) < 0) {
        release();
        return QORA_VREC_ERR_FILE;
    }
    return QORA_VREC_OK;
}

int AsfWmvWriter::drain(int64_t duration) {
    for (;;) {
        const int r = avcodec_receive_packet(encoder_, packet_);
        // EAGAIN means the encoder wants more input, and EOF follows a flush; both end a normal
        // drain.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return QORA_VREC_OK;
        if (r < 0)
            return QORA_VREC_ERR_ENCODER;
        // The encoder has no delay, so each packet belongs to the picture
        // just sent; its duration is how long that picture stays on screen.
        if (packet_->duration <= 0)
            packet_->duration = duration;
        av_packet_rescale_ts(packet_, encoder_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        const int w = av_interleaved_write_frame(format_, packet_);
        // Unreferencing after each packet lets packet_ be reused for the next one.
        av_packet_unref(packet_);
        if (w < 0)
            return QORA_VREC_ERR_FILE;
    }
}

int AsfWmvWriter::write(AVFrame* picture, int64_t pts, int64_t duration) {
    if (!isOpen())
        return QORA_VREC_ERR_NOT_RECORDING;
    picture->pts = pts;
    if (avcodec_send_frame(encoder_, picture) < 0)
        return QORA_VREC_ERR_ENCODER;
    // A duration of 0 or less becomes one frame period.
    return drain(duration > 0 ? duration : 1);
}

int AsfWmvWriter::finish() {
    if (!isOpen())
        return QORA_VREC_ERR_NOT_RECORDING;
    int result = QORA_VREC_OK;
    // A null frame puts the encoder into flush mode.
    if (avcodec_send_frame(encoder_, nullptr) < 0)
        result = QORA_VREC_ERR_ENCODER;
    else
        result = drain(1);
    // The trailer is attempted even after an encoder error; the first error is the one returned.
    if (av_write_trailer(format_) < 0 && result == QORA_VREC_OK)
        result = QORA_VREC_ERR_FILE;
    // Pushes buffered bytes through writeAll; a write failure there shows up in io_->error.
    avio_flush(io_);
    if (io_->error < 0 && result == QORA_VREC_OK)
        result = QORA_VREC_ERR_FILE;
    const int fd = fd_;
    // fd_ is cleared before close so release cannot close it again, while close's own error is
    // still reported.
    fd_ = -1;
    if (::close(fd) != 0 && result == QORA_VREC_OK)
        result = QORA_VREC_ERR_FILE;
    release();
    return result;
}

} // namespace qora::rec
