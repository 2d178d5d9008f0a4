/*
 * Reorders the payload types on each m=video line of a session description so the chosen codec's
 * entries come first. ReorderVideoCodecs splits the text into lines and hands each m=video line,
 * with the lines under it, to ReorderOneVideoSection. That function reads the rtpmap names and
 * fmtp parameters of the section and builds one TPtInfo per listed payload type, with a codec rank
 * from CodecPreferenceList and codec-specific scores from the Fill helpers. It then sorts them by
 * a tuple key. Only m=video lines change; every other line is copied as it was.
 */
#include "session/engine/SPDCodecUtils.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <tuple>

namespace qrtc {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ToLower(std::string s)
{
    for (auto& c : s)
        c = Lower(c);
    return s;
}

std::string ToUpper(std::string s)
{
    for (auto& c : s)
        c = Upper(c);
    return s;
}

// Case-insensitive prefix test; a prefix longer than s fails at the first missing character.
bool StartsWithNoCase(const std::string& s, const char* prefix)
{
    size_t i = 0;
    for (; prefix[i]; ++i)
        if (i >= s.size() || Lower(s[i]) != Lower(prefix[i]))
            return false;
    return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsSpace(s[b]))
        ++b;
    while (e > b && IsSpace(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// A whole text as a non-negative int; false on anything else or overflow.
bool ParseInt(const std::string& s, int& out)
{
    if (s.empty())
        return false;
    const char* first = s.data();
    const char* last = s.data() + s.size();
    // std::from_chars rejects a leading '+', so it is skipped here; first != last below then
    // rejects a lone "+".
    if (*first == '+')
        ++first;
    auto [ptr, ec] = std::from_chars(first, last, out);
    return ec == std::errc() && ptr == last && first != last;
}

// "a=rtpmap:<pt> <name>/..." and "a=fmtp:<pt> <params>": the payload type and
// what follows the blanks after it.
bool ParseAttribute(const std::string& line, const char* prefix, int& pt, size_t& restStart)
{
    // Example: "a=rtpmap:96 VP8/90000" gives pt 96 and restStart 12, the index of "V"; the digits
    // must be followed by a blank, so "a=rtpmap:96" alone fails.
    if (!StartsWithNoCase(line, prefix))
        return false;
    size_t i = std::char_traits<char>::length(prefix);
    const size_t digits = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9')
        ++i;
    if (i == digits || i >= line.size() || !IsSpace(line[i]))
        return false;
    if (!ParseInt(line.substr(digits, i - digits), pt))
        return false;
    while (i < line.size() && IsSpace(line[i]))
        ++i;
    restStart = i;
    return true;
}

bool IsNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

std::string NormaliseCodec(const std::string& upper)
{
    if (upper == "AV1X")
        return "AV1";
    if (upper == "HEVC" || upper == "H265")
        return "H265";
    return upper;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

void FillH264(TPtInfo& p)
{
    int mode = -1;
    // A missing or non-numeric packetization-mode stays -1, which OwnKey sorts after mode 1.
    p.H264PacketizationMode = ParseInt(GetFmtpParam(p.Fmtp, "packetization-mode"), mode) ? mode : -1;
    const std::string pli = ToLower(GetFmtpParam(p.Fmtp, "profile-level-id"));
    auto starts = [&](const char* s) { return pli.rfind(s, 0) == 0; };
    // Lower class sorts earlier; a missing or unrecognised profile-level-id falls to class 5, the
    // same value as the neutral default.
    if (starts("640c"))
        p.H264ProfileClass = 0;
    else if (starts("64"))
        p.H264ProfileClass = 1;
    else if (starts("4d"))
        p.H264ProfileClass = 2;
    else if (starts("42e0") || starts("42c0"))
        p.H264ProfileClass = 3;
    else if (starts("42"))
        p.H264ProfileClass = 4;
    else
        p.H264ProfileClass = 5;
    p.H264LevelScore = 255;
    // The last two hex digits are the level: "42e01f" gives 255 - 31 = 224, so higher levels sort
    // first; any other length keeps 255.
    if (pli.size() == 6 && IsHex(pli[4]) && IsHex(pli[5]))
        p.H264LevelScore = 255 - std::stoi(pli.substr(4, 2), nullptr, 16);
}

void FillVp9(TPtInfo& p)
{
    std::string profile = GetFmtpParam(p.Fmtp, "profile-id");
    // The second parameter name is used only when the first is absent or empty.
    if (profile.empty())
        profile = GetFmtpParam(p.Fmtp, "x-google-profile-id");
    int v = -1;
    if (!ParseInt(profile, v))
        v = -1;
    // Profile 2 ranks first, then 0, 1 and 3; a missing or other value ranks last.
    switch (v) {
    case 0: p.Vp9ProfileRank = 1; break;
    case 1: p.Vp9ProfileRank = 2; break;
    case 2: p.Vp9ProfileRank = 0; break;
    case 3: p.Vp9ProfileRank = 3; break;
    default: p.Vp9ProfileRank = 4; break;
    }
}

void FillAv1(TPtInfo& p)
{
    int v = -1;
    const int profile = ParseInt(GetFmtpParam(p.Fmtp, "profile"), v) ? v : -1;
    const int pScore = profile == 0 ? 2 : profile == 1 ? 1 : profile == 2 ? 0 : 3;
    const int depth = ParseInt(GetFmtpParam(p.Fmtp, "bit-depth"), v) ? v : -1;
    const int dScore = depth == 8 ? 2 : depth == 10 ? 1 : depth == 12 ? 0 : 3;
    const std::string chroma = ToLower(GetFmtpParam(p.Fmtp, "chroma-subsampling"));
    std::string digits;
    for (char c : chroma)
        if (c >= '0' && c <= '9')
            digits += c;
    // Digits are pulled out so "4:2:0" and "420" compare alike; a text with no digits is compared
    // whole and scores 3.
    if (digits.empty())
        digits = chroma;
    const int cScore = digits == "444" ? 0 : digits == "422" ? 1 : (digits == "420" || digits == "411") ? 2 : 3;
    const int tier = ParseInt(GetFmtpParam(p.Fmtp, "tier"), v) ? v : -1;
    const int tScore = tier == 1 ? 0 : 1;
    // Each component is 0..3, so one decimal digit each keeps them in order. Example: profile 0,
    // bit-depth 8, "420", no tier gives 2*1000 + 2*100 + 2*10 + 1 = 2221; lower sorts earlier.
    p.Av1ProfileScore = pScore * 1000 + dScore * 100 + cScore * 10 + tScore;
    const int level = ParseInt(GetFmtpParam(p.Fmtp, "level-idx"), v) ? v : -1;
    // A higher level-idx scores lower and so sorts first; a missing or out-of-range value gives
    // 255.
    p.Av1LevelScore = (level >= 0 && level <= 255) ? 255 - level : 255;
}

std::vector<std::string> SplitBlanks(const std::string& line)
{
    // Only spaces separate tokens, and runs of them collapse; a tab stays inside its token.
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        const size_t b = i;
        while (i < line.size() && line[i] != ' ')
            ++i;
        if (i > b)
            tokens.push_back(line.substr(b, i - b));
    }
    return tokens;
}

bool HasCodecFields(const std::string& codec) { return codec == "H264" || codec == "VP9" || codec == "AV1"; }

// The ordering key. Each rule becomes a field, position last, so the order
// is total for any input:
// - codecs that compare by their own fields (H264, VP9, AV1) sit together at
//   the place of their first payload type; other codecs keep their place;
// - an RTX payload type listed before the one its "apt" names (and of the
//   same rank) takes that one's key and follows it directly.
using SortKey = std::tuple<int, int, int, int, int, int, int, int, int, int, int>;

SortKey OwnKey(const TPtInfo& p, int groupPosition, int flag, int selfPosition)
{
    // Packetization mode 1 sorts before every other mode. The tuple compares field by field: rank,
    // group, the codec fields, list position, then flag and the entry's own position.
    const int modeKey = p.H264PacketizationMode == 1 ? 0 : 1;
    return {p.CodecRank,       groupPosition,    modeKey,          p.H264ProfileClass,
            p.H264LevelScore,  p.Vp9ProfileRank, p.Av1ProfileScore, p.Av1LevelScore,
            p.Position,        flag,             selfPosition};
}

} // namespace

// The index in the returned list becomes CodecRank. H264, VP8, H265 and unknown values share one
// list.
std::array<std::string, 4> CodecPreferenceList(TVideoCodec codec)
{
    switch (codec) {
    case TVideoCodec::VP9: return {"VP9", "H264", "AV1", "VP8"};
    case TVideoCodec::AV1: return {"AV1", "H264", "VP9", "VP8"};
    case TVideoCodec::H264:
    case TVideoCodec::VP8:
    case TVideoCodec::H265:
    default: return {"H264", "VP9", "VP8", "AV1"};
    }
}

std::string GetFmtpParam(const std::string& params, const std::string& name)
{
    // Splits on ';', trims each part and compares keys case-insensitively; the first match wins. A
    // key without '=' yields an empty value, e.g. "apt" in "x;apt" gives "".
    const std::string wanted = ToLower(name);
    size_t start = 0;
    // The <= admits a final empty part after a trailing ';'; start then passes the size and the
    // loop ends.
    while (start <= params.size()) {
        size_t end = params.find(';', start);
        if (end == std::string::npos)
            end = params.size();
        const std::string part = Trim(params.substr(start, end - start));
        const size_t eq = part.find('=');
        const std::string key = ToLower(Trim(part.substr(0, eq)));
        if (key == wanted)
            return eq == std::string::npos ? std::string() : Trim(part.substr(eq + 1));
        start = end + 1;
    }
    return {};
}

std::string ReorderOneVideoSection(const std::string& mLine, const std::vector<std::string>& sectionLines,
                                   TVideoCodec codec)
{
    // A later line for the same payload type overwrites an earlier one. A name counts only when
    // letters, digits or '-' run up to a '/'.
    std::map<int, std::string> names, fmtps;
    for (const auto& line : sectionLines) {
        int pt = 0;
        size_t rest = 0;
        if (ParseAttribute(line, "a=rtpmap:", pt, rest)) {
            size_t e = rest;
            while (e < line.size() && IsNameChar(line[e]))
                ++e;
            if (e > rest && e < line.size() && line[e] == '/')
                names[pt] = ToUpper(line.substr(rest, e - rest));
        } else if (ParseAttribute(line, "a=fmtp:", pt, rest) && rest < line.size()) {
            fmtps[pt] = line.substr(rest);
        }
    }

    const auto tokens = SplitBlanks(mLine);
    // The first three tokens are media, port and protocol; with no payload types after them, the
    // line comes back unchanged.
    if (tokens.size() <= 3)
        return mLine;

    const auto prefs = CodecPreferenceList(codec);
    std::vector<TPtInfo> infos;
    for (size_t i = 3; i < tokens.size(); ++i) {
        TPtInfo p;
        p.Token = tokens[i];
        int pt = -1;
        // A non-numeric token is kept in the list with payload type -1 and no codec.
        p.PayloadType = ParseInt(tokens[i], pt) ? pt : -1;
        p.Position = static_cast<int>(i - 3);
        if (auto it = names.find(p.PayloadType); it != names.end())
            p.Codec = NormaliseCodec(it->second);
        if (auto it = fmtps.find(p.PayloadType); it != fmtps.end())
            p.Fmtp = it->second;
        const auto rank = std::find(prefs.begin(), prefs.end(), p.Codec);
        // Codecs outside the list, RTX among them, get rank 3, the same as the list's fourth
        // entry.
        p.CodecRank = rank == prefs.end() ? 3 : static_cast<int>(rank - prefs.begin());
        if (p.Codec == "H264")
            FillH264(p);
        else if (p.Codec == "VP9")
            FillVp9(p);
        else if (p.Codec == "AV1")
            FillAv1(p);
        infos.push_back(std::move(p));
    }

    std::map<std::string, int> firstPosition;
    // For a duplicated payload type, apt lookups resolve to its first listing.
    std::map<int, size_t> byPayloadType; // first occurrence wins
    for (size_t i = 0; i < infos.size(); ++i) {
        firstPosition.emplace(infos[i].Codec, infos[i].Position);
        if (infos[i].PayloadType >= 0)
            byPayloadType.emplace(infos[i].PayloadType, i);
    }
    // H264, VP9 and AV1 entries share their codec's first position as the group, so each of these
    // codecs stays together and is ordered by its own fields.
    auto groupOf = [&](const TPtInfo& p) { return HasCodecFields(p.Codec) ? firstPosition[p.Codec] : p.Position; };

    std::vector<std::pair<SortKey, size_t>> keyed;
    for (size_t i = 0; i < infos.size(); ++i) {
        const TPtInfo& p = infos[i];
        const TPtInfo* target = nullptr;
        if (p.Codec == "RTX") {
            int apt = -1;
            if (ParseInt(GetFmtpParam(p.Fmtp, "apt"), apt))
                if (auto it = byPayloadType.find(apt); it != byPayloadType.end())
                    target = &infos[it->second];
        }
        // RTX listed before its apt target of equal rank borrows the target's key with flag 1, so
        // it sorts directly after it. Example: "97 96", where 97 is RTX with apt=96 VP8, becomes
        // "96 97".
        if (target && target->Codec != "RTX" && target->CodecRank == p.CodecRank && target->Position > p.Position)
            keyed.emplace_back(OwnKey(*target, groupOf(*target), 1, p.Position), i);
        else
            keyed.emplace_back(OwnKey(p, groupOf(p), 0, p.Position), i);
    }
    // selfPosition is unique per entry, so no two keys are equal and the result does not depend on
    // the sort's stability.
    std::sort(keyed.begin(), keyed.end());

    // The line is rebuilt with single spaces, so any extra blanks in the input are dropped.
    std::string out = tokens[0] + " " + tokens[1] + " " + tokens[2];
    for (const auto& [key, index] : keyed)
        out += " " + infos[index].Token;
    return out;
}

std::string ReorderVideoCodecs(const std::string& sdp, TVideoCodec codec)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        size_t lf = sdp.find('\n', start);
        std::string line = sdp.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        // A CR is stripped only before an LF; a CR on the final unterminated line stays.
        if (!line.empty() && line.back() == '\r' && lf != std::string::npos)
            line.pop_back();
        lines.push_back(std::move(line));
        if (lf == std::string::npos)
            break;
        start = lf + 1;
    }

    std::string out;
    size_t i = 0;
    while (i < lines.size()) {
        if (!StartsWithNoCase(lines[i], "m=video")) {
            out += lines[i];
        } else {
            // The section runs up to the next "m=" line or the end of the text.
            size_t end = i + 1;
            while (end < lines.size() && !StartsWithNoCase(lines[end], "m="))
                ++end;
            std::vector<std::string> section(lines.begin() + static_cast<long>(i) + 1,
                                             lines.begin() + static_cast<long>(end));
            out += ReorderOneVideoSection(lines[i], section, codec);
            for (const auto& l : section)
                out += "\r\n" + l;
            // With the ++i below, this resumes at the next m= line after the section's lines have
            // been copied.
            i = end - 1;
        }
        // Lines are joined with CR LF. A text ending in a newline yields a final empty line, so
        // the output ends in CR LF too: "v=0\n" becomes "v=0\r\n".
        if (i + 1 < lines.size())
            out += "\r\n";
        ++i;
    }
    return out;
}

} // namespace qrtc
