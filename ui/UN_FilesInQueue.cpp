/*
 * Shows the file-transfer queue as a table. A flat model holds qrtc::TTransferRow values, a
 * delegate draws striped rows and a rounded progress bar, and a tree view hides the bookkeeping
 * columns. ShowRows hands new rows to the model, which resets only when the list of IDs changes
 * and otherwise just signals changed data. After a reset, the view reselects the rows whose IDs
 * were selected before. The Delete key only emits CancelRequested and removes nothing itself.
 */
#include "ui/UN_FilesInQueue.h"

#include "support/UNA_LanguageFunction.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

// Captions, operations and status words go through LF_TradStr; IDs, file names, sizes, hosts and
// destinations are shown untranslated.
QString Tr(const std::string& text)
{
    return QString::fromStdString(LF_TradStr(text));
}

// kMoneyGreen is the selected-row background and kOddRow stripes odd rows, while even rows stay
// white.
const QColor kBarColour(132, 193, 255);
const QColor kMoneyGreen(192, 220, 192);
const QColor kOddRow(246, 246, 246);

// " Completed" shows translated; " 37%" as it is.
QString StatusShown(const std::string& text)
{
    // Leading spaces are stripped before translation and replaced by exactly one; an empty or
    // all-space text gives an empty string.
    const auto start = text.find_first_not_of(' ');
    if (start == std::string::npos)
        return {};
    return " " + Tr(text.substr(start));
}

} // namespace

int TFilesInQueueModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TFilesInQueueModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

const qrtc::TTransferRow* TFilesInQueueModel::RowAt(int row) const
{
    // Out-of-range rows, including -1 from an invalid index, give null, which data() and the
    // delegate treat as nothing to show.
    return row >= 0 && row < static_cast<int>(m_rows.size()) ? &m_rows[static_cast<size_t>(row)] : nullptr;
}

QVariant TFilesInQueueModel::data(const QModelIndex& index, int role) const
{
    const qrtc::TTransferRow* r = RowAt(index.row());
    // Tooltips show the same text as the cell.
    if (!r || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    switch (index.column()) {
    case ColSort: return QString::fromStdString(r->SortKey);
    case ColId: return QString::fromStdString(r->Id);
    case ColStatusText: return StatusShown(r->StatusText);
    case ColPercent: return r->Percent;
    case ColDirection: return QString(QChar(r->Direction));
    case ColState: return QString(QChar(r->State));
    case ColFile: return QString::fromStdString(r->FileName);
    case ColSize: return QString::fromStdString(r->SizeText);
    case ColOperation: return Tr(r->Operation);
    case ColHost: return QString::fromStdString(r->HostText);
    case ColDestination: return QString::fromStdString(r->Destination);
    case ColProgress:
        // Example: Operation "Copy" at Percent 37 shows "Copy 37 %" with the operation translated;
        // rows without a bar show the status text instead.
        if (r->ShowsBar())
            return QString::asprintf("%s %.0f %%", Tr(r->Operation).toUtf8().constData(), double(r->Percent));
        return StatusShown(r->StatusText);
    default: return {};
    }
}

QVariant TFilesInQueueModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char* const kCaptions[] = {"S",    "ID",   "Vprogress", "IProgress",   "CodOp",      "status",
                                            "File", "Size", "Operation", "Host",        "Destination", "Progress"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return {};
    return Tr(kCaptions[section]);
}

void TFilesInQueueModel::SetRows(std::vector<qrtc::TTransferRow> rows)
{
    // Rows count as the same files when the sizes match and the IDs match position by position, so
    // a reordering counts as a change.
    const bool sameFiles = rows.size() == m_rows.size() &&
                           std::equal(rows.begin(), rows.end(), m_rows.begin(),
                                      [](const auto& a, const auto& b) { return a.Id == b.Id; });
    if (!sameFiles) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    m_rows = std::move(rows);
    // With unchanged IDs only the cell data is refreshed, which keeps the selection and scroll
    // position; an empty list needs no signal.
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

QRect GF_ProgressBarRect(const QRect& cell)
{
    // Shared by the delegate's painting and by BarRect, so hit tests match the drawn bar. For
    // example, a 100x20 cell gives a 94x14 bar.
    return cell.adjusted(3, 3, -3, -3);
}

void TFilesInQueueDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    const auto* model = qobject_cast<const TFilesInQueueModel*>(index.model());
    const qrtc::TTransferRow* row = model ? model->RowAt(index.row()) : nullptr;
    if (!row)
        return;
    painter->save();
    const bool selected = option.state & QStyle::State_Selected;
    const QColor background = selected ? kMoneyGreen : (index.row() % 2 ? kOddRow : QColor(Qt::white));
    painter->fillRect(option.rect, background);
    painter->setPen(selected ? QColor(Qt::white) : QColor(Qt::black));
    const QString text = index.data().toString();
    if (index.column() == TFilesInQueueModel::ColProgress && row->ShowsBar()) {
        const QRect frame = GF_ProgressBarRect(option.rect);
        painter->setRenderHint(QPainter::Antialiasing, true);
        QPainterPath outline;
        outline.addRoundedRect(QRectF(frame).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        painter->setPen(QColor(160, 160, 160));
        painter->setBrush(Qt::white);
        painter->drawPath(outline);
        // The filled part, clipped to the rounded frame; square at its right end.
        QRect fill = frame.adjusted(1, 1, -1, -1);
        // Integer math: a 94-pixel frame gives a 92-pixel inner area, and at 37 % the fill is
        // 92*37/100 = 34 pixels wide.
        fill.setWidth(fill.width() * row->Percent / 100);
        painter->setClipPath(outline);
        painter->fillRect(fill, kBarColour);
        painter->setClipping(false);
        painter->setPen(Qt::black);
        painter->drawText(frame, Qt::AlignCenter, text);
    } else {
        const Qt::Alignment align =
            index.column() == TFilesInQueueModel::ColSize ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter;
        painter->drawText(option.rect.adjusted(4, 0, -4, 0), int(align),
                          option.fontMetrics.elidedText(text, Qt::ElideRight, option.rect.width() - 8));
    }
    painter->restore();
}

TFilesInQueueView::TFilesInQueueView(QWidget* parent) : QTreeView(parent)
{
    setObjectName("listFile");
    m_model = new TFilesInQueueModel(this);
    setModel(m_model);
    setItemDelegate(new TFilesInQueueDelegate(this));
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Columns before ColFile hold sort keys, IDs and raw codes and stay hidden. The six columns
    // from ColFile onward take the six fixed widths below.
    for (int c = 0; c < TFilesInQueueModel::ColFile; ++c)
        setColumnHidden(c, true);
    const int widths[] = {271, 108, 108, 108, 271, 219};
    for (int c = TFilesInQueueModel::ColFile; c < TFilesInQueueModel::ColumnCount; ++c)
        setColumnWidth(c, widths[c - TFilesInQueueModel::ColFile]);
    header()->setStretchLastSection(false);
}

void TFilesInQueueView::ShowRows(const std::vector<qrtc::TTransferRow>& rows)
{
    // Selection is captured by ID before the update, because a model reset clears it.
    const std::vector<std::string> selected = SelectedIds();
    // This uses the same ID comparison as SetRows, so reselection runs exactly when the model
    // resets.
    bool reset = rows.size() != static_cast<size_t>(m_model->rowCount());
    for (size_t i = 0; !reset && i < rows.size(); ++i)
        reset = m_model->RowAt(static_cast<int>(i))->Id != rows[i].Id;
    m_model->SetRows(rows);
    if (!reset)
        return;
    for (int i = 0; i < m_model->rowCount(); ++i)
        if (std::find(selected.begin(), selected.end(), m_model->RowAt(i)->Id) != selected.end())
            selectionModel()->select(m_model->index(i, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

std::vector<std::string> TFilesInQueueView::SelectedIds() const
{
    std::vector<std::string> out;
    if (!selectionModel())
        return out;
    for (const QModelIndex& i : selectionModel()->selectedRows())
        if (const auto* r = m_model->RowAt(i.row()))
            out.push_back(r->Id);
    return out;
}

QRect TFilesInQueueView::BarRect(int row) const
{
    const auto* r = m_model->RowAt(row);
    if (!r || !r->ShowsBar())
        return {};
    // Empty for rows without a bar, so callers can test isEmpty() before hit-testing.
    return GF_ProgressBarRect(visualRect(m_model->index(row, TFilesInQueueModel::ColProgress)));
}

void TFilesInQueueView::keyPressEvent(QKeyEvent* e)
{
    // Delete is consumed and only signals; cancelling the selected transfers is left to whatever
    // is connected to CancelRequested.
    if (e->key() == Qt::Key_Delete) {
        emit CancelRequested();
        return;
    }
    QTreeView::keyPressEvent(e);
}
