// The transfers list of the file-transfer window (listFile): the rows of a
// TTransferList in a view, a progress bar drawn in the "Progress" column,
// the selected row on money green and the others alternately white and
// light grey. It draws; the form decides.
#pragma once

#include "session/core/QRTCTransferList.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <string>
#include <vector>

class TFilesInQueueModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The columns, in order; the first six carry data and are never shown.
    enum Column { ColSort = 0, ColId, ColStatusText, ColPercent, ColDirection, ColState,
                  ColFile, ColSize, ColOperation, ColHost, ColDestination, ColProgress, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Shows these rows; the same files in the same order only repaint.
    void SetRows(std::vector<qrtc::TTransferRow> rows);
    const qrtc::TTransferRow* RowAt(int row) const;

private:
    std::vector<qrtc::TTransferRow> m_rows;
};

// Paints every cell: row colours, texts, and the bar of the progress column.
class TFilesInQueueDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class TFilesInQueueView : public QTreeView {
    Q_OBJECT
public:
    explicit TFilesInQueueView(QWidget* parent = nullptr);
    TFilesInQueueModel* Model() const { return m_model; }
    // Shows the list's rows, keeping the selection by file.
    void ShowRows(const std::vector<qrtc::TTransferRow>& rows);
    std::vector<std::string> SelectedIds() const;
    // Where the bar of a row is drawn (view coordinates; empty when none).
    QRect BarRect(int row) const;

signals:
    void CancelRequested();

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    TFilesInQueueModel* m_model = nullptr;
};

// The bar's frame inside a progress cell.
QRect GF_ProgressBarRect(const QRect& cell);
