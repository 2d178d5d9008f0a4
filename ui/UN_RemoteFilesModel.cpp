/*
 * Presents the rows of a qrtc::TRemoteBrowser as a flat table, reading them from the browser on
 * every call. Changes to those rows go through Reset, Reorder or Append, which wrap the browser's
 * change in the model signals views need. A rename is passed to the browser and leaves the row
 * unchanged here. Icons come from the application style and are cached per IconKey.
 */
#include "ui/UN_RemoteFilesModel.h"

#include "support/UNA_LanguageFunction.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QStyle>

namespace {

QString Tr(const std::string& text)
{
    return QString::fromStdString(LF_TradStr(text));
}

} // namespace

TRemoteFilesModel::TRemoteFilesModel(qrtc::TRemoteBrowser& browser, QObject* parent)
    : QAbstractTableModel(parent), m_browser(browser)
{
}

int TRemoteFilesModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat, so no index has children.
    return parent.isValid() ? 0 : static_cast<int>(m_browser.Rows().size());
}

int TRemoteFilesModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

const qrtc::TFileRow* TRemoteFilesModel::RowAt(int row) const
{
    const auto& rows = m_browser.Rows();
    // An out-of-range row gives null, which data, flags and setData each treat as no row.
    return row >= 0 && row < static_cast<int>(rows.size()) ? &rows[static_cast<size_t>(row)] : nullptr;
}

QIcon TRemoteFilesModel::IconOf(const qrtc::TFileRow& row) const
{
    // The first icon built for a key is reused for every later row with that key.
    auto it = m_icons.find(row.IconKey);
    if (it != m_icons.end())
        return it->second;
    QStyle* style = QApplication::style();
    QIcon icon;
    if (row.Kind == qrtc::TFileRowKind::Up)
        icon = style->standardIcon(QStyle::SP_FileDialogToParent);
    else if (row.Kind == qrtc::TFileRowKind::Folder)
        icon = style->standardIcon(QStyle::SP_DirIcon);
    else if (row.Kind == qrtc::TFileRowKind::Drive)
        icon = style->standardIcon(row.IconKey == "*5" ? QStyle::SP_DriveCDIcon
                                   : row.IconKey == "*4" ? QStyle::SP_DriveNetIcon
                                   : row.IconKey == "*2" ? QStyle::SP_DriveFDIcon
                                                         : QStyle::SP_DriveHDIcon);
    else
        icon = style->standardIcon(QStyle::SP_FileIcon);
    m_icons.emplace(row.IconKey, icon);
    return icon;
}

QVariant TRemoteFilesModel::data(const QModelIndex& index, int role) const
{
    const qrtc::TFileRow* r = RowAt(index.row());
    if (!r)
        return {};
    if (role == Qt::DecorationRole && index.column() == ColName)
        return IconOf(*r);
    if (role == Qt::TextAlignmentRole && (index.column() == ColSize || index.column() == ColModified))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    switch (index.column()) {
    case ColName: return QString::fromStdString(r->Caption);
    case ColType:
        // File types are shown as given, while the type texts of folders, drives and the up row go
        // through the translation.
        return r->Kind == qrtc::TFileRowKind::File ? QString::fromStdString(r->TypeText) : Tr(r->TypeText);
    case ColSize: return QString::fromStdString(r->SizeText);
    case ColModified: return QString::fromStdString(r->DateText);
    case ColAttr: return QString::fromStdString(r->AttrText);
    default: return {};
    }
}

QVariant TRemoteFilesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // In the drives view, the size and date columns are relabelled as capacity and free space.
    const bool drives = m_browser.DrivesView();
    switch (section) {
    case ColName: return Tr("Name");
    case ColType: return Tr("Type");
    case ColSize: return Tr(drives ? "Capacity" : "Size");
    case ColModified: return Tr(drives ? "Free Space" : "Modified");
    case ColAttr: return Tr("Attr");
    default: return {};
    }
}

Qt::ItemFlags TRemoteFilesModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    const qrtc::TFileRow* r = RowAt(index.row());
    // Only the name column is editable, and only for rows the browser allows to be renamed.
    if (r && index.column() == ColName && m_browser.CanRename(*r))
        f |= Qt::ItemIsEditable;
    return f;
}

bool TRemoteFilesModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const qrtc::TFileRow* r = RowAt(index.row());
    if (!r || role != Qt::EditRole || index.column() != ColName)
        return false;
    // The row changes when the folder, asked again, comes back.
    m_browser.Rename(*r, value.toString().toStdString());
    // The model returns false even after the rename is sent, since its data stay the same until
    // the folder is read again.
    return false;
}

void TRemoteFilesModel::Reset()
{
    beginResetModel();
    endResetModel();
    // The header labels depend on DrivesView, which can differ after a reset, so views are told to
    // fetch them again.
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

void TRemoteFilesModel::Reorder(const std::function<void()>& sort)
{
    emit layoutAboutToBeChanged();
    // The sort callback must reorder the browser's rows between the two signals.
    sort();
    emit layoutChanged();
}

void TRemoteFilesModel::Append(std::vector<qrtc::TFileRow> rows)
{
    if (rows.empty())
        return;
    // New rows go after the current last: 10 rows plus 3 appended inserts rows 10 to 12.
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    m_browser.AppendRows(std::move(rows));
    endInsertRows();
}
