// Documents the remote computer sends to be printed on the operator's side:
// the shared sizes, identifiers and message texts of both ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qrtc {

inline constexpr int64_t kPrintChunkSize = 102400;
// Chunk numbers and counts travel as three digits.
inline constexpr int kMaxPrintChunks = 999;
inline constexpr size_t kPrintIdLength = 18;
// Documents the receiving end holds at once (being received and waiting).
inline constexpr size_t kMaxPendingPrints = 8;
inline constexpr std::chrono::milliseconds kPrintChunkWait{1500};

enum class TFileToPrintStatus : int { Queded = 0, Sending, Error, Aborted, Complete };

// 18 characters of the sender's alphabet (letters and digits): the id names
// a file at the receiving end, so nothing else is accepted.
bool IsPrintId(std::string_view id);
// A new id drawn from that alphabet.
std::string MakePrintId();
// ceil(size / 102400); nullopt for an empty document or one of more than 999 chunks.
std::optional<int> PrintChunkCount(int64_t size);
// Length of chunk n (1-based) of a document of this size.
int64_t PrintChunkLength(int64_t size, int n);
// MD5 in upper-case hexadecimal.
std::string PrintMd5Hex(std::string_view data);

// The "8" message body (without its kind byte): id, chunk number and count
// (three digits), length (six digits), the data, then its MD5.
std::string BuildPrintChunk(const std::string& id, int n, int count, std::string_view data);

std::string PrintAnnounceCommand(const std::string& id, int64_t size, int count); // "|CRMFTP|id|size|count|"
std::string PrintChunkRequestCommand(const std::string& id, int n);              // "|CSMFTP|id|n|"
std::string PrintEndCommand(const std::string& id, char outcome);                // "|ERFTP|id|O|"
std::string PrintAbortCommand();                                                 // "|AFTP|"

bool IsPrintCommand(const std::string& name);

} // namespace qrtc
