// The remote pane of the file-transfer window as plain data: the folder on
// display, its rows, their order and the column clicks, and the commands a
// double click, going up, a rename, a delete or a new folder send to the
// remote. Rows change only through listings and the remote's answers.
#pragma once

#include "session/files/QRTCFileListing.h"

#include <functional>
#include <string>
#include <vector>

namespace qrtc {

struct TRemoteBrowserLink {
    // A text command to the remote ("|GListFile|...|").
    std::function<bool(const std::string& text)> SendText;
    // A list message: items, type, the other systems' form.
    std::function<bool(const std::vector<std::string>& items, char type, bool otherSystemForm)> SendList;
};

class TRemoteBrowser {
public:
    TRemoteBrowser(TRemoteBrowserLink link, const std::string& device);

    TCKindDevice Kind() const { return m_kind; }
    char Delimiter() const { return KindDelimiter(m_kind); }
    const std::string& Directory() const { return m_directory; }
    bool DrivesView() const { return m_directory.empty(); }

    // Asks the remote for a folder ("" the drives).
    bool GetDir(const std::string& folder);
    bool OneLevelUp();
    // A double click: a folder or drive opens, ".." goes up; files nothing (false).
    bool Open(const TFileRow& row);

    // A listing begins: the folder and no rows; rows follow in batches.
    // Room for the expected rows is taken at once: growing a vector of
    // thousands of rows mid-fill moves them all in one event-loop turn.
    void BeginListing(const std::string& folder, size_t expectedRows = 0);
    void AppendRows(std::vector<TFileRow> rows);
    // The fill ended: back to name ascending.
    void EndListing();
    const std::vector<TFileRow>& Rows() const { return m_rows; }

    // A click on a column header: the sort column reverses, another one sorts ascending.
    void ClickColumn(int column);
    int SortColumn() const { return m_sortColumn; }
    bool Descending() const { return m_descending; }

    // Whether a row may be renamed (not in the drives view, not "..").
    bool CanRename(const TFileRow& row) const;
    // Sends "RFile" and asks for the folder again, so the row shows what the
    // remote did. False when the name is refused.
    bool Rename(const TFileRow& row, const std::string& newName);
    // The "R" list of the rows (files by path, folders "." + path).
    bool Delete(const std::vector<TFileRow>& rows);
    // "MkDir" of name inside the folder on display; false in the drives view.
    bool CreateNewDirectory(const std::string& name);
    // Items of the selection for a download: "path|size" files, "." + path folders.
    static std::vector<std::string> SelectedItems(const std::vector<TFileRow>& rows);

    // The remote's answers: rows go when they are in the folder on display.
    void RemoveFiles(const std::vector<std::string>& paths);
    // "DCreated": a folder row, when its parent is on display, in its place. Its index, or -1.
    int AddDirectory(const std::string& path, const std::string& stampNow);
    // A finished upload: a file row, when it landed in the folder on display.
    int AddFile(const std::string& path, int64_t size, const std::string& stamp);
    bool HasCaption(const std::string& caption) const;

private:
    std::string FolderOf(const std::string& path) const;
    void Sort();
    // Adds a row in its place of the current order; its index.
    int Insert(const TFileRow& row);

    TRemoteBrowserLink m_link;
    TCKindDevice m_kind;
    std::string m_directory;
    std::vector<TFileRow> m_rows;
    int m_sortColumn = 0;
    bool m_descending = false;
};

} // namespace qrtc
