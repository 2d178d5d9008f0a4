// The file-transfer window: the local folders beside the remote's, the two
// buttons that download the remote selection and upload the local one, the
// transfers list with its bars and the counters. Created by the main window
// on first use, hidden (never closed) until the session ends. It draws and
// forwards: plans, rows and counters are decided in session/core.
#pragma once

#include "session/core/QRTCRemoteBrowser.h"
#include "session/core/QRTCTransferList.h"
#include "session/files/QRTCFileListFeed.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QFileSystemModel;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;
class QTreeView;
class TFilesInQueueView;
class TRemoteFilesModel;
class TViewerSession;

namespace qrtc {
class TQRTCFileTransfer;
}

class TFileTrasferForm : public QWidget {
    Q_OBJECT
public:
    TFileTrasferForm(QWidget* owner, std::shared_ptr<TViewerSession> session);
    ~TFileTrasferForm() override;

    // Shows the window (again), at the last folders.
    void ShowForm();

    // The panes, for the window's owner and tests.
    const qrtc::TRemoteBrowser& Browser() const { return *m_browser; }
    const qrtc::TTransferList& Transfers() const { return m_transfers; }
    QTreeView* RemoteView() const { return m_remoteView; }
    QTreeView* LocalView() const { return m_localView; }
    TFilesInQueueView* TransfersView() const { return m_transfersView; }
    std::string LocalFolder() const { return m_localFolder; }
    void OpenLocalFolder(const std::string& folder, bool remember = true);
    // Rows of a listing still being filled (0 when none).
    bool Filling() const { return m_fill != nullptr; }

    // The operator's commands.
    void Download();
    void Upload();
    void StopAll();
    void CancelSelected();
    void ClearFinished();
    void DeleteSelectedRemote();
    void AddRemoteFolder();
    void RefreshRemoteDir(bool force);

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void BuildControls();
    QWidget* BuildLocalPane();
    QWidget* BuildRemotePane();
    QWidget* BuildTransfersPane();
    QWidget* BuildStatusPane();
    void InstallEngineEvents();
    void InstallBrowseHooks();
    void FillHeaders();

    // Remote pane.
    void OnListing(qrtc::TReceivedListing listing);
    void FillStep(uint64_t generation);
    void ShowLoading(size_t progress, size_t total);
    void OnRemoteDoubleClick(const QModelIndex& index);
    std::vector<qrtc::TFileRow> SelectedRemoteRows() const;
    void RemotePrevious();
    void RemoteHome();

    // Local pane.
    std::vector<std::string> SelectedLocalNames() const;
    void LocalParent();
    void LocalPrevious();

    // Transfers.
    void ShowTransfers();
    void UpdateCounters();
    void Tick();
    void StopFiles(const std::vector<std::string>& ids);

    std::shared_ptr<TViewerSession> m_session;
    std::shared_ptr<qrtc::TQRTCFileTransfer> m_engine;
    std::string m_remoteId, m_remoteDevice;
    std::unique_ptr<qrtc::TRemoteBrowser> m_browser;
    qrtc::TTransferList m_transfers;
    std::unique_ptr<qrtc::TRowFill> m_fill;
    uint64_t m_fillGeneration = 0;
    std::vector<std::string> m_remoteHistory;
    std::vector<std::string> m_localHistory;
    std::string m_localFolder;
    bool m_firstShow = true;
    bool m_firstRemoteRefresh = true;

    QLineEdit* m_localPath = nullptr;
    QTreeView* m_localView = nullptr;
    QFileSystemModel* m_localModel = nullptr;
    QLineEdit* m_remotePath = nullptr;
    QTreeView* m_remoteView = nullptr;
    TRemoteFilesModel* m_remoteModel = nullptr;
    QWidget* m_loadingStrip = nullptr;
    QLabel* m_loadingLabel = nullptr;
    QLabel* m_localHeader = nullptr;
    QLabel* m_remoteHeader = nullptr;
    TFilesInQueueView* m_transfersView = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_fileToSend = nullptr;
    QLabel* m_fileToReceive = nullptr;
    QLabel* m_sendRate = nullptr;
    QLabel* m_receiveRate = nullptr;
    QTimer* m_refresh = nullptr;
};
