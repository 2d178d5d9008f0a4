// Pictures of the remote screen: bitmap files, the bilinear thumbnail and the
// thumbnail handed to the host application in shared memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The remote screen's pixels as a frame holds them: 4 bytes a pixel in the
// order B, G, R, A (A ignored), rows top-down. stride 0 means width * 4.
struct TScreenPixels {
    const uint8_t* data = nullptr;
    size_t size = 0; // bytes readable at data
    int width = 0;
    int height = 0;
    int stride = 0;
};

// 24-bit picture: B, G, R per pixel, rows top-down, no padding.
struct TBitmap24 {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgr;
};

// Largest side a remote screen (and a thumbnail) may have.
inline constexpr int GC_MaxPictureSide = 16384;

// True when the pixels describe a whole picture of a size a frame may have.
bool GF_ValidScreenPixels(const TScreenPixels& pixels);

// The pixels with the fourth byte dropped; nullopt when they are not valid.
std::optional<TBitmap24> GF_BitmapFromPixels(const TScreenPixels& pixels);

// Bilinear resampling to newWidth x newHeight. A source one pixel wide or
// high repeats its single column or row. A size of 0 leaves an empty picture.
void GF_SmoothResize(TBitmap24& bitmap, int newWidth, int newHeight);

// BMP files (BITMAPINFOHEADER, uncompressed, rows bottom-up as BMP stores them).
std::vector<uint8_t> GF_EncodeBmp32(const TScreenPixels& pixels);
std::vector<uint8_t> GF_EncodeBmp24(const TBitmap24& bitmap);

// Saves the pixels as a 32-bit BMP file (created 0600, replaced when it
// exists). False, with the error logged, on invalid pixels or any I/O error;
// no partial file is left behind.
bool GF_SaveBitmapFromBuffer(const TScreenPixels& pixels, const std::string& fileName);

// A 24-bit BMP file of the pixels resized to thumbWidth x thumbHeight; the
// first form takes GV_ThumbnailWidth x GV_ThumbnailHeight. nullopt on any
// error or when the thumbnail size is not above 0.
std::optional<std::vector<uint8_t>> GF_BufferToThumbnailStream(const TScreenPixels& pixels);
std::optional<std::vector<uint8_t>> GF_BufferToThumbnailStream(const TScreenPixels& pixels, int thumbWidth,
                                                               int thumbHeight);

// The thumbnail as the host application reads it: R, G, B per pixel, rows
// top-down, no padding. Empty when it cannot be made or the size is 0.
std::vector<uint8_t> GF_ThumbnailRgb(const TScreenPixels& pixels, int thumbWidth, int thumbHeight);

// Name of the shared thumbnail for a remote ID, as shm_open takes it.
std::string GF_SharedScreenshotName(const std::string& remoteId);

// Puts the thumbnail (GV_ThumbnailWidth x GV_ThumbnailHeight, RGB) into POSIX
// shared memory named GF_SharedScreenshotName(GV_IdHost), mode 0600, and
// keeps it until GF_ReleaseSharedScreenshot. Returns the name and sets size
// to its byte count; on failure returns "" with size 0 (errors logged).
// A screenshot still held from before is released first.
std::string GF_SetIMGIntoMappedFile(const TScreenPixels& pixels, int64_t& size);
std::string GF_SetIMGIntoMappedFile(const TScreenPixels& pixels, int64_t& size, const std::string& remoteId,
                                    int thumbWidth, int thumbHeight);

// Unmaps, closes and unlinks the shared thumbnail. Called on the host's
// ACTDONE for UPDSST and when the session window closes; true when there was
// one to release.
bool GF_ReleaseSharedScreenshot();
