/*
 * Builds and reads the bodies of data-channel messages: list packets, clipboard fragments, cursor
 * icons and file chunks, plus UTF-8 checking and UTF-16LE conversion. Readers check sizes and
 * digit fields before slicing and return nullopt on any mismatch. Writers lay out the same
 * fixed-offset headers the readers expect, so EncodeCursorIcon pairs with DecodeCursorIcon and
 * MakeFileChunk with ParseFileChunk. The helpers in the anonymous namespace do the digit and UTF-8
 * work.
 */
#include "session/protocol/QRTCPacketCodec.h"

#include "support/UNA_Utf8.h"

#include <algorithm>
#include <cstdio>

namespace qrtc {

namespace {

// The bounds check comes first, so DigitsValue is only ever run on a range that exists and holds
// only '0'..'9'.
bool AllDigits(const TBytes& s, size_t from, size_t count)
{
    if (from + count > s.size())
        return false;
    return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(from),
                       s.begin() + static_cast<std::ptrdiff_t>(from + count),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Builds the value by decimal accumulation: "000000123" gives 123. It assumes AllDigits already
// passed for the same range.
size_t DigitsValue(const TBytes& s, size_t from, size_t count)
{
    size_t v = 0;
    for (size_t i = from; i < from + count; ++i)
        v = v * 10 + static_cast<size_t>(s[i] - '0');
    return v;
}

using una::AppendUtf8;


// Decodes one UTF-8 sequence at i; false (and i advanced by one) when invalid.
bool NextUtf8(const std::string& s, size_t& i, uint32_t& cp)
{
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t n = 0;
    uint32_t min = 0;
    if (c < 0x80) {
        cp = c;
        ++i;
        return true;
    } else if ((c & 0xE0) == 0xC0) {
        n = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 3, cp = c & 0x07, min = 0x10000;
    } else {
        ++i;
        return false;
    }
    // A lead byte that announces more continuation bytes than remain is rejected rather than read
    // past the end.
    if (i + n >= s.size()) {
        ++i;
        return false;
    }
    for (size_t k = 1; k <= n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            ++i;
            return false;
        }
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Overlong forms, values above U+10FFFF and surrogate code points are all refused, so "C0 80"
    // fails even though its bits decode to 0.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return false;
    }
    i += n + 1;
    return true;
}

} // namespace

// For items {"a","b"} and type 'F' the body is "2Fa\r\nb\r\n"; an empty list gives just "2F".
TBytes MakePakToSendList(const std::vector<std::string>& items, char listType)
{
    TBytes body = "2";
    body += listType;
    for (const auto& item : items)
        body += item + "\r\n";
    return body;
}

// For items {"a","b"} and type 'F' the body is "7Fa#b"; the '#' goes only between items.
TBytes MakePakToSendList00(const std::vector<std::string>& items, char listType)
{
    TBytes body = "7";
    body += listType;
    for (size_t i = 0; i < items.size(); ++i)
        body += (i ? "#" : "") + items[i];
    return body;
}

std::vector<TClipboardFragment> SplitClipboardFragments(const TBytes& data)
{
    std::vector<TClipboardFragment> fragments;
    // For 130000 bytes this gives 63000, 63000 and 4000 bytes, and only the third is marked last.
    for (size_t at = 0; at < data.size(); at += kClipboardFragmentBytes)
        fragments.push_back({data.substr(at, kClipboardFragmentBytes), false});
    if (!fragments.empty())
        fragments.back().last = true;
    return fragments;
}

std::optional<TCursorIcon> DecodeCursorIcon(const TBytes& body)
{
    // The body must hold the 10-byte header plus at least one image byte.
    if (body.size() <= kCursorIconHeaderBytes || body.size() > kMaxCursorIconBytes)
        return std::nullopt;
    TCursorIcon icon;
    icon.name = body.substr(0, 6);
    // The name field is padded; the padding is not part of the name.
    while (!icon.name.empty() && (icon.name.back() == '\0' || icon.name.back() == ' '))
        icon.name.pop_back();
    const auto u8 = [&](size_t k) { return static_cast<uint16_t>(static_cast<unsigned char>(body[k])); };
    // Hot spots are big-endian: bytes 0x01 0x02 give 258.
    icon.hotX = static_cast<uint16_t>((u8(6) << 8) | u8(7));
    icon.hotY = static_cast<uint16_t>((u8(8) << 8) | u8(9));
    icon.png = body.substr(kCursorIconHeaderBytes);
    return icon;
}

TBytes EncodeCursorIcon(const TCursorIcon& icon)
{
    // Names are cut or space-padded to exactly 6 bytes; the decoder strips trailing spaces and
    // NULs, so a name's own trailing spaces do not survive.
    TBytes body = icon.name.substr(0, 6);
    body.resize(6, ' ');
    body += static_cast<char>(icon.hotX >> 8);
    body += static_cast<char>(icon.hotX & 0xFF);
    body += static_cast<char>(icon.hotY >> 8);
    body += static_cast<char>(icon.hotY & 0xFF);
    return body + icon.png;
}

bool IsValidFileId(const std::string& id)
{
    // Lower-case hex digits are refused, so ids must match exactly as written.
    return id.size() == 32 &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

std::optional<TFileChunkHeader> ParseFileChunk(const TBytes& body)
{
    if (body.size() < kFileChunkHeaderBytes)
        return std::nullopt;
    // Layout: byte 0 caller type, 1..32 file id, 33..41 chunk number, 42..47 length, data from 48.
    TFileChunkHeader h;
    h.callerType = body[0];
    if (h.callerType != 'C' && h.callerType != 'H')
        return std::nullopt;
    h.fileId = body.substr(1, 32);
    if (!IsValidFileId(h.fileId) || !AllDigits(body, 33, 9) || !AllDigits(body, 42, 6))
        return std::nullopt;
    h.chunkNumber = static_cast<int>(DigitsValue(body, 33, 9));
    h.length = DigitsValue(body, 42, 6);
    // The stated length must equal the bytes actually present, neither more nor fewer.
    if (h.length != body.size() - kFileChunkHeaderBytes)
        return std::nullopt;
    return h;
}

TBytes MakeFileChunk(char callerType, const std::string& fileId, int chunkNumber, const TBytes& data)
{
    char numbers[32];
    // Zero-padded to 9 and 6 digits so the header lands on the offsets ParseFileChunk reads.
    std::snprintf(numbers, sizeof numbers, "%09d%06zu", chunkNumber, data.size());
    return std::string(1, callerType) + fileId + numbers + data;
}

bool IsValidUtf8(const TBytes& bytes)
{
    uint32_t cp = 0;
    for (size_t i = 0; i < bytes.size();)
        if (!NextUtf8(bytes, i, cp))
            return false;
    return true;
}

std::string Utf16LEToUtf8(const TBytes& bytes)
{
    std::string out;
    out.reserve(bytes.size());
    // An odd trailing byte is dropped by this integer division.
    const size_t units = bytes.size() / 2;
    const auto unit = [&](size_t k) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * k])) |
               (static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * k + 1])) << 8);
    };
    for (size_t k = 0; k < units; ++k) {
        const uint32_t u = unit(k);
        // A high surrogate followed by a low one is combined: D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = U+1F600.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
            ++k;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}


} // namespace qrtc
