// The commands of a file transfer in their two encodings: JSON objects
// (every value a string, keys in a fixed order) and "|"-separated text. The
// reader fills every field the command does not carry with its default, so
// a handler reads one record whatever the encoding was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qrtc {

struct TFileMessage {
    std::string Command;
    char CallerType = 0; // 'C', 'H', or 0 when absent or anything else
    std::string FileId;
    std::string Fname;    // source path (folder for SendMeDir)
    std::string FName;    // RCPFILE: the clipboard file asked for
    std::string DestPath;
    std::string DeviceType; // RCPFILE
    std::string SenderId;   // ProgFile (text form)
    std::string Folder;     // DCreated
    int64_t FileSize = 0;
    int64_t Attempt = 1;
    int64_t LungChunk = 1;
    bool OnFileTransfer = true;
    bool OnClipboard = false;
    std::string FileCompression;
    int64_t NChunks = 0;
    std::string FCheckSum;
    int64_t FLastChunkSize = 0;
    bool FileInUse = false; // InfoFile: source locked; VerFFailed: destination in use
    int64_t FileAttribute = 0;
    std::string FLastWrite;
    int64_t ReqChunk = 0; // also ActChunk of Checkusum10OK
    std::string TransferType = "U";
    int64_t FileProg = 0;
    int64_t ByteReceive = 0;
    int64_t MSEcToReceiveChunk = 0;
    int64_t RealLengthLastChunk = 0;
    bool AfterFinalization = false; // FileComplete text form ends in "|0|"
};

// The file-transfer commands this engine reads (text or JSON) and writes.
bool IsFileTransferCommand(const std::string& name);

// Commands with a JSON form we write; the others go as text to everyone.
bool HasJsonForm(const std::string& name);
std::string EncodeFileMessageJson(const TFileMessage& m);
std::string EncodeFileMessageText(const TFileMessage& m);
// JSON when the peer accepts it and the command has a JSON form.
std::string EncodeFileMessage(const TFileMessage& m, bool json);

// Any JSON object or "|" text; nullopt for something that is not a file
// command, is too large or malformed.
std::optional<TFileMessage> DecodeFileMessage(const std::string& text);

constexpr size_t kMaxFileCommandBytes = 64 * 1024;

} // namespace qrtc
