// Kinds, codes, constants and the small pure rules of file transfer that
// both ends share: identifiers, chunk geometry, compression choice and the
// checks on names that come from the other end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qrtc {

enum class TTRansferType : int { TTSend = 0, TTReceive, TTUnknow };

enum class TQRTCFileTrasnferStatus : int {
    FTS_Transferring = 0,
    FTS_Completed,
    FTS_Verifying,
    FTS_FileError,
    FTS_Cancelled,
    FTS_FileInUse,
};

enum class TFT_Event : int { TFT_Add = 0, TFT_Progress, TFT_Complete };

// "S", "R", "U" on the wire.
char TransferTypeCode(TTRansferType t);
TTRansferType TransferTypeFromCode(const std::string& code);
// "Transferring", "Completed", ... (log texts).
const char* StatusText(TQRTCFileTrasnferStatus s);

constexpr int kChunkSize = 60000;        // the chunk size this system offers
constexpr int kMaxChunkSize = 65535;     // clipboard chunk lengths are 16-bit
constexpr int kChecksumSpan = 10;        // chunks per checksum set
constexpr int64_t kMaxChunks = 1 << 24;  // more would only serve to exhaust memory
constexpr int kMaxChunkDigits = 999999999;
constexpr size_t kClipboardMinMapping = 4096;
constexpr const char* kPartialExtension = ".qrpf";
constexpr const char* kNoChecksum = "-1";
constexpr const char* kOwnDevice = "LNX";
// Attributes a Linux source announces.
constexpr int kAttributeNormal = 128;
constexpr int kAttributeReadOnly = 1;

// Chunk layout of a file (from the measured or announced size).
struct TChunkGeometry {
    int64_t size = 0;
    int chunkSize = kChunkSize;
    int64_t totalChunks = 1;
    int lastChunkSize = 0;

    // Chunk n (from 1) starts here.
    int64_t Offset(int64_t n) const { return (n - 1) * static_cast<int64_t>(chunkSize); }
    // Its length: chunkSize, except a last chunk of lastChunkSize >= 1.
    int Length(int64_t n) const;
};

// nullopt for a chunk size outside 1..65535, a negative size or more than kMaxChunks chunks.
std::optional<TChunkGeometry> ComputeGeometry(int64_t size, int64_t chunkSize);

// MD5 (RFC 1321) in upper-case hexadecimal.
std::string Md5Hex(const void* data, size_t length);

// The identifier both ends derive: MD5 of FileName + DestPath' + N, where
// DestPath' ends in the destination device's delimiter and N is the 32-bit
// wrapped sum of the two session ids; characters outside ASCII count as "?".
std::string MakeFileId(const std::string& fileName, const std::string& destPath, const std::string& destDevice,
                       const std::string& ownId, const std::string& peerId);

// "\" for "PC", "/" for any other device.
char DeviceDelimiter(const std::string& device);
std::string WithTrailingDelimiter(const std::string& folder, const std::string& device);

// One of the 28 extensions that are sent without compression.
bool IsPrecompressedName(const std::string& fileName);

struct TCompressionPeer {
    bool known = false;
    int fullVersion = 0;
    std::string device;
    bool allowJsonFileTransfer = false;
};
// "ZLIB", "NCOMP" or empty (request mode).
std::string ChooseCompression(const TCompressionPeer& peer, const std::string& fileName);

// The part of a source path after the source device's last separator.
std::string SourceFileName(const std::string& path, const std::string& sourceDevice);
// A name we will create: not empty, ".", "..", no "/", "\", NUL or control character.
bool IsSafeFinalName(const std::string& name);
// File ids that name files on disk: exactly 32 upper-case hexadecimal digits.
bool IsFileId(const std::string& id);

// "yyyymmddhhnnss" (local time) of a modification time, and back.
std::string FormatLastWrite(int64_t unixSeconds);
// Unreadable year reads 0, any other unreadable part 1; nullopt when the text is empty.
std::optional<int64_t> ParseLastWrite(const std::string& text);

// Strict decimal 64-bit number (optional minus), nullopt otherwise.
std::optional<int64_t> ParseInt64(const std::string& text);

} // namespace qrtc
