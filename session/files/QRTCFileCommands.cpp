/*
 * Translates file-transfer messages between TFileMessage and their two wire forms: a JSON object,
 * and a text command built by MakeCommand and split by TCommandPieces. Decoding tells the forms
 * apart by the first character. JSON fields are read by key with defaults, text fields by position
 * for each command. Encoding uses JSON only when asked and HasJsonForm allows it, and falls back
 * to text otherwise. Flags are spelt per form: JSON uses "1" for true, while text uses "0" for
 * true in most commands and "1" in ProgFile and VerFFailed.
 */
#include "session/files/QRTCFileCommands.h"

#include "session/files/QRTCFileTypes.h"
#include "session/protocol/QRTCCommandParser.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace qrtc {

namespace {

using Json = nlohmann::ordered_json;

// Numbers travel as decimal text in both forms, the JSON form included.
std::string Num(int64_t v) { return std::to_string(v); }
// A CallerType of 0 is written as an empty field.
std::string Caller(char c) { return c ? std::string(1, c) : std::string(); }
// JSON flags: "1" true, "0" false.
std::string JFlag(bool v) { return v ? "1" : "0"; }
// Text flags written "0" for true.
std::string ZeroYes(bool v) { return v ? "0" : "1"; }
// Text flags written "1" for true.
std::string OneYes(bool v) { return v ? "1" : "0"; }

// Only "C" and "H" survive; anything else, "" included, becomes 0, which Caller writes back as
// empty.
char ReadCaller(const std::string& s) { return s == "C" || s == "H" ? s[0] : 0; }

// ---- JSON reading -------------------------------------------------------------------

class TJsonReader {
public:
    // Keeps a reference, so the reader must not outlive the Json it was given.
    explicit TJsonReader(const Json& j) : m_json(j) {}
    bool Has(const char* key) const { return m_json.contains(key); }
    // A key holding a non-string value reads as "".
    std::string Text(const char* key) const
    {
        const auto it = m_json.find(key);
        return it != m_json.end() && it->is_string() ? it->get<std::string>() : std::string();
    }
    // Example: "FileSize":"12" and "FileSize":12 both give 12, while "FileSize":1.5 or "abc" give
    // def.
    int64_t Int(const char* key, int64_t def) const
    {
        const auto it = m_json.find(key);
        if (it == m_json.end())
            return def;
        if (it->is_number_integer())
            return it->get<int64_t>();
        if (it->is_string())
            return ParseInt64(it->get<std::string>()).value_or(def);
        return def;
    }
    // Only a missing key yields def. A present key that is neither a boolean nor the string "1",
    // such as "0" or the number 1, yields false.
    bool Flag(const char* key, bool def) const
    {
        const auto it = m_json.find(key);
        if (it == m_json.end())
            return def;
        if (it->is_boolean())
            return it->get<bool>();
        return it->is_string() && it->get<std::string>() == "1";
    }

private:
    const Json& m_json;
};

// ---- text reading -------------------------------------------------------------------

class TTextReader {
public:
    explicit TTextReader(const TCommandPieces& p) : m_p(p) {}
    bool Has(size_t i) const { return i < m_p.Count(); }
    std::string Text(size_t i) const { return m_p.Text(i); }
    // Missing and unparsable pieces both fall back to def.
    int64_t Int(size_t i, int64_t def) const { return Has(i) ? ParseInt64(m_p.Text(i)).value_or(def) : def; }
    // (0 = yes): true when the written character is "0".
    bool ZeroYesFlag(size_t i, bool def) const { return Has(i) ? m_p.Text(i) == "0" : def; }
    // (1 = yes)
    bool OneYesFlag(size_t i, bool def) const { return Has(i) ? m_p.Text(i) == "1" : def; }

private:
    const TCommandPieces& m_p;
};

// IsFileTransferCommand accepts exactly these names, compared case-sensitively.
const char* const kCommands[] = {"ReceiveFile",  "SendMeFile",   "FileLocked",  "DCreated",     "InfoFile",
                                 "FileError",    "SendFile",     "SendMeChunk", "Checkusum10OK", "ProgFile",
                                 "CheckingFile", "FileComplete", "VerFFailed",  "IsVerifyEnded", "StopTransferFile",
                                 "STDDFI",       "STCLFI",       "STRECLI",     "RCPFILE",      "SendMeDir"};

// Every key is read whatever the command, so fields a command does not send keep their defaults.
TFileMessage FromJson(const Json& j)
{
    const TJsonReader r(j);
    TFileMessage m;
    m.Command = r.Text("Command");
    m.CallerType = ReadCaller(r.Text("CallerType"));
    m.FileId = r.Text("FileId");
    m.Fname = r.Text("Fname");
    m.FName = r.Text("FName");
    m.DestPath = r.Text("DestPath");
    m.DeviceType = r.Text("DeviceType");
    m.FileSize = r.Int("FileSize", 0);
    m.Attempt = r.Int("Attempt", 1);
    m.LungChunk = r.Int("LungChunk", 1);
    // Defaults to true except for ProgFile, matching the text form's default for that command.
    m.OnFileTransfer = r.Flag("OnFileTransfer", m.Command != "ProgFile");
    m.OnClipboard = r.Flag("OnClipboard", false);
    m.FileCompression = r.Text("FileCompression");
    m.NChunks = r.Int("NChunks", 0);
    m.FCheckSum = r.Text("FCheckSum");
    m.FLastChunkSize = r.Int("FLastChunkSize", 0);
    m.FileInUse = r.Flag("FileInUse", false);
    m.FileAttribute = r.Int("FileAttribute", 0);
    m.FLastWrite = r.Text("FLastWrite");
    // Checkusum10OK carries its chunk number under "ActChunk".
    m.ReqChunk = r.Int(m.Command == "Checkusum10OK" ? "ActChunk" : "ReqChunk", 0);
    // A TransferType key that is present but not a string reads as "", not "U".
    m.TransferType = r.Has("TransferType") ? r.Text("TransferType") : "U";
    m.FileProg = r.Int("FileProg", 0);
    m.ByteReceive = r.Int("ByteReceive", 0);
    m.MSEcToReceiveChunk = r.Int("MSEcToReceiveChunk", 0);
    m.RealLengthLastChunk = r.Int("RealLengthLastChunk", 0);
    return m;
}

// Piece 1 holds the command name, and its fields start at piece 2; unknown names leave every field
// at its default.
TFileMessage FromText(const TCommandPieces& p)
{
    const TTextReader r(p);
    TFileMessage m;
    m.Command = p.Text(1);
    const std::string& c = m.Command;
    if (c == "ReceiveFile") {
        m.Fname = r.Text(2);
        m.DestPath = r.Text(3);
        m.Attempt = r.Int(4, 1);
        // ReceiveFile falls back to kChunkSize, while SendMeFile and the JSON form fall back to 1.
        m.LungChunk = r.Int(5, kChunkSize);
        m.FileSize = r.Int(6, 0);
        m.OnFileTransfer = r.ZeroYesFlag(7, true);
        m.OnClipboard = r.ZeroYesFlag(8, false);
    } else if (c == "SendMeFile") {
        m.CallerType = ReadCaller(r.Text(2));
        m.Fname = r.Text(3);
        m.FileId = r.Text(4);
        m.DestPath = r.Text(5);
        m.Attempt = r.Int(6, 1);
        m.LungChunk = r.Int(7, 1);
        m.OnFileTransfer = r.ZeroYesFlag(8, true);
        m.OnClipboard = r.ZeroYesFlag(9, false);
        m.FileCompression = r.Text(10);
    } else if (c == "FileLocked") {
        m.FileId = r.Text(2);
        m.OnFileTransfer = r.ZeroYesFlag(3, true);
        m.FileSize = r.Int(4, 0);
    } else if (c == "DCreated") {
        m.Folder = r.Text(2);
    } else if (c == "InfoFile") {
        m.CallerType = ReadCaller(r.Text(2));
        m.FileId = r.Text(3);
        m.NChunks = r.Int(4, 0);
        m.FCheckSum = r.Text(5);
        m.FileSize = r.Int(6, 0);
        m.FLastChunkSize = r.Int(7, 0);
        m.FileInUse = r.ZeroYesFlag(8, false);
        m.FileAttribute = r.Int(9, 0);
        m.OnFileTransfer = r.ZeroYesFlag(10, true);
        m.FLastWrite = r.Text(11);
        m.FileCompression = r.Text(12);
    } else if (c == "FileError" || c == "SendFile" || c == "CheckingFile" || c == "IsVerifyEnded") {
        m.CallerType = ReadCaller(r.Text(2));
        m.FileId = r.Text(3);
    } else if (c == "FileComplete") {
        m.CallerType = ReadCaller(r.Text(2));
        m.FileId = r.Text(3);
        // True only when a fourth piece is exactly "0", the piece the encoder writes only for
        // AfterFinalization.
        m.AfterFinalization = r.Text(4) == "0";
    } else if (c == "SendMeChunk") {
        m.CallerType = ReadCaller(r.Text(2));
        m.FileId = r.Text(3);
        m.ReqChunk = r.Int(4, 0);
        m.FCheckSum = r.Text(5);
    } else if (c == "Checkusum10OK") {
        m.CallerType = ReadCaller(r.Text(2));
        m.FileId = r.Text(3);
        m.ReqChunk = r.Int(4, 0);
    } else if (c == "ProgFile") {
        m.FileId = r.Text(2);
        m.SenderId = r.Text(3);
        m.FileSize = r.Int(4, 0);
        m.Fname = r.Text(5);
        m.DestPath = r.Text(6);
        m.TransferType = r.Has(7) ? r.Text(7) : "U";
        m.ByteReceive = r.Int(8, 0);
        m.FileProg = r.Int(9, 0);
        m.OnClipboard = r.OneYesFlag(10, false);
        m.CallerType = ReadCaller(r.Text(11));
        // Older peers end earlier: each of the last three only when present.
        m.MSEcToReceiveChunk = r.Int(12, 0);
        m.RealLengthLastChunk = r.Int(13, 0);
        m.OnFileTransfer = r.OneYesFlag(14, false);
    } else if (c == "VerFFailed") {
        m.CallerType = ReadCaller(r.Text(2));
        m.FileId = r.Text(3);
        m.FileInUse = r.Has(4) && r.Text(4) == "0"; // 1 = error, 0 = in use
        m.Fname = r.Text(5);
        m.FileSize = r.Int(6, 0);
        m.TransferType = r.Has(7) ? r.Text(7) : "U";
        m.OnFileTransfer = r.OneYesFlag(8, true);
        m.OnClipboard = r.OneYesFlag(9, false);
    } else if (c == "StopTransferFile" || c == "STDDFI" || c == "STCLFI" || c == "STRECLI") {
        m.FileId = r.Text(2);
    } else if (c == "RCPFILE") {
        m.FName = r.Text(2);
        m.DeviceType = r.Text(3);
    } else if (c == "SendMeDir") {
        m.Fname = r.Text(2);
        m.DestPath = r.Text(3);
    }
    return m;
}

} // namespace

// A linear scan over the names in kCommands.
bool IsFileTransferCommand(const std::string& name)
{
    return std::any_of(std::begin(kCommands), std::end(kCommands), [&](const char* c) { return name == c; });
}

// A subset of kCommands. DCreated, Checkusum10OK, STDDFI, STCLFI, STRECLI and RCPFILE have no JSON
// form and always go out as text.
bool HasJsonForm(const std::string& name)
{
    static const char* const kJson[] = {"ReceiveFile",  "SendMeFile",   "FileLocked", "InfoFile",
                                        "FileError",    "SendFile",     "SendMeChunk", "ProgFile",
                                        "CheckingFile", "FileComplete", "VerFFailed", "IsVerifyEnded",
                                        "StopTransferFile", "SendMeDir"};
    return std::any_of(std::begin(kJson), std::end(kJson), [&](const char* c) { return name == c; });
}

std::string EncodeFileMessageJson(const TFileMessage& m)
{
    // ordered_json keeps insertion order, so "Command" is always the first key written.
    Json j;
    const std::string& c = m.Command;
    j["Command"] = c;
    if (c == "ReceiveFile") {
        j["Fname"] = m.Fname;
        // An empty DestPath is left out, and the reader turns an absent key back into "".
        if (!m.DestPath.empty())
            j["DestPath"] = m.DestPath;
        j["FileSize"] = Num(m.FileSize);
        j["Attempt"] = Num(m.Attempt);
        j["LungChunk"] = Num(m.LungChunk);
        j["OnFileTransfer"] = JFlag(m.OnFileTransfer);
        j["OnClipboard"] = JFlag(m.OnClipboard);
    } else if (c == "SendMeFile") {
        j["CallerType"] = Caller(m.CallerType);
        j["FileId"] = m.FileId;
        j["Fname"] = m.Fname;
        if (!m.DestPath.empty())
            j["DestPath"] = m.DestPath;
        j["Attempt"] = Num(m.Attempt);
        j["LungChunk"] = Num(m.LungChunk);
        j["OnFileTransfer"] = JFlag(m.OnFileTransfer);
        j["OnClipboard"] = JFlag(m.OnClipboard);
        j["FileCompression"] = m.FileCompression;
    } else if (c == "FileLocked") {
        j["FileId"] = m.FileId;
        j["FileSize"] = Num(m.FileSize);
        j["OnFileTransfer"] = JFlag(m.OnFileTransfer);
    } else if (c == "InfoFile") {
        j["CallerType"] = Caller(m.CallerType);
        j["FileId"] = m.FileId;
        j["NChunks"] = Num(m.NChunks);
        j["FCheckSum"] = m.FCheckSum;
        j["FileSize"] = Num(m.FileSize);
        j["FLastChunkSize"] = Num(m.FLastChunkSize);
        j["FileInUse"] = JFlag(m.FileInUse);
        j["FileAttribute"] = Num(m.FileAttribute);
        j["FLastWrite"] = m.FLastWrite;
        j["FileCompression"] = m.FileCompression;
        j["OnFileTransfer"] = JFlag(m.OnFileTransfer);
    } else if (c == "FileError" || c == "SendFile" || c == "CheckingFile" || c == "IsVerifyEnded") {
        j["CallerType"] = Caller(m.CallerType);
        j["FileId"] = m.FileId;
    } else if (c == "SendMeChunk") {
        j["CallerType"] = Caller(m.CallerType);
        j["FileId"] = m.FileId;
        j["ReqChunk"] = Num(m.ReqChunk);
        j["FCheckSum"] = m.FCheckSum;
    } else if (c == "ProgFile") {
        j["CallerType"] = Caller(m.CallerType);
        j["TransferType"] = m.TransferType;
        j["FileId"] = m.FileId;
        j["Fname"] = m.Fname;
        j["FileSize"] = Num(m.FileSize);
        j["DestPath"] = m.DestPath;
        j["FileProg"] = Num(m.FileProg);
        j["ByteReceive"] = Num(m.ByteReceive);
        j["MSEcToReceiveChunk"] = Num(m.MSEcToReceiveChunk);
        j["RealLengthLastChunk"] = Num(m.RealLengthLastChunk);
        j["OnFileTransfer"] = JFlag(m.OnFileTransfer);
        j["OnClipboard"] = JFlag(m.OnClipboard);
    } else if (c == "FileComplete") {
        j["FileId"] = m.FileId;
        j["CallerType"] = Caller(m.CallerType);
    } else if (c == "VerFFailed") {
        j["CallerType"] = Caller(m.CallerType);
        j["FileId"] = m.FileId;
        j["Fname"] = m.Fname;
        j["FileSize"] = Num(m.FileSize);
        // In JSON "1" means in use; the text form of VerFFailed writes "0" for in use.
        j["FileInUse"] = JFlag(m.FileInUse);
        j["OnFileTransfer"] = JFlag(m.OnFileTransfer);
        j["OnClipboard"] = JFlag(m.OnClipboard);
        j["TransferType"] = m.TransferType;
    } else if (c == "StopTransferFile") {
        j["FileId"] = m.FileId;
    } else if (c == "SendMeDir") {
        j["Fname"] = m.Fname;
        j["DestPath"] = m.DestPath;
    } else {
        // EncodeFileMessage never reaches this case, because it checks HasJsonForm first.
        return {};
    }
    return DumpJson(j);
}

std::string EncodeFileMessageText(const TFileMessage& m)
{
    const std::string& c = m.Command;
    const std::string caller = Caller(m.CallerType);
    // Field order must mirror FromText: for ReceiveFile these values land in pieces 2 to 8.
    if (c == "ReceiveFile")
        return MakeCommand(c, {m.Fname, m.DestPath, Num(m.Attempt), Num(m.LungChunk), Num(m.FileSize),
                               ZeroYes(m.OnFileTransfer), ZeroYes(m.OnClipboard)});
    if (c == "SendMeFile")
        return MakeCommand(c, {caller, m.Fname, m.FileId, m.DestPath, Num(m.Attempt), Num(m.LungChunk),
                               ZeroYes(m.OnFileTransfer), ZeroYes(m.OnClipboard), m.FileCompression});
    if (c == "FileLocked")
        return MakeCommand(c, {m.FileId, ZeroYes(m.OnFileTransfer), Num(m.FileSize)});
    if (c == "DCreated")
        return MakeCommand(c, {m.Folder});
    if (c == "InfoFile")
        return MakeCommand(c, {caller, m.FileId, Num(m.NChunks), m.FCheckSum, Num(m.FileSize), Num(m.FLastChunkSize),
                               ZeroYes(m.FileInUse), Num(m.FileAttribute), ZeroYes(m.OnFileTransfer), m.FLastWrite,
                               m.FileCompression});
    if (c == "FileError" || c == "SendFile" || c == "CheckingFile" || c == "IsVerifyEnded")
        return MakeCommand(c, {caller, m.FileId});
    if (c == "SendMeChunk")
        return MakeCommand(c, {caller, m.FileId, Num(m.ReqChunk), m.FCheckSum});
    if (c == "Checkusum10OK")
        return MakeCommand(c, {caller, m.FileId, Num(m.ReqChunk)});
    // ByteReceive comes before FileProg, and the caller goes after OnClipboard, matching pieces 8
    // to 11 in FromText.
    if (c == "ProgFile")
        return MakeCommand(c, {m.FileId, m.SenderId, Num(m.FileSize), m.Fname, m.DestPath, m.TransferType,
                               Num(m.ByteReceive), Num(m.FileProg), OneYes(m.OnClipboard), caller,
                               Num(m.MSEcToReceiveChunk), Num(m.RealLengthLastChunk), OneYes(m.OnFileTransfer)});
    if (c == "FileComplete")
        return m.AfterFinalization ? MakeCommand(c, {caller, m.FileId, "0"}) : MakeCommand(c, {caller, m.FileId});
    if (c == "VerFFailed")
        return MakeCommand(c, {caller, m.FileId, m.FileInUse ? "0" : "1", m.Fname, Num(m.FileSize), m.TransferType,
                               OneYes(m.OnFileTransfer), OneYes(m.OnClipboard)});
    if (c == "StopTransferFile" || c == "STDDFI" || c == "STCLFI" || c == "STRECLI")
        return MakeCommand(c, {m.FileId});
    if (c == "RCPFILE")
        return MakeCommand(c, {m.FName, m.DeviceType});
    if (c == "SendMeDir")
        return MakeCommand(c, {m.Fname, m.DestPath});
    return {};
}

std::string EncodeFileMessage(const TFileMessage& m, bool json)
{
    // Asking for JSON with a text-only command still yields the text form.
    return json && HasJsonForm(m.Command) ? EncodeFileMessageJson(m) : EncodeFileMessageText(m);
}

std::optional<TFileMessage> DecodeFileMessage(const std::string& text)
{
    // Empty input and input over kMaxFileCommandBytes are refused before any parsing.
    if (text.empty() || text.size() > kMaxFileCommandBytes)
        return std::nullopt;
    if (text[0] == '{') {
        const auto json = TryParseJsonCommand(text);
        if (!json)
            return std::nullopt;
        TFileMessage m = FromJson(*json);
        // The name is checked after parsing, so a JSON object without "Command" reads as "" and is
        // refused.
        if (!IsFileTransferCommand(m.Command))
            return std::nullopt;
        return m;
    }
    // Text commands must begin with "|"; any other first character is refused.
    if (text[0] != '|')
        return std::nullopt;
    const TCommandPieces pieces(text);
    if (!IsFileTransferCommand(pieces.Text(1)))
        return std::nullopt;
    return FromText(pieces);
}

} // namespace qrtc
