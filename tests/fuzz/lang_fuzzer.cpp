// libFuzzer target: a language file as the host application might leave it
// (any bytes, any encoding mark) read and looked up as the window does.
#include "support/UNA_LanguageFunction.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = una::DecodeTextFileBytes(bytes);
    const una::TMemIniFile ini = una::TMemIniFile::Parse(text);
    (void)ini.ReadString("MESSAGES_STRINGS", "Connecting...", "Connecting...");
    (void)ini.ReadString("TDesktopView_HINTS", "butFVMenuSendCTRL", {});
    // The keys and values as the lookup escapes and unescapes them.
    (void)una::LF_UnescapeValue(text);
    (void)una::LF_EscapeKey(text);
    return 0;
}
