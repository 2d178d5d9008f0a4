// The remote pane's rows (RFileExplorer) as a Qt model over a
// TRemoteBrowser: captions, texts and icons of the rows, the column
// captions of the drives and folder views, and the name edit (F2).
#pragma once

#include "session/core/QRTCRemoteBrowser.h"

#include <QAbstractTableModel>
#include <QIcon>

#include <functional>
#include <map>
#include <string>

class TRemoteFilesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColName = 0, ColType, ColSize, ColModified, ColAttr, ColumnCount };

    TRemoteFilesModel(qrtc::TRemoteBrowser& browser, QObject* parent);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // The browser's rows changed as a whole (listing begun, answers, sorting).
    void Reset();
    // The rows change order inside sort (a column click, the fill's end).
    void Reorder(const std::function<void()>& sort);
    // A batch of a listing's rows.
    void Append(std::vector<qrtc::TFileRow> rows);
    const qrtc::TFileRow* RowAt(int row) const;

private:
    QIcon IconOf(const qrtc::TFileRow& row) const;

    qrtc::TRemoteBrowser& m_browser;
    mutable std::map<std::string, QIcon> m_icons;
};
