// A remote folder listing as the viewer shows it: the received list items
// turned into rows (drives or a folder's entries), their texts, and the
// order rows are sorted in. Plain data; the window only draws it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qrtc {

enum class TCKindDevice : int { PC = 0, MAC, LINUX };

// "MAC" and "LNX" pick their kind; any other string keeps current.
TCKindDevice KindFromDevice(const std::string& device, TCKindDevice current);
// "\" for PC, "/" otherwise.
char KindDelimiter(TCKindDevice kind);

// Larger list messages are dropped unread.
constexpr size_t kMaxFileListBytes = 16u * 1024u * 1024u;

// The items of a list message body: lines for the "2" form, "#"-joined for
// the "7" form. nullopt when the body is over kMaxFileListBytes. A "7"
// list without items is no listing (the view keeps its rows); a "2" list
// always has its folder line.
std::optional<std::vector<std::string>> SplitListItems(const std::string& body, bool otherSystemForm);

enum class TFileRowKind : int { Up = 0, Folder, File, Drive };

struct TFileRow {
    TFileRowKind Kind = TFileRowKind::File;
    std::string Caption;
    std::string TypeText;  // "File Folder", ".TXT File", "Fixed", "Up"
    std::string SizeText;  // size, or a drive's capacity
    std::string DateText;  // "dd/mm/yyyy hh:nn", or a drive's free space
    std::string AttrText;  // "ARHS" letters
    std::string Path;      // full remote path; "C:\" for a drive; ".." for the up row
    int64_t Bytes = 0;     // size, or a drive's total
    int64_t FreeBytes = 0; // drives only
    std::string Stamp;     // "yyyymmddhhnnss" when valid, else empty
    std::string IconKey;   // "Up", "File Folder", "*3" (drive type), ".TXT"

    // "file", "dir" or "drv", as the rows' data column reads.
    const char* KindText() const;
};

struct TFileListing {
    std::string Folder;      // empty: the drives view
    std::vector<TFileRow> Rows;
    size_t SkippedItems = 0; // malformed items left out
    bool DrivesView() const { return Folder.empty(); }
};

// Rows from a received "L" list: its first item is the folder asked (empty
// for the drives), the rest its drive or entry items.
TFileListing BuildListing(const std::vector<std::string>& items, TCKindDevice kind);

// Up to 1073741824 bytes: KiB rounded up with thousands separators ("1,048,576 KB");
// above: GiB rounded ("1 GB").
std::string FileSizeText(int64_t bytes);
// "dd/mm/yyyy hh:nn" from 14 digits "yyyymmddhhnnss"; anything else empty.
std::string FileDateText(const std::string& stamp);
// "A" for 0x20, "R" 0x01, "H" 0x02, "S" 0x04, in that order.
std::string AttributeLetters(int64_t attributes);
// "Fixed", "Removable", ...; "unknown" for codes outside 0..6.
std::string DriveTypeName(int code);

// Sort order of two rows: negative when a goes first. ".." first and
// folders before files in every column and direction; then the column's
// value (0 name or drive path, 1 type, 2 size, 3 date or free space, 4
// attributes), reversed when descending.
int CompareFiles(const TFileRow& a, const TFileRow& b, int column, bool descending, bool drivesView);
void SortRows(std::vector<TFileRow>& rows, int column, bool descending, bool drivesView);

} // namespace qrtc
