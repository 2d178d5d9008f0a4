/*
 * Decodes UTF-8 strictly into code points and encodes single code points through the shared UTF-8
 * appender.
 */
#include "session/input/QRTCUtf8.h"

#include "support/UNA_Utf8.h"

namespace qrtc {

bool DecodeUtf8(std::string_view text, std::u32string& out)
{
    for (size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        // The lead byte sets the length (0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; e.g. 0xC3
        // >> 5 == 6 gives 2). A stray continuation byte or a lead of 0xF8 and up gives 0 and
        // fails.
        const int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > text.size())
            return false;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k < len; ++k) {
            const unsigned char cb = static_cast<unsigned char>(text[i + k]);
            if ((cb & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (cb & 0x3F);
        }
        // The smallest value each length may carry rejects overlong forms: C0 80 decodes to 0,
        // below 0x80. On failure, `out` keeps the code points already appended.
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        out.push_back(c);
        i += len;
    }
    return true;
}

void AppendUtf8(std::string& out, char32_t c)
{
    una::AppendUtf8(out, static_cast<uint32_t>(c));
}

} // namespace qrtc
