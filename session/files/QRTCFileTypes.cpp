/*
 * Holds the small, pure rules that both ends of a file transfer must compute identically. These
 * include the one-letter transfer codes, the chunk layout of a file, the MD5-based file
 * identifier, the choice of compression, the validation of names and the 14-digit
 * modification-time text. Each function stands alone and keeps no state. MakeFileId chains
 * IdAsInt32, WithTrailingDelimiter, AsciiOrQuestion and Md5Hex, so a change to any of them changes
 * every identifier both ends derive.
 */
#include "session/files/QRTCFileTypes.h"

#include "session/protocol/QRTCPacketCodec.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace qrtc {

// TTUnknow and any value outside the enum both fall through to 'U'.
char TransferTypeCode(TTRansferType t)
{
    switch (t) {
    case TTRansferType::TTSend: return 'S';
    case TTRansferType::TTReceive: return 'R';
    case TTRansferType::TTUnknow: break;
    }
    return 'U';
}

// The match is exact and case-sensitive, so "r", "" or "SR" read as TTUnknow.
TTRansferType TransferTypeFromCode(const std::string& code)
{
    if (code == "R")
        return TTRansferType::TTReceive;
    if (code == "S")
        return TTRansferType::TTSend;
    return TTRansferType::TTUnknow;
}

// A value outside the enum yields an empty string, never null.
const char* StatusText(TQRTCFileTrasnferStatus s)
{
    switch (s) {
    case TQRTCFileTrasnferStatus::FTS_Transferring: return "Transferring";
    case TQRTCFileTrasnferStatus::FTS_Completed: return "Completed";
    case TQRTCFileTrasnferStatus::FTS_Verifying: return "Verifying";
    case TQRTCFileTrasnferStatus::FTS_FileError: return "FileError";
    case TQRTCFileTrasnferStatus::FTS_Cancelled: return "Cancelled";
    case TQRTCFileTrasnferStatus::FTS_FileInUse: return "FileInUse";
    }
    return "";
}

// A size of 0 gives length 0 for its single chunk. A last chunk with lastChunkSize 0 means the
// size divides evenly, so that chunk is a full chunkSize. For example, 120000 bytes in 60000-byte
// chunks gives Length(2) = 60000.
int TChunkGeometry::Length(int64_t n) const
{
    if (n == totalChunks && lastChunkSize >= 1)
        return lastChunkSize;
    return size == 0 ? 0 : chunkSize;
}

// For example, size 130000 with chunkSize 60000 gives 130000 / 60000 = 2 full chunks plus a
// remainder of 10000, so totalChunks is 3 and lastChunkSize is 10000. An empty file still counts
// as one chunk of length 0.
std::optional<TChunkGeometry> ComputeGeometry(int64_t size, int64_t chunkSize)
{
    // The upper bound keeps the narrowing casts to int below lossless.
    if (size < 0 || chunkSize < 1 || chunkSize > kMaxChunkSize)
        return std::nullopt;
    TChunkGeometry g;
    g.size = size;
    g.chunkSize = static_cast<int>(chunkSize);
    if (size == 0) {
        g.totalChunks = 1;
        g.lastChunkSize = 0;
    } else if (size <= chunkSize) {
        g.totalChunks = 1;
        g.lastChunkSize = static_cast<int>(size);
    } else {
        g.totalChunks = size / chunkSize;
        g.lastChunkSize = static_cast<int>(size % chunkSize);
        if (g.lastChunkSize > 0)
            ++g.totalChunks;
    }
    if (g.totalChunks > kMaxChunks)
        return std::nullopt;
    return g;
}

// MD5 yields n = 16 bytes, so the result is 32 upper-case hex digits, high nibble first.
std::string Md5Hex(const void* data, size_t length)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int n = 0;
    EVP_Digest(data, length, digest.data(), &n, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

namespace {

// Takes the low 32 bits of the parsed value: "4294967297" gives 1. Text that is not a strict
// integer counts as 0.
int32_t IdAsInt32(const std::string& id)
{
    const auto v = ParseInt64(id);
    return v ? static_cast<int32_t>(static_cast<uint32_t>(*v)) : 0;
}

// Decodes UTF-8 just enough to give every non-ASCII character one "?".
std::string AsciiOrQuestion(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // The lead byte sets the expected length. A stray continuation byte or an invalid lead
        // byte is taken as a one-byte character, and the loop below stops at the first byte that
        // does not continue the sequence.
        size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        size_t k = 1;
        while (k < n && i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80)
            ++k;
        // A character outside the basic plane is two UTF-16 units: two "?".
        out += n == 4 && k == 4 ? "??" : "?";
        i += k;
    }
    return out;
}

} // namespace

char DeviceDelimiter(const std::string& device) { return device == "PC" ? '\\' : '/'; }

// An empty folder becomes just the delimiter, and a folder already ending in it is returned
// unchanged: "/home/x" for a non-"PC" device gives "/home/x/".
std::string WithTrailingDelimiter(const std::string& folder, const std::string& device)
{
    const char d = DeviceDelimiter(device);
    if (!folder.empty() && folder.back() == d)
        return folder;
    return folder + d;
}

std::string MakeFileId(const std::string& fileName, const std::string& destPath, const std::string& destDevice,
                       const std::string& ownId, const std::string& peerId)
{
    // The sum wraps in unsigned arithmetic: ids "2147483647" and "1" give -2147483648, which is
    // the text appended to the name.
    const int32_t sum =
        static_cast<int32_t>(static_cast<uint32_t>(IdAsInt32(ownId)) + static_cast<uint32_t>(IdAsInt32(peerId)));
    const std::string text = AsciiOrQuestion(fileName + WithTrailingDelimiter(destPath, destDevice) + std::to_string(sum));
    return Md5Hex(text.data(), text.size());
}

bool IsPrecompressedName(const std::string& fileName)
{
    static const char* const kExtensions[] = {".ZIP", ".ZIPX", ".GZ",  ".TAR", ".7Z",  ".TGZ", ".ZPAQ",
                                              ".XZ",  ".JPG",  ".LZH", ".BZ2", ".ACE", ".UUE", ".JAR",
                                              ".RAR", ".ISO",  ".CAB", ".ARJ", ".MP4", ".AVI", ".MP3",
                                              ".MOV", ".FLV",  ".F4V", ".SWF", ".MKV", ".WAV", ".PDF"};
    // Only the last path component is examined, so a dot in a folder name does not count. For
    // "a.b/readme", no dot is found and the result is false.
    const size_t slash = fileName.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    if (dot == std::string::npos)
        return false;
    // Only the final extension counts: "x.tar.gz" gives ".GZ". A name like ".zip" counts in full
    // as ".ZIP".
    std::string ext = base.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::toupper(c); });
    return std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](const char* e) { return ext == e; });
}

std::string ChooseCompression(const TCompressionPeer& peer, const std::string& fileName)
{
    // An unknown peer, or one that meets neither condition, gets an empty string.
    if (!peer.known)
        return {};
    if ((peer.fullVersion > 40301001 && peer.device == "PC") || peer.allowJsonFileTransfer)
        return IsPrecompressedName(fileName) ? "NCOMP" : "ZLIB";
    return {};
}

// Only the source device's own delimiter splits the path. A "/" inside a "PC" path, or a "\" in
// any other path, stays in the returned name.
std::string SourceFileName(const std::string& path, const std::string& sourceDevice)
{
    const size_t at = path.find_last_of(DeviceDelimiter(sourceDevice));
    return at == std::string::npos ? path : path.substr(at + 1);
}

bool IsSafeFinalName(const std::string& name)
{
    // The limit of 255 counts bytes, not characters.
    if (name.empty() || name == "." || name == ".." || name.size() > 255)
        return false;
    return std::none_of(name.begin(), name.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        // The test covers NUL and every other control byte below 0x20, plus DEL.
        return c < 0x20 || c == 0x7F || c == '/' || c == '\\';
    });
}

bool IsFileId(const std::string& id) { return IsValidFileId(id); }

std::string FormatLastWrite(int64_t unixSeconds)
{
    // localtime_r applies the local time zone; if it fails, the result is empty.
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    if (!::localtime_r(&t, &tm))
        return {};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::optional<int64_t> ParseLastWrite(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    // A field that runs past the end of the text, or that is not all digits, takes its default. A
    // four-character text therefore reads as that year with month, day, hour, minute and second
    // all 1.
    auto part = [&](size_t at, size_t len, int def) {
        if (at + len > text.size())
            return def;
        int v = 0;
        const char* b = text.data() + at;
        const auto [p, ec] = std::from_chars(b, b + len, v);
        return ec == std::errc() && p == b + len ? v : def;
    };
    std::tm tm{};
    tm.tm_year = part(0, 4, 0) - 1900;
    tm.tm_mon = part(4, 2, 1) - 1;
    tm.tm_mday = part(6, 2, 1);
    tm.tm_hour = part(8, 2, 1);
    tm.tm_min = part(10, 2, 1);
    tm.tm_sec = part(12, 2, 1);
    // A value of -1 lets mktime decide daylight saving. mktime also normalises fields that are out
    // of range rather than rejecting them.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        return std::nullopt;
    return static_cast<int64_t>(t);
}

std::optional<int64_t> ParseInt64(const std::string& text)
{
    // Twenty characters fit a sign plus the 19 digits of the int64 range. from_chars rejects a
    // leading '+' or space, and values out of range give an error code, so both yield nullopt.
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    int64_t v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size())
        return std::nullopt;
    return v;
}

} // namespace qrtc
