// The host application's side of a clipboard file's shared memory: the data
// object "/" + id + "F" (chunk n at (n - 1) x chunk size) and the chunk
// table "/" + id + "C" (the 16-bit little-endian length of chunk n at
// 2 x (n - 1)). Made exclusively with mode 0600, read back when the file is
// complete, and unlinked by its owner (the receiver only opens them).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qrtc {

class TClipboardMemory {
public:
    // Both objects sized for a file of that size: at least max(size, 4096)
    // and max(2 x chunks, 4096) bytes. nullptr (error set) when either
    // exists already or cannot be made; nothing is left behind then.
    static std::unique_ptr<TClipboardMemory> Create(const std::string& fileId, int64_t size, int64_t chunkSize,
                                                    std::string& error);
    ~TClipboardMemory(); // unlinks both
    TClipboardMemory(const TClipboardMemory&) = delete;
    TClipboardMemory& operator=(const TClipboardMemory&) = delete;

    // The file's bytes as the chunk table says they arrived: nullopt when a
    // chunk is missing or its length is not the expected one.
    std::optional<std::string> Contents() const;
    const std::string& DataName() const { return m_dataName; }
    const std::string& TableName() const { return m_tableName; }

    // The sizes the rule asks for.
    static int64_t DataSizeFor(int64_t size);
    static int64_t TableSizeFor(int64_t size, int64_t chunkSize);

private:
    TClipboardMemory() = default;
    std::string m_dataName, m_tableName;
    int64_t m_size = 0, m_chunkSize = 0;
};

} // namespace qrtc
