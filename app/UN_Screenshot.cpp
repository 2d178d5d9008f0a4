/*
 * Builds pictures from a remote frame's 4-byte B, G, R, A pixels: validated copies, bilinear
 * thumbnails, and BMP files in 32-bit or 24-bit form. GF_ValidScreenPixels gates every path that
 * reads a frame, so the readers below can index rows without further bounds checks. Thumbnails are
 * resampled straight from the frame and then encoded as a BMP, turned into RGB, or copied into
 * POSIX shared memory. That shared memory is process-wide state in g_shared, guarded by
 * g_sharedLock. Each GF_SetIMGIntoMappedFile releases the previous block before creating a new
 * one, so at most one is held until GF_ReleaseSharedScreenshot.
 */
#include "app/UN_Screenshot.h"

#include "app/UN_GlobalFunctions.h"
#include "app/UN_GlobalVars.h"
#include "support/UNA_FileIO.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bytes from one row's start to the next; with stride 0 a 1920-wide frame gives 1920 * 4 = 7680.
int RowBytes(const TScreenPixels& p)
{
    return p.stride == 0 ? p.width * 4 : p.stride;
}

// Appends the low `bytes` bytes of value, least significant first, as BMP stores integers; 54 with
// 4 bytes gives 36 00 00 00.
void PutLE(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// BITMAPFILEHEADER + BITMAPINFOHEADER for an uncompressed bottom-up picture.
std::vector<uint8_t> BmpHeader(int width, int height, int bitsPerPixel, uint32_t imageBytes)
{
    // A 14-byte file header plus a 40-byte info header, so the pixels start at byte 54 and the
    // file size is 54 + imageBytes.
    constexpr uint32_t kHeaders = 14 + 40;
    std::vector<uint8_t> h;
    h.reserve(kHeaders + imageBytes);
    h.push_back('B');
    h.push_back('M');
    PutLE(h, kHeaders + imageBytes, 4);
    PutLE(h, 0, 4);        // reserved
    PutLE(h, kHeaders, 4); // offset of the pixels
    PutLE(h, 40, 4);
    PutLE(h, static_cast<uint32_t>(width), 4);
    // A positive height tells BMP readers the rows are stored bottom-up, which is why both
    // encoders write the last row first.
    PutLE(h, static_cast<uint32_t>(height), 4);
    PutLE(h, 1, 2);        // planes
    PutLE(h, static_cast<uint32_t>(bitsPerPixel), 2);
    PutLE(h, 0, 4);        // BI_RGB
    PutLE(h, imageBytes, 4);
    PutLE(h, 3780, 4);     // 96 dpi
    PutLE(h, 3780, 4);
    PutLE(h, 0, 4);
    PutLE(h, 0, 4);
    return h;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes)
{
    return una::WriteAll(fd, bytes.data(), bytes.size());
}

// The process-wide shared thumbnail: at most one at a time.
struct TSharedScreenshot {
    std::string name;
    int fd = -1;
    void* view = nullptr;
    size_t size = 0;
};
std::mutex g_sharedLock;
TSharedScreenshot g_shared;

// Caller must hold g_sharedLock. Returns false when nothing is held; otherwise it unmaps, closes,
// unlinks the name and resets g_shared to its empty state.
bool ReleaseLocked()
{
    if (g_shared.fd < 0 && !g_shared.view)
        return false;
    if (g_shared.view)
        ::munmap(g_shared.view, g_shared.size);
    if (g_shared.fd >= 0)
        ::close(g_shared.fd);
    ::shm_unlink(g_shared.name.c_str());
    g_shared = TSharedScreenshot{};
    return true;
}

std::string SysErr(const std::string& what)
{
    return "[GF_SetIMGIntoMappedFile] SysErr " + what + ": " + std::strerror(errno);
}

// Creates the named memory for us alone. A leftover of ours with the same
// name (a viewer that crashed) is removed first; one that belongs to somebody
// else cannot be removed, and then we fail rather than write into it.
int CreateExclusive(const std::string& name)
{
    // O_EXCL makes the open fail with EEXIST rather than reuse an existing object; the retry runs
    // only when shm_unlink of that name succeeded.
    int fd = ::shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd < 0 && errno == EEXIST && ::shm_unlink(name.c_str()) == 0)
        fd = ::shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    return fd;
}

// Bilinear resampling of a picture whose pixels start with B, G, R and lie
// pixelBytes apart, rows rowBytes apart. The source position of a destination
// pixel is x * (sw - 1) / newWidth, i.e. x / xscale with xscale =
// newWidth / (sw - 1); a single row or column repeats itself. Reading the
// frame's own pixels (pixelBytes 4) spares a full-size 24-bit copy when only
// a thumbnail's few samples are needed.
TBitmap24 ResampleBilinear(const uint8_t* src, size_t rowBytes, int pixelBytes, int sw, int sh, int newWidth,
                           int newHeight)
{
    TBitmap24 dst;
    dst.width = std::max(newWidth, 0);
    dst.height = std::max(newHeight, 0);
    dst.bgr.resize(static_cast<size_t>(dst.width) * dst.height * 3);
    // With sw = 1920 and newWidth 160, xstep = 1919 / 160 = 11.99375. For sw = 1, xstep is 0, so
    // every sample reads column 0.
    const double xstep = dst.width > 0 ? static_cast<double>(sw - 1) / dst.width : 0.0;
    const double ystep = dst.height > 0 ? static_cast<double>(sh - 1) / dst.height : 0.0;
    struct TColumn {
        size_t at0, at1;
        float w0, w1;
    };
    // Column offsets and weights are the same on every row, so they are computed once here rather
    // than per pixel.
    std::vector<TColumn> columns(static_cast<size_t>(dst.width));
    for (int x = 0; x < dst.width; ++x) {
        // Example: x = 10 gives sx = 119.9375, ix = 119, ix1 = 120 and weights 0.0625 and 0.9375.
        const double sx = x * xstep;
        const int ix = std::min(static_cast<int>(sx), sw - 1);
        // Clamping ix1 keeps the right-hand neighbour inside the row; on the last column both
        // samples are the same pixel.
        const int ix1 = std::min(ix + 1, sw - 1);
        const float wx1 = static_cast<float>(sx - ix);
        columns[x] = TColumn{static_cast<size_t>(ix) * pixelBytes, static_cast<size_t>(ix1) * pixelBytes,
                             1.0f - wx1, wx1};
    }
    uint8_t* out = dst.bgr.data();
    for (int y = 0; y < dst.height; ++y) {
        const double sy = y * ystep;
        const int iy = std::min(static_cast<int>(sy), sh - 1);
        const int iy1 = std::min(iy + 1, sh - 1);
        const float wy1 = static_cast<float>(sy - iy), wy0 = 1.0f - wy1;
        const uint8_t* row0 = src + static_cast<size_t>(iy) * rowBytes;
        const uint8_t* row1 = src + static_cast<size_t>(iy1) * rowBytes;
        for (const TColumn& col : columns) {
            const uint8_t* p00 = row0 + col.at0;
            const uint8_t* p10 = row0 + col.at1;
            const uint8_t* p01 = row1 + col.at0;
            const uint8_t* p11 = row1 + col.at1;
            // Only the first three bytes of each source pixel are read, so the fourth byte of a
            // 4-byte frame is skipped.
            for (int c = 0; c < 3; ++c, ++out) {
                const float sum = p00[c] * col.w0 * wy0 + p10[c] * col.w1 * wy0 + p01[c] * col.w0 * wy1 +
                                  p11[c] * col.w1 * wy1;
                // Halves to even, as the resampler always rounded.
                *out = static_cast<uint8_t>(std::clamp(std::nearbyint(sum), 0.0f, 255.0f));
            }
        }
    }
    return dst;
}

// The pixels resized to a thumbnail, read straight from the frame; nullopt
// when they are not valid.
std::optional<TBitmap24> Thumbnail(const TScreenPixels& p, int thumbWidth, int thumbHeight)
{
    if (!GF_ValidScreenPixels(p))
        return std::nullopt;
    // pixelBytes 4 and the frame's own stride let the resampler read the frame in place.
    return ResampleBilinear(p.data, static_cast<size_t>(RowBytes(p)), 4, p.width, p.height, thumbWidth,
                            thumbHeight);
}

} // namespace

bool GF_ValidScreenPixels(const TScreenPixels& p)
{
    // Also rejects negative sizes, and bounds width and height so the 64-bit byte counts below
    // cannot overflow.
    if (!p.data || p.width < 1 || p.height < 1 || p.width > GC_MaxPictureSide || p.height > GC_MaxPictureSide)
        return false;
    const int64_t rowBytes = RowBytes(p);
    if (rowBytes < static_cast<int64_t>(p.width) * 4)
        return false;
    // The last row needs only width * 4 bytes, not a full stride. For width 100, height 2 and
    // stride 512, 512 + 400 = 912 bytes must be readable.
    const int64_t needed = rowBytes * (p.height - 1) + static_cast<int64_t>(p.width) * 4;
    return static_cast<uint64_t>(needed) <= p.size;
}

std::optional<TBitmap24> GF_BitmapFromPixels(const TScreenPixels& p)
{
    if (!GF_ValidScreenPixels(p))
        return std::nullopt;
    TBitmap24 bmp;
    bmp.width = p.width;
    bmp.height = p.height;
    // The copy is packed at 3 bytes a pixel, so any stride padding in the frame is dropped.
    bmp.bgr.resize(static_cast<size_t>(p.width) * p.height * 3);
    uint8_t* dst = bmp.bgr.data();
    for (int y = 0; y < p.height; ++y) {
        const uint8_t* src = p.data + static_cast<size_t>(y) * RowBytes(p);
        for (int x = 0; x < p.width; ++x, src += 4, dst += 3) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
    }
    return bmp;
}

void GF_SmoothResize(TBitmap24& bitmap, int newWidth, int newHeight)
{
    try {
        const int sw = bitmap.width, sh = bitmap.height;
        // Throws instead of resampling a buffer shorter than width * height * 3. The catch only
        // logs, so the bitmap is left unchanged.
        if (sw < 1 || sh < 1 || bitmap.bgr.size() < static_cast<size_t>(sw) * sh * 3)
            throw std::invalid_argument("empty source");
        // The source is read from bitmap.bgr while a new picture is built; the assignment replaces
        // it only after resampling ends.
        bitmap = ResampleBilinear(bitmap.bgr.data(), static_cast<size_t>(sw) * 3, 3, sw, sh, newWidth, newHeight);
    } catch (const std::exception& e) {
        GF_Log(std::string("[GF_SmoothResize] EX ") + e.what(), true);
    }
}

std::vector<uint8_t> GF_EncodeBmp32(const TScreenPixels& p)
{
    if (!GF_ValidScreenPixels(p))
        return {};
    // 32-bit rows are always a multiple of 4 bytes, so BMP needs no row padding; only the frame's
    // stride excess is left out.
    const size_t rowBytes = static_cast<size_t>(p.width) * 4;
    std::vector<uint8_t> out = BmpHeader(p.width, p.height, 32, static_cast<uint32_t>(rowBytes * p.height));
    for (int y = p.height - 1; y >= 0; --y) {
        const uint8_t* row = p.data + static_cast<size_t>(y) * RowBytes(p);
        out.insert(out.end(), row, row + rowBytes);
    }
    return out;
}

std::vector<uint8_t> GF_EncodeBmp24(const TBitmap24& b)
{
    if (b.width < 1 || b.height < 1 || b.bgr.size() < static_cast<size_t>(b.width) * b.height * 3)
        return {};
    const size_t rowBytes = static_cast<size_t>(b.width) * 3;
    // BMP rows are padded to 4 bytes; width 5 gives 15 bytes per row, padded to (15 + 3) & ~3 =
    // 16.
    const size_t padded = (rowBytes + 3) & ~static_cast<size_t>(3);
    std::vector<uint8_t> out = BmpHeader(b.width, b.height, 24, static_cast<uint32_t>(padded * b.height));
    for (int y = b.height - 1; y >= 0; --y) {
        const uint8_t* row = b.bgr.data() + static_cast<size_t>(y) * rowBytes;
        out.insert(out.end(), row, row + rowBytes);
        out.insert(out.end(), padded - rowBytes, 0);
    }
    return out;
}

bool GF_SaveBitmapFromBuffer(const TScreenPixels& pixels, const std::string& fileName)
{
    std::string temp;
    bool tempCreated = false;
    try {
        if (!GF_ValidScreenPixels(pixels))
            throw std::invalid_argument("invalid picture " + std::to_string(pixels.width) + "x" +
                                        std::to_string(pixels.height));
        const std::vector<uint8_t> file = GF_EncodeBmp32(pixels);
        // Written beside the target and renamed, so a failure never leaves
        // half a picture under the real name.
        temp = fileName + ".XXXXXX";
        // mkstemp rewrites the six X's in temp's own buffer, so temp then holds the real temporary
        // name used by rename and unlink.
        const int fd = ::mkstemp(temp.data());
        if (fd < 0)
            throw std::runtime_error(std::strerror(errno));
        tempCreated = true;
        const bool written = WriteAll(fd, file);
        // Saved before close, since close may change errno. A write failure reports this value; a
        // close failure reports close's errno.
        const int writeErrno = errno;
        if (::close(fd) != 0 || !written)
            throw std::runtime_error(std::strerror(written ? errno : writeErrno));
        // rename within one directory replaces fileName in one step, so readers see either the old
        // file or the whole new one.
        if (::rename(temp.c_str(), fileName.c_str()) != 0)
            throw std::runtime_error(std::strerror(errno));
        return true;
    } catch (const std::exception& e) {
        // Only a file that mkstemp actually created is removed, so a failure before that never
        // unlinks a name that belongs to someone else.
        if (tempCreated)
            ::unlink(temp.c_str());
        GF_Log(std::string("[GF_SaveBitmapFromBuffer] EX ") + e.what(), true);
        return false;
    }
}

std::optional<std::vector<uint8_t>> GF_BufferToThumbnailStream(const TScreenPixels& pixels, int thumbWidth,
                                                               int thumbHeight)
{
    try {
        if (thumbWidth < 1 || thumbHeight < 1 || thumbWidth > GC_MaxPictureSide || thumbHeight > GC_MaxPictureSide)
            return std::nullopt;
        auto bmp = Thumbnail(pixels, thumbWidth, thumbHeight);
        if (!bmp)
            return std::nullopt;
        // Guards the exact thumbnail size before encoding; any mismatch becomes nullopt like every
        // other failure here.
        if (bmp->width != thumbWidth || bmp->height != thumbHeight)
            return std::nullopt;
        std::vector<uint8_t> file = GF_EncodeBmp24(*bmp);
        if (file.empty())
            return std::nullopt;
        return file;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::vector<uint8_t>> GF_BufferToThumbnailStream(const TScreenPixels& pixels)
{
    return GF_BufferToThumbnailStream(pixels, GV_ThumbnailWidth, GV_ThumbnailHeight);
}

std::vector<uint8_t> GF_ThumbnailRgb(const TScreenPixels& pixels, int thumbWidth, int thumbHeight)
{
    try {
        // A size of 0 is a plain empty result; sizes above GC_MaxPictureSide and invalid frames
        // are logged as errors.
        if (thumbWidth < 1 || thumbHeight < 1)
            return {};
        if (thumbWidth > GC_MaxPictureSide || thumbHeight > GC_MaxPictureSide)
            throw std::invalid_argument("thumbnail too large");
        auto bmp = Thumbnail(pixels, thumbWidth, thumbHeight);
        if (!bmp)
            throw std::invalid_argument("invalid picture " + std::to_string(pixels.width) + "x" +
                                        std::to_string(pixels.height));
        if (bmp->width != thumbWidth || bmp->height != thumbHeight)
            return {};
        std::vector<uint8_t> rgb(bmp->bgr.size());
        // Swaps the first and third byte of each pixel, turning B, G, R into R, G, B.
        for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
            rgb[i] = bmp->bgr[i + 2];
            rgb[i + 1] = bmp->bgr[i + 1];
            rgb[i + 2] = bmp->bgr[i];
        }
        return rgb;
    } catch (const std::exception& e) {
        GF_Log(std::string("[GF_SetIMGIntoMappedFile] EX ") + e.what(), true);
        return {};
    }
}

std::string GF_SharedScreenshotName(const std::string& remoteId)
{
    return "/SharedScreenShot" + remoteId;
}

std::string GF_SetIMGIntoMappedFile(const TScreenPixels& pixels, int64_t& size, const std::string& remoteId,
                                    int thumbWidth, int thumbHeight)
{
    size = 0;
    const std::vector<uint8_t> rgb = GF_ThumbnailRgb(pixels, thumbWidth, thumbHeight);
    if (rgb.empty())
        return {};
    const std::string name = GF_SharedScreenshotName(remoteId);
    // The ID goes into an shm_open name, which may hold no '/' after the leading one. An embedded
    // NUL would cut the name short when it is passed as c_str.
    if (remoteId.find('/') != std::string::npos || remoteId.find('\0') != std::string::npos) {
        GF_Log("[GF_SetIMGIntoMappedFile] SysErr invalid remote id " + remoteId, true);
        return {};
    }

    std::lock_guard<std::mutex> lock(g_sharedLock);
    // The previous block is dropped before the new one is made, so if creation fails afterwards,
    // no shared screenshot is held at all.
    ReleaseLocked();
    const int fd = CreateExclusive(name);
    if (fd < 0) {
        GF_Log(SysErr("shm_open " + name), true);
        return {};
    }
    // shm_open applies the umask; the host application reads as the same user.
    if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, static_cast<off_t>(rgb.size())) != 0) {
        GF_Log(SysErr("ftruncate " + name), true);
        ::close(fd);
        ::shm_unlink(name.c_str());
        return {};
    }
    // The mapping and the descriptor stay open in g_shared after return, so the memory lives until
    // ReleaseLocked.
    void* view = ::mmap(nullptr, rgb.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        GF_Log(SysErr("mmap " + name), true);
        ::close(fd);
        ::shm_unlink(name.c_str());
        return {};
    }
    std::memcpy(view, rgb.data(), rgb.size());
    // Recorded only after every step has succeeded. Each failure path above closes and unlinks its
    // own descriptor and leaves g_shared empty.
    g_shared = TSharedScreenshot{name, fd, view, rgb.size()};
    size = static_cast<int64_t>(rgb.size());
    return name;
}

std::string GF_SetIMGIntoMappedFile(const TScreenPixels& pixels, int64_t& size)
{
    // Uses the global remote ID and thumbnail size; the remote ID sets the shared memory name the
    // host looks for.
    return GF_SetIMGIntoMappedFile(pixels, size, GV_IdHost, GV_ThumbnailWidth, GV_ThumbnailHeight);
}

bool GF_ReleaseSharedScreenshot()
{
    // Takes the same lock as GF_SetIMGIntoMappedFile, so a release never overlaps a block being
    // created.
    std::lock_guard<std::mutex> lock(g_sharedLock);
    return ReleaseLocked();
}
