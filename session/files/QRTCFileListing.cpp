/*
 * Turns a remote folder listing into display rows and orders them. The first item names the
 * folder, and each later item is split on '|' into a drive row or a file or folder row, depending
 * on whether the listing is a drives view. Items that do not parse are counted rather than shown.
 * Sizes, dates and attributes are rendered as text here. Sorting keeps the Up row first, then
 * folders and drives, then files, whatever the column or direction.
 */
#include "session/files/QRTCFileListing.h"

#include "session/files/QRTCFileTypes.h"

#include <algorithm>
#include <cctype>

namespace qrtc {

namespace {

constexpr int64_t kOneGiB = 1073741824;

// Empty pieces are kept: "a||b" gives three parts, and an empty text gives one empty part.
std::vector<std::string> SplitAll(const std::string& text, char delimiter)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const auto at = text.find(delimiter, start);
        if (at == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Commas go in from the right so earlier positions stay valid: "1234567" gets one at 4, then at 1,
// giving "1,234,567".
std::string WithThousands(uint64_t value)
{
    auto digits = std::to_string(value);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<size_t>(at), ",");
    return digits;
}

std::string UpperAscii(std::string text)
{
    for (auto& ch : text)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
}

// ".TXT" of "a.txt"; empty when the name has no dot.
std::string UpperExtension(const std::string& name)
{
    const auto dot = name.rfind('.');
    // A leading dot means no extension, so ".profile" has none; "a.tar.gz" gives ".GZ".
    if (dot == std::string::npos || dot == 0)
        return {};
    return UpperAscii(name.substr(dot));
}

int64_t NumberOr(const std::string& text, int64_t fallback)
{
    const auto value = ParseInt64(text);
    return value ? *value : fallback;
}

std::string Join(const std::vector<std::string>& parts, size_t from, size_t to, char delimiter)
{
    std::string joined;
    for (size_t i = from; i < to; ++i) {
        if (i > from)
            joined += delimiter;
        joined += parts[i];
    }
    return joined;
}

TFileRow UpRow()
{
    TFileRow row;
    row.Kind = TFileRowKind::Up;
    row.Caption = "..";
    row.TypeText = "Up";
    row.Path = "..";
    row.IconKey = "Up";
    return row;
}

// "D|C:|total|free|type|name": the display name is everything after the type.
std::optional<TFileRow> DriveRow(const std::vector<std::string>& fields)
{
    // The caller guarantees at least five fields, so indices 0 to 4 exist; everything from field 5
    // on is the display name.
    if (fields[0] != "D" || fields[1].empty())
        return std::nullopt;
    TFileRow row;
    row.Kind = TFileRowKind::Drive;
    row.Bytes = NumberOr(fields[2], 0);
    row.FreeBytes = NumberOr(fields[3], 0);
    // Clamped before narrowing so the value fits an int for the type name and icon key.
    const auto type = static_cast<int>(std::clamp<int64_t>(NumberOr(fields[4], 0), -1, 1000));
    row.Caption = Join(fields, 5, fields.size(), '|');
    if (row.Caption.empty())
        row.Caption = fields[1];
    row.TypeText = DriveTypeName(type);
    row.SizeText = FileSizeText(row.Bytes);
    // The date column of a drive row carries free space, matching column 3, which compares
    // FreeBytes in a drives view.
    row.DateText = FileSizeText(row.FreeBytes);
    row.Path = fields[1] + "\\";
    row.IconKey = "*" + std::to_string(type);
    return row;
}

// "F|name|yyyymmddhhnnss|attributes|size": the name is everything between
// the kind and the last three fields (a "|" in it stays).
std::optional<TFileRow> EntryRow(const std::vector<std::string>& fields, const std::string& folder, TCKindDevice kind)
{
    if (fields[0] != "F")
        return std::nullopt;
    const auto n = fields.size();
    // The last three fields are stamp, attributes and size, so "F|a|b.txt|s|32|10" gives the name
    // "a|b.txt"; with exactly five fields the name is field 1 alone.
    const auto name = Join(fields, 1, n - 3, '|');
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    const auto attributes = NumberOr(fields[n - 2], 0);
    TFileRow row;
    row.Caption = name;
    row.DateText = FileDateText(fields[n - 3]);
    // A stamp is kept only when it rendered as a date, so an ill-formed stamp sorts with the
    // undated rows.
    row.Stamp = row.DateText.empty() ? std::string() : fields[n - 3];
    row.AttrText = AttributeLetters(attributes);
    auto prefix = folder;
    // The delimiter is added only when the folder lacks it at the end, so "C:\" and "C:" both give
    // "C:\name".
    if (prefix.empty() || prefix.back() != KindDelimiter(kind))
        prefix += KindDelimiter(kind);
    row.Path = prefix + name;
    // The folder bit is tested first, so a folder's size field is ignored and it shows no size.
    if (attributes & 0x10) {
        row.Kind = TFileRowKind::Folder;
        row.TypeText = "File Folder";
        row.IconKey = "File Folder";
        return row;
    }
    row.Kind = TFileRowKind::File;
    row.Bytes = std::max<int64_t>(0, NumberOr(fields[n - 1], 0));
    const auto extension = UpperExtension(name);
    row.TypeText = extension.empty() ? "File" : extension + " File";
    row.IconKey = extension;
    row.SizeText = FileSizeText(row.Bytes);
    return row;
}

int CompareText(const std::string& a, const std::string& b)
{
    const auto n = std::min(a.size(), b.size());
    // Bytes are lowercased as ASCII and compared; when one text is a prefix of the other, the
    // shorter sorts first, so "ab" precedes "ABC".
    for (size_t i = 0; i < n; ++i) {
        const auto ca = std::tolower(static_cast<unsigned char>(a[i]));
        const auto cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareNumber(int64_t a, int64_t b) { return a == b ? 0 : (a < b ? -1 : 1); }

int Rank(TFileRowKind kind)
{
    switch (kind) {
    case TFileRowKind::Up: return 0;
    case TFileRowKind::Folder:
    case TFileRowKind::Drive: return 1;
    case TFileRowKind::File: return 2;
    }
    return 2;
}

} // namespace

TCKindDevice KindFromDevice(const std::string& device, TCKindDevice current)
{
    if (device == "MAC")
        return TCKindDevice::MAC;
    if (device == "LNX")
        return TCKindDevice::LINUX;
    if (device == "PC")
        return TCKindDevice::PC;
    // An unrecognised device name keeps the caller's current kind.
    return current;
}

char KindDelimiter(TCKindDevice kind) { return kind == TCKindDevice::PC ? '\\' : '/'; }

std::optional<std::vector<std::string>> SplitListItems(const std::string& body, bool otherSystemForm)
{
    if (body.size() > kMaxFileListBytes)
        return std::nullopt;
    if (otherSystemForm) {
        auto items = SplitAll(body, '#');
        // An empty body splits into one empty part, which is cleared so the caller sees no items.
        if (items.size() == 1 && items[0].empty())
            items.clear();
        return items;
    }
    // Lines end in CR LF; a lone LF ends one too, a last empty line is none.
    auto items = SplitAll(body, '\n');
    for (auto& item : items)
        if (!item.empty() && item.back() == '\r')
            item.pop_back();
    // For "a\r\nb\r\n" the split gives "a", "b" and "", and only the trailing empty item goes; an
    // empty body keeps its single empty item.
    if (items.size() > 1 && items.back().empty())
        items.pop_back();
    return items;
}

const char* TFileRow::KindText() const
{
    switch (Kind) {
    case TFileRowKind::File: return "file";
    case TFileRowKind::Drive: return "drv";
    default: return "dir";
    }
}

TFileListing BuildListing(const std::vector<std::string>& items, TCKindDevice kind)
{
    TFileListing listing;
    if (items.empty())
        return listing;
    listing.Folder = items[0];
    if (!listing.DrivesView())
        listing.Rows.push_back(UpRow());
    for (size_t i = 1; i < items.size(); ++i) {
        // Blank items are skipped without being counted; items with fewer than five fields, or
        // rejected by the row builders, count in SkippedItems.
        if (items[i].empty())
            continue;
        const auto fields = SplitAll(items[i], '|');
        std::optional<TFileRow> row;
        if (fields.size() >= 5)
            row = listing.DrivesView() ? DriveRow(fields) : EntryRow(fields, listing.Folder, kind);
        if (row)
            listing.Rows.push_back(std::move(*row));
        else
            ++listing.SkippedItems;
    }
    return listing;
}

std::string FileSizeText(int64_t bytes)
{
    if (bytes < 0)
        bytes = 0;
    // Up to 1 GiB the size shows in KB, rounded up: 1500 bytes gives (1500+1023)/1024 = 2 KB, and
    // exactly 1 GiB gives "1,048,576 KB". Above that it shows whole GB, rounded to nearest.
    if (bytes <= kOneGiB)
        return WithThousands((static_cast<uint64_t>(bytes) + 1023) / 1024) + " KB";
    return WithThousands((static_cast<uint64_t>(bytes) + kOneGiB / 2) / kOneGiB) + " GB";
}

std::string FileDateText(const std::string& stamp)
{
    // Only a 14-digit yyyymmddhhnnss stamp renders, as dd/mm/yyyy hh:nn with the seconds dropped.
    if (stamp.size() != 14 || !std::all_of(stamp.begin(), stamp.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    return stamp.substr(6, 2) + "/" + stamp.substr(4, 2) + "/" + stamp.substr(0, 4) + " " + stamp.substr(8, 2) + ":" +
           stamp.substr(10, 2);
}

std::string AttributeLetters(int64_t attributes)
{
    std::string letters;
    if (attributes & 0x20)
        letters += 'A';
    if (attributes & 0x01)
        letters += 'R';
    if (attributes & 0x02)
        letters += 'H';
    if (attributes & 0x04)
        letters += 'S';
    return letters;
}

std::string DriveTypeName(int code)
{
    switch (code) {
    case 1: return "not exists";
    case 2: return "Removable";
    case 3: return "Fixed";
    case 4: return "Remote";
    case 5: return "CD/DVD-ROM";
    case 6: return "RAM Disk";
    default: return "unknown";
    }
}

int CompareFiles(const TFileRow& a, const TFileRow& b, int column, bool descending, bool drivesView)
{
    // Rank decides before the column and is never reversed, so the Up row stays first and files
    // stay last in both directions.
    const auto ra = Rank(a.Kind), rb = Rank(b.Kind);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    int result = 0;
    switch (column) {
    case 0: result = drivesView ? CompareText(a.Path, b.Path) : CompareText(a.Caption, b.Caption); break;
    case 1: result = CompareText(a.TypeText, b.TypeText); break;
    case 2: result = CompareNumber(a.Bytes, b.Bytes); break;
    case 3:
        if (drivesView) {
            result = CompareNumber(a.FreeBytes, b.FreeBytes);
            break;
        }
        // Rows without a date go first either way.
        if (a.Stamp.empty() != b.Stamp.empty())
            return a.Stamp.empty() ? -1 : 1;
        if (a.Stamp.empty())
            return CompareText(a.Caption, b.Caption);
        // Stamps are equal-length digit strings, so text order is time order.
        result = a.Stamp.compare(b.Stamp);
        result = result == 0 ? 0 : (result < 0 ? -1 : 1);
        break;
    case 4: result = CompareText(a.AttrText, b.AttrText); break;
    // An unknown column calls every pair equal, so stable_sort leaves rows in arrival order.
    default: return 0;
    }
    // Equal values keep a stable order whichever way they arrived: by name.
    if (result == 0)
        return CompareText(a.Caption, b.Caption);
    return descending ? -result : result;
}

void SortRows(std::vector<TFileRow>& rows, int column, bool descending, bool drivesView)
{
    std::stable_sort(rows.begin(), rows.end(), [&](const TFileRow& a, const TFileRow& b) {
        return CompareFiles(a, b, column, descending, drivesView) < 0;
    });
}

} // namespace qrtc
