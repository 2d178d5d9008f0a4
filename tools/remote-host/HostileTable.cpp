/*
 * Builds the hostile test cases from JSON lines. Each line becomes a case, and TBuild expands each
 * message's "bytes" array, part by part, into one byte string. Any fault stops parsing with an
 * error that names the line. TBuild holds the context (ids, viewer device, environment lookup) and
 * keeps only the first error, so the innermost cause is reported. Nested parts (zlib, utf16,
 * sized, png idat) recurse through Parts into a buffer of their own, and every append is checked
 * against the per-message limit.
 */
#include "HostileTable.h"

#include "session/files/QRTCFileTypes.h"
#include "support/UNA_Utf8.h"

#include <zlib.h>

#include <algorithm>
#include <sstream>

namespace rhost {

namespace {

using Json = nlohmann::json;

// Holds a reference to the caller's context, so a TBuild must not outlive it.
struct TBuild {
    const THostileContext& context;
    std::string error;

    // Only the first failure is kept. Outer callers then return false without overwriting the more
    // specific reason.
    bool Fail(const std::string& why)
    {
        if (error.empty())
            error = why;
        return false;
    }

    // Only ${HOME} and ${TMPDIR} are replaced, each by the env hook's value, or by an empty text
    // when there is no hook. Each search starts again from the beginning of the text.
    std::string Expand(std::string text) const
    {
        for (const char* name : {"HOME", "TMPDIR"}) {
            const std::string key = std::string("${") + name + "}";
            for (size_t at; (at = text.find(key)) != std::string::npos;)
                text.replace(at, key.size(), context.env ? context.env(name) : std::string());
        }
        return text;
    }

    // The check covers the whole message after appending: 60 MiB already built plus 5 MiB more
    // fails against the 64 MiB limit.
    bool Append(std::string& out, const std::string& more)
    {
        if (out.size() + more.size() > kMaxHostileMessageBytes)
            return Fail("message over " + std::to_string(kMaxHostileMessageBytes) + " bytes");
        out += more;
        return true;
    }

    bool Parts(const Json& parts, std::string& out)
    {
        if (!parts.is_array())
            return Fail("\"bytes\" is not an array");
        for (const auto& part : parts)
            if (!Part(part, out))
                return false;
        return true;
    }

    // Keys are tried in a fixed order (hex, fill, zlib, utf16, sized, png, fileid), and the first
    // one present wins, so other keys are ignored. Rejecting empty objects keeps begin().key()
    // valid in the last error.
    bool Part(const Json& p, std::string& out)
    {
        if (p.is_string())
            return Append(out, Expand(p.get<std::string>()));
        if (!p.is_object() || p.size() == 0)
            return Fail("a part is neither a string nor an object");
        if (p.contains("hex")) {
            // A hex value that is not a string becomes "?", whose odd length then fails as "odd
            // hex".
            const std::string hex = p["hex"].is_string() ? p["hex"].get<std::string>() : std::string("?");
            if (hex.size() % 2)
                return Fail("odd hex");
            std::string bytes;
            for (size_t i = 0; i < hex.size(); i += 2) {
                const int hi = Nibble(hex[i]), lo = Nibble(hex[i + 1]);
                if (hi < 0 || lo < 0)
                    return Fail("bad hex");
                // "7f" gives 7*16+15 = 127.
                bytes += static_cast<char>(hi * 16 + lo);
            }
            return Append(out, bytes);
        }
        if (p.contains("fill")) {
            // With "count" missing, it reads as -1, which is rejected below.
            const auto count = p.value("count", int64_t(-1));
            if (!p["fill"].is_string() || p["fill"].get<std::string>().empty() || count < 0)
                return Fail("\"fill\" wants a text and a count");
            const std::string unit = Expand(p["fill"].get<std::string>());
            // The check runs before reserving, so a huge count fails instead of allocating. "ab"
            // with count 3 appends "ababab", and count 0 appends nothing.
            if (unit.size() * static_cast<uint64_t>(count) + out.size() > kMaxHostileMessageBytes)
                return Fail("fill over the message limit");
            out.reserve(out.size() + unit.size() * static_cast<size_t>(count));
            for (int64_t i = 0; i < count; ++i)
                out += unit;
            return true;
        }
        if (p.contains("zlib")) {
            std::string plain;
            if (!Parts(p["zlib"], plain))
                return false;
            // compressBound gives the worst-case size. compress2 at level 9 then sets n to the
            // real length, and the buffer is trimmed to it.
            uLongf n = compressBound(static_cast<uLong>(plain.size()));
            std::string packed(n, '\0');
            if (compress2(reinterpret_cast<Bytef*>(packed.data()), &n, reinterpret_cast<const Bytef*>(plain.data()),
                          static_cast<uLong>(plain.size()), 9) != Z_OK)
                return Fail("zlib failed");
            packed.resize(n);
            return Append(out, packed);
        }
        if (p.contains("utf16")) {
            std::string plain;
            if (!Parts(p["utf16"], plain))
                return false;
            return Append(out, una::Utf8ToUtf16LE(plain));
        }
        if (p.contains("sized")) {
            // The parts behind their length in "digits" decimal digits, off by "add".
            std::string body;
            // The body is built first so that its length can be written ahead of it.
            if (!Parts(p["sized"], body))
                return false;
            const int digits = p.value("digits", 6);
            const int64_t stated = static_cast<int64_t>(body.size()) + p.value("add", int64_t(0));
            // Stated length is body size plus "add", clamped at zero. A 5-byte body with 6 digits
            // gives "000005", and with add -10 it gives "000000". A body of 1234567 bytes needs 7
            // digits, so 6 fails.
            std::string number = std::to_string(stated < 0 ? 0 : stated);
            if (digits < 1 || digits > 18 || number.size() > static_cast<size_t>(digits))
                return Fail("\"sized\" length does not fit its digits");
            number.insert(0, static_cast<size_t>(digits) - number.size(), '0');
            return Append(out, number) && Append(out, body);
        }
        if (p.contains("png")) {
            // A PNG of the stated size whose pixel data is what the parts give.
            const auto& g = p["png"];
            if (!g.is_object())
                return Fail("\"png\" wants an object");
            std::string idat;
            if (g.contains("idat") && !Parts(g["idat"], idat))
                return false;
            // PNG stores its integers big-endian.
            auto be32 = [](uint32_t v) {
                return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                                   static_cast<char>(v)};
            };
            // A PNG chunk holds the data length, then type and data, then a CRC-32 over the type
            // and data only.
            auto chunk = [&](const std::string& type, const std::string& data) {
                const std::string body = type + data;
                const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
                return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc));
            };
            // The 13-byte IHDR holds width, height, bit depth and colour type, then zero
            // compression, filter and interlace bytes. The defaults are 1x1, depth 8, colour 6.
            // The idat parts are stored as given and not compressed here.
            const std::string ihdr = be32(g.value("width", 1u)) + be32(g.value("height", 1u)) +
                                     std::string{static_cast<char>(g.value("depth", 8)), static_cast<char>(g.value("color", 6)),
                                                 0, 0, 0};
            return Append(out, std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) +
                                   chunk("IEND", {}));
        }
        if (p.contains("fileid")) {
            const auto& f = p["fileid"];
            if (!f.is_object() || !f.contains("name") || !f["name"].is_string())
                return Fail("\"fileid\" wants a name");
            const std::string dest = f.contains("dest") && f["dest"].is_string() ? Expand(f["dest"].get<std::string>())
                                                                                 : std::string();
            // The id the viewer gives a push of that name and destination.
            return Append(out, qrtc::MakeFileId(Expand(f["name"].get<std::string>()), dest, context.viewerDevice,
                                                context.viewerId, context.hostId));
        }
        return Fail("unknown part " + p.begin().key());
    }

    static int Nibble(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    bool Message(const Json& m, THostileMessage& out)
    {
        if (!m.is_object())
            return Fail("a message is not an object");
        // The channel defaults to "data" and must be one of the five listed names.
        out.channel = m.value("on", std::string("data"));
        static const char* const kChannels[] = {"data", "events", "files", "transfer", "own"};
        if (std::find(std::begin(kChannels), std::end(kChannels), out.channel) == std::end(kChannels))
            return Fail("unknown channel " + out.channel);
        out.repeat = m.value("repeat", int64_t(1));
        out.waitMs = m.value("wait_ms", 0);
        // repeat must lie in 1..1000000 and wait_ms in 0..60000.
        if (out.repeat < 1 || out.repeat > kMaxHostileRepeat || out.waitMs < 0 || out.waitMs > 60000)
            return Fail("repeat or wait_ms out of range");
        if (!m.contains("bytes"))
            return Fail("a message without \"bytes\"");
        if (!Parts(m["bytes"], out.bytes))
            return false;
        // Valid parts can still build nothing (a fill with count 0), and such a message is
        // rejected.
        if (out.bytes.empty())
            return Fail("an empty message");
        return true;
    }
};

} // namespace

std::optional<std::vector<THostileCase>> ParseHostileTable(const std::string& text, const THostileContext& context,
                                                           const std::vector<std::string>& only, std::string& error)
{
    std::vector<THostileCase> cases;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // Lines that are only whitespace, or whose first non-blank character is '#', are skipped.
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        // Parsing without exceptions turns bad JSON into a discarded value. That value is not an
        // object, so it fails as a missing name.
        const Json row = Json::parse(line, nullptr, false);
        // A fresh builder per line keeps an earlier case's error from carrying over.
        TBuild build{context, {}};
        THostileCase c;
        if (!row.is_object() || !row.contains("name") || !row["name"].is_string()) {
            error = "line " + std::to_string(number) + ": a case wants a \"name\"";
            return std::nullopt;
        }
        c.name = row["name"].get<std::string>();
        // Cases not asked for are skipped before their messages are built, so their messages are
        // not checked.
        if (!only.empty() && std::find(only.begin(), only.end(), c.name) == only.end())
            continue;
        // Without "send", the row itself is the only message. Message ignores its "name" member.
        const Json messages = row.contains("send") ? row["send"] : Json::array({row});
        bool ok = messages.is_array() && !messages.empty();
        for (size_t i = 0; ok && i < messages.size(); ++i) {
            THostileMessage m;
            ok = build.Message(messages[i], m);
            if (ok)
                c.messages.push_back(std::move(m));
        }
        if (!ok) {
            error = "line " + std::to_string(number) + " (" + c.name + "): " +
                    (build.error.empty() ? std::string("\"send\" wants messages") : build.error);
            return std::nullopt;
        }
        cases.push_back(std::move(c));
    }
    // Every name asked for must match a kept case. Otherwise the whole table is refused.
    for (const auto& name : only)
        if (std::none_of(cases.begin(), cases.end(), [&](const THostileCase& c) { return c.name == name; })) {
            error = "no case named " + name;
            return std::nullopt;
        }
    return cases;
}

} // namespace rhost
