/*
 * Shared helpers of both print ends: id creation and checking over one alphabet, chunk arithmetic,
 * MD5 text and the builders of each message. The sender and receiver rely on the same chunk size
 * and numbering, so both must use these functions.
 */
#include "session/print/QRTCPrintTypes.h"

#include <openssl/evp.h>

#include <cstdio>
#include <random>

namespace qrtc {

namespace {

// 62 characters; MakePrintId draws from it and IsPrintId accepts only it.
constexpr std::string_view kIdAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";

// Zero-pads to width without truncating: Digits(7, 3) is "007", Digits(1234, 3) is "1234".
std::string Digits(int64_t value, int width)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(value));
    return buf;
}

} // namespace

bool IsPrintId(std::string_view id)
{
    if (id.size() != kPrintIdLength)
        return false;
    for (char c : id)
        if (kIdAlphabet.find(c) == std::string_view::npos)
            return false;
    return true;
}

std::string MakePrintId()
{
    // One generator per thread, seeded once, so no lock is needed.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, kIdAlphabet.size() - 1);
    std::string id(kPrintIdLength, 'a');
    for (char& c : id)
        c = kIdAlphabet[pick(generator)];
    return id;
}

std::optional<int> PrintChunkCount(int64_t size)
{
    if (size < 1)
        return std::nullopt;
    // Rounds up: 102401 bytes gives (102401 + 102399) / 102400 = 2.
    const int64_t count = (size + kPrintChunkSize - 1) / kPrintChunkSize;
    if (count > kMaxPrintChunks)
        return std::nullopt;
    return static_cast<int>(count);
}

int64_t PrintChunkLength(int64_t size, int n)
{
    const int64_t offset = (static_cast<int64_t>(n) - 1) * kPrintChunkSize;
    // n below 1 or past the end yields 0.
    if (n < 1 || offset >= size)
        return 0;
    // Example: 250000 bytes, chunk 3 starts at 204800, so its length is min(102400, 45200) =
    // 45200.
    return std::min(kPrintChunkSize, size - offset);
}

std::string PrintMd5Hex(std::string_view data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // On failure the result is empty, and BuildPrintChunk then appends no checksum.
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1)
        return {};
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

std::string BuildPrintChunk(const std::string& id, int n, int count, std::string_view data)
{
    // With an 18-character id the header is 18 + 3 + 3 + 6 = 30 characters before the data.
    std::string body = id + Digits(n, 3) + Digits(count, 3) + Digits(static_cast<int64_t>(data.size()), 6);
    body.append(data);
    body += PrintMd5Hex(data);
    return body;
}

std::string PrintAnnounceCommand(const std::string& id, int64_t size, int count)
{
    return "|CRMFTP|" + id + "|" + std::to_string(size) + "|" + std::to_string(count) + "|";
}

std::string PrintChunkRequestCommand(const std::string& id, int n)
{
    return "|CSMFTP|" + id + "|" + std::to_string(n) + "|";
}

std::string PrintEndCommand(const std::string& id, char outcome)
{
    return "|ERFTP|" + id + "|" + std::string(1, outcome) + "|";
}

std::string PrintAbortCommand() { return "|AFTP|"; }

bool IsPrintCommand(const std::string& name)
{
    return name == "CRMFTP" || name == "CSMFTP" || name == "ERFTP" || name == "AFTP";
}

} // namespace qrtc
