// Command line, start-up settings, folders and the main log.
#pragma once

#include <cstdint>
#include <string>

// The whole raw command line of this process (/proc/self/cmdline joined with
// single spaces, the executable's path included).
std::string GF_ReadRawCommandLine();
// What GF_GetCmdParam reads; set by GF_SetGlobalvars (tests may set it).
void GF_SetCommandLine(std::string line);
const std::string& GF_CommandLine();

// Splits the command line at every item separator and takes the first piece
// whose key (text before the first key/value separator) equals the key.
std::string GF_GetCmdParam(const std::string& commandLine, const std::string& key, const std::string& def,
                           char itemSep = '-', char keyValueSep = '=', char quote = '"',
                           bool caseInsensitive = false);
int GF_GetCmdParamInt(const std::string& commandLine, const std::string& key, int def, char itemSep = '-',
                      char keyValueSep = '=', char quote = '"', bool caseInsensitive = false);
std::string GF_GetCmdParam(const std::string& key, const std::string& def);
int GF_GetCmdParamInt(const std::string& key, int def);

// Decimal conversion that yields def on anything but a whole number in range.
int GF_StrToIntDef(const std::string& text, int def);
int64_t GF_StrToInt64Def(const std::string& text, int64_t def);

// "123456789" -> "123 456 789"; spaces are removed first.
std::string GF_FormatID(const std::string& id);

// Fills the GV_ settings from the command line and the environment, derives
// the folders (creating none), creates the main log and logs the device line.
void GF_SetGlobalvars();

// Appends one line to the main log when it exists.
void GF_Log(const std::string& text, bool error);

// The folder that holds the pipe's socket: $XDG_RUNTIME_DIR, else the
// temporary folder. Ends with '/'.
std::string GF_PipeSocketFolder();
std::string GF_PipeName(int64_t processId);
std::string GF_PipeSocketPath(int64_t processId);

// Test setting QORA_TIME_SCALE (0 < s <= 1) shortens the viewer's fixed
// waits and watchdogs; 1 in normal use.
int64_t GF_ScaledMs(int64_t ms);

// 8-byte key that hides ICE credentials on the pipe (QORA_ICE_CREDENTIAL_KEY
// as 16 hex digits, else the built-in default shared with the host application).
void GF_IceCredentialKey(unsigned char key[8]);
// Two hex digits per character, each XOR-ed with key[n mod 8]; an odd
// trailing digit is ignored, a non-hex pair ends the text.
std::string GF_DecodeIceCredential(const std::string& hex, const unsigned char key[8]);
std::string GF_EncodeIceCredential(const std::string& text, const unsigned char key[8]);

#include <vector>
// UTF-8 text to UTF-16LE bytes (invalid sequences become U+FFFD).
std::vector<uint8_t> GF_Utf8ToUtf16LE(const std::string& text);
