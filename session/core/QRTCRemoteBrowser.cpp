/*
 * Keeps the remote folder being shown and its rows, and turns browsing actions into text commands
 * sent through the link's hooks. A listing arrives as BeginListing, then AppendRows, then
 * EndListing. AddDirectory, AddFile and RemoveFiles change only rows of the shown folder. The
 * device kind is fixed at construction, with PC as the fallback, and is passed to the path
 * helpers.
 */
#include "session/core/QRTCRemoteBrowser.h"

#include "session/files/QRTCFileBrowsePaths.h"

#include <algorithm>

namespace qrtc {

TRemoteBrowser::TRemoteBrowser(TRemoteBrowserLink link, const std::string& device)
    : m_link(std::move(link)), m_kind(KindFromDevice(device, TCKindDevice::PC))
{
}

bool TRemoteBrowser::GetDir(const std::string& folder)
{
    // False when there is no SendText hook or it reports failure. The shown folder changes only
    // when the listing comes back through BeginListing.
    return m_link.SendText && m_link.SendText("|GListFile|" + folder + "|");
}

bool TRemoteBrowser::OneLevelUp()
{
    // With no folder shown, going up asks for the empty folder.
    if (m_directory.empty())
        return GetDir({});
    return GetDir(qrtc::OneLevelUp(m_directory, m_kind));
}

bool TRemoteBrowser::Open(const TFileRow& row)
{
    if (row.Kind == TFileRowKind::Up)
        return OneLevelUp();
    if (row.Kind == TFileRowKind::File)
        return false;
    // Any row that is neither up nor a file is asked for with its path ending in the delimiter.
    std::string path = row.Path;
    if (path.empty() || path.back() != Delimiter())
        path += Delimiter();
    return GetDir(path);
}

void TRemoteBrowser::BeginListing(const std::string& folder, size_t expectedRows)
{
    m_directory = folder;
    m_rows.clear();
    m_rows.reserve(expectedRows);
}

void TRemoteBrowser::AppendRows(std::vector<TFileRow> rows)
{
    m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

void TRemoteBrowser::EndListing()
{
    // Each new listing resets to column 0 ascending, and the rows are sorted only when they are
    // not already in that order.
    m_sortColumn = 0;
    m_descending = false;
    // Listings arrive sorted by name: a check is cheaper than a second sort.
    const bool drives = DrivesView();
    if (!std::is_sorted(m_rows.begin(), m_rows.end(), [drives](const TFileRow& a, const TFileRow& b) {
            return CompareFiles(a, b, 0, false, drives) < 0;
        }))
        Sort();
}

void TRemoteBrowser::ClickColumn(int column)
{
    if (column == m_sortColumn) {
        m_descending = !m_descending;
    } else {
        m_sortColumn = column;
        m_descending = false;
    }
    Sort();
}

int TRemoteBrowser::Insert(const TFileRow& row)
{
    m_rows.push_back(row);
    Sort();
    // Returns the index where the inserted row lands after sorting, found by its path.
    const auto it = std::find_if(m_rows.begin(), m_rows.end(), [&](const TFileRow& r) { return r.Path == row.Path; });
    return static_cast<int>(it - m_rows.begin());
}

void TRemoteBrowser::Sort()
{
    SortRows(m_rows, m_sortColumn, m_descending, DrivesView());
}

bool TRemoteBrowser::CanRename(const TFileRow& row) const
{
    return !DrivesView() && (row.Kind == TFileRowKind::File || row.Kind == TFileRowKind::Folder);
}

bool TRemoteBrowser::Rename(const TFileRow& row, const std::string& newName)
{
    // Unchanged names, and rows that are not files or folders, send nothing. After a rename is
    // sent, the shown folder is asked for again; true means only that the command went out.
    if (!CanRename(row) || newName == row.Caption)
        return false;
    const auto renamed = RenamedPath(row.Path, newName, m_kind);
    if (!renamed || !m_link.SendText)
        return false;
    if (!m_link.SendText("|RFile|" + row.Path + "|" + *renamed + "|"))
        return false;
    // The remote may refuse: the folder asked again shows what it did.
    GetDir(m_directory);
    return true;
}

bool TRemoteBrowser::Delete(const std::vector<TFileRow>& rows)
{
    // Folders get a leading "." mark. The up row and any other kind are left out, and nothing is
    // sent when no item remains.
    std::vector<std::string> items;
    for (const auto& r : rows)
        if (r.Kind == TFileRowKind::File)
            items.push_back(r.Path);
        else if (r.Kind == TFileRowKind::Folder)
            items.push_back("." + r.Path);
    if (items.empty() || !m_link.SendList)
        return false;
    return m_link.SendList(items, 'R', m_kind != TCKindDevice::PC);
}

bool TRemoteBrowser::CreateNewDirectory(const std::string& name)
{
    if (DrivesView() || !m_link.SendText)
        return false;
    std::string path = m_directory;
    if (path.back() != Delimiter())
        path += Delimiter();
    return m_link.SendText("|MkDir|" + path + name + "|");
}

std::vector<std::string> TRemoteBrowser::SelectedItems(const std::vector<TFileRow>& rows)
{
    std::vector<std::string> items;
    // Example: a file "/a/b" of 10 bytes gives "/a/b|10", and a folder "/a/c" gives "./a/c".
    for (const auto& r : rows)
        if (r.Kind == TFileRowKind::File)
            items.push_back(r.Path + "|" + std::to_string(r.Bytes));
        else if (r.Kind == TFileRowKind::Folder)
            items.push_back("." + r.Path);
    return items;
}

std::string TRemoteBrowser::FolderOf(const std::string& path) const
{
    // The delimiter is kept: "/a/b" gives "/a/", and a path without one gives an empty string.
    const auto at = path.rfind(Delimiter());
    return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

void TRemoteBrowser::RemoveFiles(const std::vector<std::string>& paths)
{
    std::string shown = m_directory;
    if (!shown.empty() && shown.back() != Delimiter())
        shown += Delimiter();
    for (std::string path : paths) {
        // A leading "." is taken as a folder mark only when a "/" or a drive colon follows, so
        // ".C:\x" becomes "C:\x" while a name starting with "." stays whole.
        if (!path.empty() && path[0] == '.' && path.size() > 1 && (path[1] == '/' || path.find(':') == 2))
            path.erase(0, 1);
        // Only paths directly inside the shown folder remove a row. The search runs from the end,
        // and each path removes at most one row.
        if (path.empty() || FolderOf(path) != shown)
            continue;
        const auto it = std::find_if(m_rows.rbegin(), m_rows.rend(), [&](const TFileRow& r) {
            return r.Kind != TFileRowKind::Up && r.Path == path;
        });
        if (it != m_rows.rend())
            m_rows.erase(std::next(it).base());
    }
}

bool TRemoteBrowser::HasCaption(const std::string& caption) const
{
    return std::any_of(m_rows.begin(), m_rows.end(), [&](const TFileRow& r) { return r.Caption == caption; });
}

namespace {

// A row as a listing of the folder would give it.
std::optional<TFileRow> RowOf(const std::string& folder, const std::string& item, TCKindDevice kind)
{
    // Builds a one-item listing so the new row is parsed exactly like a received one. If the last
    // row is the up row, the item produced none.
    const TFileListing l = BuildListing({folder, item}, kind);
    if (l.Rows.empty() || l.Rows.back().Kind == TFileRowKind::Up)
        return std::nullopt;
    return l.Rows.back();
}

} // namespace

int TRemoteBrowser::AddDirectory(const std::string& path, const std::string& stampNow)
{
    std::string trimmed = path;
    // Trailing delimiters are dropped but at least one character is kept: "/a/b//" becomes "/a/b".
    while (trimmed.size() > 1 && trimmed.back() == Delimiter())
        trimmed.pop_back();
    const std::string parent = FolderOf(trimmed);
    const std::string name = trimmed.substr(parent.size());
    std::string shown = m_directory;
    if (!shown.empty() && shown.back() != Delimiter())
        shown += Delimiter();
    // Returns -1 in the drives view, outside the shown folder, for an empty name, or when a row
    // with that caption exists; otherwise it returns the new row's index.
    if (DrivesView() || parent != shown || name.empty() || HasCaption(name))
        return -1;
    const auto row = RowOf(m_directory, "F|" + name + "|" + stampNow + "|16|0", m_kind);
    if (!row)
        return -1;
    return Insert(*row);
}

int TRemoteBrowser::AddFile(const std::string& path, int64_t size, const std::string& stamp)
{
    const std::string parent = FolderOf(path);
    const std::string name = path.substr(parent.size());
    std::string shown = m_directory;
    if (!shown.empty() && shown.back() != Delimiter())
        shown += Delimiter();
    if (DrivesView() || parent != shown || name.empty() || HasCaption(name))
        return -1;
    // A file goes through the same item form as a folder, with its size in the last field.
    const auto row = RowOf(m_directory, "F|" + name + "|" + stamp + "|32|" + std::to_string(size), m_kind);
    if (!row)
        return -1;
    return Insert(*row);
}

} // namespace qrtc
