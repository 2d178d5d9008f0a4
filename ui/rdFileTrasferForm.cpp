/*
 * Provides the window for moving files between this computer and the remote host: a local pane on
 * a QFileSystemModel, a remote pane on a TRemoteBrowser and TRemoteFilesModel, a transfer list and
 * a status row. Remote listings arrive through browse hooks installed on the session, and each
 * listing is fed into the model in batches on later event-loop turns. A generation counter drops
 * the batches of a superseded listing. Transfer events arrive through callbacks set on the
 * session's engine and update m_transfers, while a repeating timer redraws the list and counters.
 * Closing only hides the form unless the session is closing, and the destructor clears the
 * callbacks and hooks it installed.
 */
#include "ui/rdFileTrasferForm.h"

#include "app/UN_Formats.h"
#include "app/UN_GlobalFunctions.h"
#include "app/UN_GlobalVars.h"
#include "session/core/QRTCTransferDecisions.h"
#include "session/core/QRTCViewerSession.h"
#include "session/display/QRTCWinViewer.h"
#include "session/files/QRTCFileTransfer.h"
#include "support/UNA_LanguageFunction.h"
#include "ui/AMessageUnit.h"
#include "ui/UN_FilesInQueue.h"
#include "ui/UN_FormLanguage.h"
#include "ui/UN_RemoteFilesModel.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace {

// Log prefix; each use appends a handler name and a closing bracket.
const std::string kTag = "[TFileTrasferForm.";
// Rows of a listing added per event-loop turn.
constexpr size_t kFillBatch = 1000;

QString Tr(const std::string& text)
{
    return QString::fromStdString(LF_TradStr(text));
}

std::string TrS(const std::string& text)
{
    return LF_TradStr(text);
}

// Buttons take no keyboard focus, so clicking them leaves focus in the views, where for example
// the Delete key on the remote view still works.
QPushButton* Button(QWidget* parent, const char* name, const char* caption)
{
    auto* b = new QPushButton(Tr(caption), parent);
    b->setObjectName(name);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

QLabel* Label(QWidget* parent, const char* name, const QString& text = {})
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

// True only when stat succeeds and reports a directory. stat follows symbolic links, so a link to
// a folder counts as a folder.
bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Local time as fourteen digits, year through seconds with no separators. It is used as the
// modified time of entries added to the remote view locally.
std::string NowStamp()
{
    return QDateTime::currentDateTime().toString("yyyyMMddHHmmss").toStdString();
}

} // namespace

// The engine, remote id, device type and browser are set up before BuildControls, because the
// remote model is built over m_browser. The remote id falls back to GV_IdHost when the viewer
// reports none. Delete-on-close is off, so closing keeps the object alive for ShowFileTransfer to
// reuse. The refresh timer runs for the form's whole life.
TFileTrasferForm::TFileTrasferForm(QWidget* owner, std::shared_ptr<TViewerSession> session)
    : QWidget(owner, Qt::Window), m_session(std::move(session))
{
    setObjectName("FileTrasferForm");
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_engine = m_session->FileTransfer();
    const auto viewer = m_session->ViewerComponent();
    m_remoteId = viewer->IdRemoteHost().empty() ? GV_IdHost : viewer->IdRemoteHost();
    m_remoteDevice = m_session->RemoteDeviceType();
    m_browser = std::make_unique<qrtc::TRemoteBrowser>(m_session->RemoteBrowserLink(), m_remoteDevice);
    BuildControls();
    InstallEngineEvents();
    InstallBrowseHooks();
    FillHeaders();
    LF_LoadFormLanguage(this);
    m_refresh = new QTimer(this);
    m_refresh->setInterval(static_cast<int>(qrtc::kTransferRefreshPeriod.count()));
    connect(m_refresh, &QTimer::timeout, this, [this] { Tick(); });
    m_refresh->start();
    UpdateCounters();
}

TFileTrasferForm::~TFileTrasferForm()
{
    // The engine callbacks and the session hooks are cleared, so neither calls into this form
    // after it is gone. The QPointer checks inside the lambdas only cover calls that were already
    // under way.
    if (m_engine) {
        m_engine->OnAddFileToList = nullptr;
        m_engine->OnSendBytes = nullptr;
        m_engine->OnReceiveBytes = nullptr;
        m_engine->OnFileComplete = nullptr;
    }
    m_session->SetFileBrowseHooks({});
}

// ---- building ----

void TFileTrasferForm::BuildControls()
{
    // The form is a title row, then a vertical splitter with the panes above the transfer list at
    // a 3:2 stretch, then the status row.
    setWindowTitle(Tr("Transfer Files"));
    resize(1200, 760);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(6, 6, 6, 6);
    auto* title = new QHBoxLayout;
    title->addWidget(Label(this, "scLabel_TitleFileTrasfer", Tr("Transfer Files")), 1);
    QPushButton* close = Button(this, "CloseButton_FT", "Close");
    connect(close, &QPushButton::clicked, this, [this] { this->close(); });
    title->addWidget(close);
    root->addLayout(title);

    auto* split = new QSplitter(Qt::Vertical, this);
    auto* panes = new QWidget(split);
    auto* row = new QHBoxLayout(panes);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(BuildLocalPane(), 1);
    auto* middle = new QWidget(panes);
    middle->setObjectName("scGPPanel2");
    auto* mid = new QVBoxLayout(middle);
    mid->addStretch();
    QPushButton* download = Button(middle, "scGPCharGlyphButton_ReceiveFiles", "Download");
    QPushButton* upload = Button(middle, "scGPCharGlyphButton_SendFiles", "Upload");
    connect(download, &QPushButton::clicked, this, [this] { Download(); });
    connect(upload, &QPushButton::clicked, this, [this] { Upload(); });
    mid->addWidget(download);
    mid->addWidget(upload);
    mid->addStretch();
    row->addWidget(middle);
    row->addWidget(BuildRemotePane(), 1);
    split->addWidget(panes);
    split->addWidget(BuildTransfersPane());
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    root->addWidget(split, 1);
    root->addWidget(BuildStatusPane());
}

QWidget* TFileTrasferForm::BuildLocalPane()
{
    auto* pane = new QWidget(this);
    pane->setObjectName("Pan_Local");
    auto* v = new QVBoxLayout(pane);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(Label(pane, "scGPLabel_local", Tr("Local")));
    m_localHeader = Label(pane, "scGPLabel_TextLocal");
    v->addWidget(m_localHeader);
    auto* bar = new QHBoxLayout;
    m_localPath = new QLineEdit(pane);
    m_localPath->setObjectName("nav_localPath");
    // Enter opens the typed folder. OpenLocalFolder ignores anything that is not an existing
    // folder, and the field then keeps the typed text.
    connect(m_localPath, &QLineEdit::returnPressed, this,
            [this] { OpenLocalFolder(m_localPath->text().toStdString()); });
    bar->addWidget(m_localPath, 1);
    QPushButton* parent = Button(pane, "scGPCharGlyphButton_ParentFolder", "Parent");
    QPushButton* previous = Button(pane, "scGPCharGlyphButton_PreviousFolder", "Previous");
    QPushButton* refresh = Button(pane, "scGPCharGlyphButton_Refresh", "Refresh");
    QPushButton* home = Button(pane, "scGPCharGlyphButton_LocalFileBrowser", "Home");
    connect(parent, &QPushButton::clicked, this, [this] { LocalParent(); });
    connect(previous, &QPushButton::clicked, this, [this] { LocalPrevious(); });
    // Refresh reopens the current folder with remember false, so it adds no history entry.
    connect(refresh, &QPushButton::clicked, this, [this] { OpenLocalFolder(m_localFolder, false); });
    connect(home, &QPushButton::clicked, this, [this] { OpenLocalFolder(QDir::homePath().toStdString()); });
    for (QPushButton* b : {parent, previous, refresh, home})
        bar->addWidget(b);
    v->addLayout(bar);

    // The model watches from the filesystem root, so any folder can be shown by changing the
    // view's root index. Hidden and system entries are listed, but "." and ".." are not.
    m_localModel = new QFileSystemModel(this);
    m_localModel->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    m_localModel->setRootPath("/");
    m_localView = new QTreeView(pane);
    m_localView->setObjectName("Browser_Local");
    m_localView->setModel(m_localModel);
    m_localView->setRootIsDecorated(false);
    m_localView->setItemsExpandable(false);
    m_localView->setSortingEnabled(true);
    m_localView->sortByColumn(0, Qt::AscendingOrder);
    m_localView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_localView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_localView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_localView->setColumnWidth(0, 240);
    // Only directories open on double-click; a double-click on a file does nothing.
    connect(m_localView, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) {
        if (m_localModel->isDir(i))
            OpenLocalFolder(m_localModel->filePath(i).toStdString());
    });
    v->addWidget(m_localView, 1);
    return pane;
}

QWidget* TFileTrasferForm::BuildRemotePane()
{
    auto* pane = new QWidget(this);
    pane->setObjectName("Pan_RemoteControls");
    auto* v = new QVBoxLayout(pane);
    v->setContentsMargins(0, 0, 0, 0);
    auto* info = new QWidget(pane);
    info->setObjectName("scGPPanel_InfoRemotePC");
    auto* infoLayout = new QVBoxLayout(info);
    infoLayout->setContentsMargins(0, 0, 0, 0);
    infoLayout->addWidget(Label(info, "scGPLabel_Remote", Tr("Remote")));
    m_remoteHeader = Label(info, "scGPPanel_InfoRemoteText");
    infoLayout->addWidget(m_remoteHeader);
    v->addWidget(info);
    auto* bar = new QHBoxLayout;
    m_remotePath = new QLineEdit(pane);
    m_remotePath->setObjectName("ED_Path");
    // Enter requests the typed path. When the listing arrives, OnListing overwrites the field with
    // the folder the listing reports.
    connect(m_remotePath, &QLineEdit::returnPressed, this, [this] { RefreshRemoteDir(true); });
    bar->addWidget(m_remotePath, 1);
    QPushButton* parent = Button(pane, "scGPCharGlyphButton1", "Parent");
    QPushButton* previous = Button(pane, "scGPCharGlyphButton2", "Previous");
    QPushButton* refresh = Button(pane, "scGPCharGlyphButton3", "Refresh");
    QPushButton* home = Button(pane, "scGPCharGlyphButton_HomeFrFileRemote", "Home");
    // Parent does nothing while the path field is empty.
    connect(parent, &QPushButton::clicked, this, [this] {
        if (!m_remotePath->text().isEmpty())
            m_browser->OneLevelUp();
    });
    connect(previous, &QPushButton::clicked, this, [this] { RemotePrevious(); });
    connect(refresh, &QPushButton::clicked, this, [this] { RefreshRemoteDir(true); });
    connect(home, &QPushButton::clicked, this, [this] { RemoteHome(); });
    for (QPushButton* b : {parent, previous, refresh, home})
        bar->addWidget(b);
    v->addLayout(bar);

    // The model reads from m_browser, so the browser must exist before this pane is built.
    m_remoteModel = new TRemoteFilesModel(*m_browser, this);
    m_remoteView = new QTreeView(pane);
    m_remoteView->setObjectName("RFileExplorer");
    m_remoteView->setModel(m_remoteModel);
    m_remoteView->setRootIsDecorated(false);
    m_remoteView->setUniformRowHeights(true);
    m_remoteView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_remoteView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_remoteView->setEditTriggers(QAbstractItemView::EditKeyPressed);
    m_remoteView->setColumnWidth(TRemoteFilesModel::ColName, 220);
    m_remoteView->setColumnWidth(TRemoteFilesModel::ColType, 120);
    m_remoteView->setColumnWidth(TRemoteFilesModel::ColSize, 120);
    m_remoteView->setColumnWidth(TRemoteFilesModel::ColModified, 170);
    m_remoteView->setColumnHidden(TRemoteFilesModel::ColAttr, true);
    m_remoteView->header()->setSectionsClickable(true);
    m_remoteView->header()->setSortIndicatorShown(true);
    // The browser decides the new order for the clicked column. The change runs inside the model's
    // Reorder, and the header indicator then follows the browser's Descending flag.
    connect(m_remoteView->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        m_remoteModel->Reorder([&] { m_browser->ClickColumn(column); });
        m_remoteView->header()->setSortIndicator(column, m_browser->Descending() ? Qt::DescendingOrder
                                                                                  : Qt::AscendingOrder);
    });
    connect(m_remoteView, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) { OnRemoteDoubleClick(i); });
    // The filter catches the Delete key; see eventFilter.
    m_remoteView->installEventFilter(this);
    auto* popup = new QMenu(m_remoteView);
    popup->setObjectName("PopBrows");
    QAction* receive = popup->addAction(Tr("Receive"));
    receive->setObjectName("Receive1");
    QAction* addFolder = popup->addAction(Tr("Add Folder"));
    addFolder->setObjectName("AddFolder1");
    QAction* remove = popup->addAction(Tr("Delete"));
    remove->setObjectName("Delete1");
    connect(receive, &QAction::triggered, this, [this] { Download(); });
    connect(addFolder, &QAction::triggered, this, [this] { AddRemoteFolder(); });
    connect(remove, &QAction::triggered, this, [this] { DeleteSelectedRemote(); });
    // A custom menu policy lets the popup open at the click point, mapped from the viewport to
    // global coordinates.
    m_remoteView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_remoteView, &QWidget::customContextMenuRequested, this,
            [this, popup](const QPoint& at) { popup->popup(m_remoteView->viewport()->mapToGlobal(at)); });
    v->addWidget(m_remoteView, 1);

    // Hidden until ShowLoading reports a fill that is not yet complete.
    m_loadingStrip = new QWidget(pane);
    m_loadingStrip->setObjectName("scGPPanel_LoadingInfo");
    auto* strip = new QHBoxLayout(m_loadingStrip);
    strip->setContentsMargins(6, 0, 6, 0);
    m_loadingLabel = Label(m_loadingStrip, "LAB_LoadingInfo");
    strip->addWidget(m_loadingLabel);
    m_loadingStrip->setFixedHeight(32);
    m_loadingStrip->hide();
    v->addWidget(m_loadingStrip);
    return pane;
}

QWidget* TFileTrasferForm::BuildTransfersPane()
{
    auto* pane = new QWidget(this);
    pane->setObjectName("Pan_FilesInTrans");
    auto* v = new QVBoxLayout(pane);
    v->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    QPushButton* stop = Button(pane, "scGPCharGlyphButton_Annulla", "Stop transfer");
    QPushButton* clear = Button(pane, "scGPCharGlyphButton_ClearFinished", "Clear list");
    connect(stop, &QPushButton::clicked, this, [this] { StopAll(); });
    connect(clear, &QPushButton::clicked, this, [this] { ClearFinished(); });
    bar->addWidget(stop);
    bar->addWidget(clear);
    bar->addStretch();
    v->addLayout(bar);
    m_transfersView = new TFilesInQueueView(pane);
    // The view's cancel request and the popup's Cancel action both go to CancelSelected.
    connect(m_transfersView, &TFilesInQueueView::CancelRequested, this, [this] { CancelSelected(); });
    auto* popup = new QMenu(m_transfersView);
    popup->setObjectName("PopLsFileInTransfer");
    QAction* cancel = popup->addAction(Tr("Cancel"));
    cancel->setObjectName("Cancel1");
    connect(cancel, &QAction::triggered, this, [this] { CancelSelected(); });
    m_transfersView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_transfersView, &QWidget::customContextMenuRequested, this, [this, popup](const QPoint& at) {
        popup->popup(m_transfersView->viewport()->mapToGlobal(at));
    });
    v->addWidget(m_transfersView, 1);
    return pane;
}

QWidget* TFileTrasferForm::BuildStatusPane()
{
    auto* pane = new QWidget(this);
    pane->setObjectName("Pan_status");
    auto* h = new QHBoxLayout(pane);
    h->setContentsMargins(0, 0, 0, 0);
    m_status = Label(pane, "LAb_Status");
    h->addWidget(m_status, 1);
    // Adds a translated caption label and an empty value label, and returns the value label so
    // UpdateCounters can write into it.
    auto pair = [&](const char* titleName, const char* title, const char* name) {
        h->addWidget(Label(pane, titleName, Tr(title)));
        QLabel* l = Label(pane, name);
        h->addWidget(l);
        return l;
    };
    m_fileToSend = pair("Lab_FileToSendTitle", "Files sent", "Lab_FileToSend");
    m_sendRate = pair("Lab_SendDataRateTitle", "Send rate", "Lab_SendDataRate");
    m_fileToReceive = pair("Lab_FileToReceiveTitle", "Files received", "Lab_FileToReceive");
    m_receiveRate = pair("Lab_RecDataRateTitle", "Receive rate", "Lab_RecDataRate");
    return pane;
}

void TFileTrasferForm::FillHeaders()
{
    // The local header comes from global values and the remote header from the viewer's HostPC
    // fields, each joined with two spaces.
    m_localHeader->setText(QString::fromStdString(GV_ComputerName + "  " + GF_FormatID(GV_MyID) + "  " +
                                                  GV_OrganizationName + "  " + GV_Ip));
    const THostPC& pc = m_session->ViewerComponent()->HostPC();
    m_remoteHeader->setText(QString::fromStdString(GF_FormatID(m_remoteId) + "  " + pc.pcdescription + "  " +
                                                   pc.organization_name + "  " + pc.os_version_full + "  " +
                                                   pc.ipaddress_lan + "  " + pc.ipaddress_public));
}

// ---- engine and session events ----

void TFileTrasferForm::InstallEngineEvents()
{
    // Without an engine, no transfer callbacks are installed.
    if (!m_engine)
        return;
    // The engine may call back after this form is destroyed. The QPointer is null then, and each
    // callback returns without touching the form.
    QPointer<TFileTrasferForm> self(this);
    m_engine->OnAddFileToList = [self](const std::string& id, const std::string& host, int64_t size,
                                       const std::string& name, const std::string& dest, qrtc::TTRansferType type) {
        if (!self)
            return;
        GF_Log(kTag + "FTOnAddFileToList] ADD " + id, false);
        self->m_transfers.AddFile(id, host, size, name, dest, type);
        self->ShowTransfers();
    };
    m_engine->OnSendBytes = [self](const std::string& id, int64_t bytes, int64_t size, int64_t done) {
        // Progress returns false for an id it does not know, and only that case is logged, as an
        // error.
        if (self && !self->m_transfers.Progress(id, bytes, size, done, true))
            GF_Log("[FTOnSendBytes] id :" + id + " Sended Bytes: " + std::to_string(done) +
                       " FileSize: " + std::to_string(size), true);
    };
    m_engine->OnReceiveBytes = [self](const std::string& id, int64_t bytes, int64_t size, int64_t done) {
        if (self && !self->m_transfers.Progress(id, bytes, size, done, false))
            GF_Log("[FTOnReceiveByes] id :" + id + " Sended Bytes: " + std::to_string(done) +
                       " FileSize: " + std::to_string(size), true);
    };
    m_engine->OnFileComplete = [self](const std::string& id, const std::string& host, int64_t size,
                                      const std::string& name, int, qrtc::TQRTCFileTrasnferStatus status, int) {
        if (!self)
            return;
        GF_Log(kTag + "FTOnFileComplete] " + id + " " + qrtc::StatusText(status), false);
        // Direction, destination and name are copied before Complete is called, so they do not
        // depend on what Complete does to the row.
        const qrtc::TTransferRow* row = self->m_transfers.Row(id);
        const bool upload = row && row->Direction == 'S';
        const std::string dest = row ? row->Destination : std::string();
        const std::string fileName = row ? row->FileName : std::string();
        // Only when Complete returns true does an upload also appear in the remote listing.
        if (self->m_transfers.Complete(id, status)) {
            GF_Log(kTag + "FTOnFileComplete] " + id + " FTS_Completed " + host + "|" + name + "|" +
                       std::to_string(size) + "|",
                   false);
            // An upload into the folder on display shows up there.
            if (upload) {
                // The destination and the file name are joined with the browser's delimiter
                // without doubling it. With '/', the destination "/home/u" and the name "a.txt"
                // give "/home/u/a.txt", and "/home/u/" gives the same. The model is reset only
                // when AddFile returns a non-negative value.
                std::string path = dest;
                if (!path.empty() && path.back() != self->m_browser->Delimiter())
                    path += self->m_browser->Delimiter();
                if (self->m_browser->AddFile(path + fileName, size, NowStamp()) >= 0)
                    self->m_remoteModel->Reset();
            }
        }
        self->ShowTransfers();
    };
}

void TFileTrasferForm::InstallBrowseHooks()
{
    // Each hook holds a QPointer. A listing goes to OnListing; removed paths and created folders
    // update the browser directly and reset the model.
    QPointer<TFileTrasferForm> self(this);
    TViewerSession::TFileBrowseHooks hooks;
    hooks.Listing = [self](qrtc::TReceivedListing l) {
        if (self)
            self->OnListing(std::move(l));
    };
    hooks.Removed = [self](std::vector<std::string> paths) {
        if (!self)
            return;
        self->m_browser->RemoveFiles(paths);
        self->m_remoteModel->Reset();
    };
    hooks.Created = [self](std::string path) {
        if (!self)
            return;
        GF_Log("[ClientWebRTCReceiveData]: Dir created " + path, false);
        if (self->m_browser->AddDirectory(path, NowStamp()) >= 0)
            self->m_remoteModel->Reset();
    };
    m_session->SetFileBrowseHooks(std::move(hooks));
}

// ---- showing and closing ----

void TFileTrasferForm::ShowForm()
{
    // Runs only on the first show. The local folder is GV_LocalLastPath when that is still an
    // existing folder, and the home folder otherwise. The remote path comes from the session's
    // stored last directory.
    if (m_firstShow) {
        m_firstShow = false;
        const std::string local = !GV_LocalLastPath.empty() && IsFolder(GV_LocalLastPath) ? GV_LocalLastPath
                                                                                           : QDir::homePath().toStdString();
        // m_firstShow is already cleared here, so this opening is also reported to the session.
        // remember false keeps it out of the history.
        OpenLocalFolder(local, false);
        const std::string remote = m_session->GetRemoteBrowserLastDirectiory();
        GF_Log(kTag + "FormShow] GV_LocalLastPath: " + GV_LocalLastPath, false);
        GF_Log(kTag + "FormShow] GV_HostLastPath: " + remote, false);
        m_remotePath->setText(QString::fromStdString(remote));
        QPointer<TFileTrasferForm> self(this);
        // The first remote request is delayed by 500 ms. The guard skips it if the form is gone by
        // then.
        QTimer::singleShot(500, this, [self] {
            if (self)
                self->RefreshRemoteDir(true);
        });
    }
    show();
    raise();
    activateWindow();
}

void TFileTrasferForm::closeEvent(QCloseEvent* e)
{
    // Both folders are saved on every close attempt. The close is accepted only while the session
    // is closing; otherwise it is ignored and the form is hidden, so its state and transfer list
    // persist.
    m_session->UpdateLocalBrowserLastDirectiory(m_localFolder);
    m_session->UpdateRemoteBrowserLastDirectiory(m_remotePath->text().toStdString());
    GV_HostLastPath = m_remotePath->text().toStdString();
    if (m_session->Closing()) {
        e->accept();
        return;
    }
    e->ignore();
    hide();
}

bool TFileTrasferForm::eventFilter(QObject* watched, QEvent* e)
{
    // Delete on the remote view deletes the selection and consumes the key, so the view never sees
    // it.
    if (watched == m_remoteView && e->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(e)->key() == Qt::Key_Delete) {
        DeleteSelectedRemote();
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

// ---- the remote pane ----

void TFileTrasferForm::RefreshRemoteDir(bool force)
{
    (void)force; // a refresh always asks: the operator wants what is there now
    // Requests whatever the path field holds and stores it as GV_HostLastPath. A request that
    // GetDir could not send is only logged.
    const std::string path = m_remotePath->text().toStdString();
    GV_HostLastPath = path;
    if (!m_browser->GetDir(path))
        GF_Log(kTag + "RefreshCurDir]: EX not sent " + path, true);
}

void TFileTrasferForm::OnListing(qrtc::TReceivedListing listing)
{
    // The folder is copied before the listing is moved into the fill.
    const std::string folder = listing.Listing.Folder;
    GF_Log("[UpdateFileList] " + folder + ": elements " + std::to_string(listing.Listing.Rows.size()), false);
    // A new fill replaces any fill still running, and the incremented generation makes that fill's
    // pending steps return at their first check. With 2500 rows and batches of 1000, the steps
    // append 1000, 1000 and 500, and a fourth, empty batch ends the fill.
    m_fill = std::make_unique<qrtc::TRowFill>(m_session->ListFeed(), std::move(listing), kFillBatch);
    const uint64_t generation = ++m_fillGeneration;
    // BeginListing with the total, followed by a model reset, empties the view before any batch is
    // appended.
    m_browser->BeginListing(folder, m_fill->Total());
    m_remoteModel->Reset();
    m_remoteView->header()->setSortIndicator(0, Qt::AscendingOrder);
    m_remotePath->setText(QString::fromStdString(folder));
    // The same folder is not pushed twice in a row, so a refresh adds no history entry.
    if (m_remoteHistory.empty() || m_remoteHistory.back() != folder)
        m_remoteHistory.push_back(folder);
    // The first listing after the form is created is not reported to the session; every later one
    // is.
    if (!m_firstRemoteRefresh) {
        m_session->UpdateRemoteBrowserLastDirectiory(folder);
        GF_Log(kTag + "RFileExplorerDirectoryChange]: refresh " + folder, false);
    }
    m_firstRemoteRefresh = false;
    GV_HostLastPath = folder;
    FillStep(generation);
}

void TFileTrasferForm::FillStep(uint64_t generation)
{
    // Stops when no fill exists or a newer listing has changed the generation.
    if (!m_fill || generation != m_fillGeneration)
        return;
    std::vector<qrtc::TFileRow> batch = m_fill->NextBatch();
    // An empty batch ends the fill. If the fill is Done, the browser's EndListing runs inside the
    // model's Reorder. The fill is then dropped and the loading strip hidden.
    if (batch.empty()) {
        // Done, or a newer listing took over (it brings its own fill).
        if (m_fill->Done())
            m_remoteModel->Reorder([this] { m_browser->EndListing(); });
        m_fill.reset();
        ShowLoading(0, 0);
        return;
    }
    m_remoteModel->Append(std::move(batch));
    ShowLoading(m_fill->Filled(), m_fill->Total());
    QPointer<TFileTrasferForm> self(this);
    // A zero-delay timer returns to the event loop between batches, so the window stays responsive
    // during a large listing. The QPointer and the generation guard the next step.
    QTimer::singleShot(0, this, [self, generation] {
        if (self)
            self->FillStep(generation);
    });
}

void TFileTrasferForm::ShowLoading(size_t progress, size_t total)
{
    // For example, 1000 of 2500 shows "Loading 1000 of 2500 ..". When progress reaches the total,
    // or both are zero, the strip hides.
    if (progress < total) {
        m_loadingLabel->setText(QString::fromStdString(
            LF_TradStrParams("Loading @1 of @2 ..", {std::to_string(progress), std::to_string(total)})));
        m_loadingStrip->show();
    } else {
        m_loadingStrip->hide();
    }
}

void TFileTrasferForm::OnRemoteDoubleClick(const QModelIndex& index)
{
    // RowAt returns null for a row it cannot map, and then nothing happens. Otherwise the browser
    // decides how to open the row.
    const qrtc::TFileRow* row = m_remoteModel->RowAt(index.row());
    if (!row)
        return;
    m_browser->Open(*row);
}

// The rows are copied, so the result stays usable after a model reset.
std::vector<qrtc::TFileRow> TFileTrasferForm::SelectedRemoteRows() const
{
    std::vector<qrtc::TFileRow> rows;
    for (const QModelIndex& i : m_remoteView->selectionModel()->selectedRows())
        if (const qrtc::TFileRow* r = m_remoteModel->RowAt(i.row()))
            rows.push_back(*r);
    return rows;
}

void TFileTrasferForm::RemotePrevious()
{
    // The last history entry is the current folder, so going back needs at least two entries. The
    // current one is popped and the previous one requested; when that listing arrives, it matches
    // the back of the history and is not pushed again.
    if (m_remoteHistory.size() < 2)
        return;
    m_remoteHistory.pop_back();
    m_remotePath->setText(QString::fromStdString(m_remoteHistory.back()));
    RefreshRemoteDir(true);
}

void TFileTrasferForm::RemoteHome()
{
    // Requests an empty path, the same request that Enter makes on an empty field.
    m_remotePath->clear();
    RefreshRemoteDir(true);
}

void TFileTrasferForm::AddRemoteFolder()
{
    // Logs only when CreateNewDirectory reports success.
    if (m_browser->CreateNewDirectory("New Folder"))
        GF_Log(kTag + "AddFolder1Click]: Created new directory ", false);
}

void TFileTrasferForm::DeleteSelectedRemote()
{
    const std::vector<qrtc::TFileRow> rows = SelectedRemoteRows();
    if (rows.empty())
        return;
    // The timed question uses the same limit as the confirm dialog's timeout. Its Answer decides
    // whether the delete goes ahead.
    const qrtc::TTimedQuestion question(qrtc::kDeleteQuestionLimit, {});
    const bool yes = TMessageForm::ShowConfirm(this, "User action required",
                                               "Are you sure you want to delete selected files?", {},
                                               static_cast<int>(qrtc::kDeleteQuestionLimit.count())) == mrOk;
    if (question.Answer(yes))
        m_browser->Delete(rows);
}

// ---- the local pane ----

void TFileTrasferForm::OpenLocalFolder(const std::string& folder, bool remember)
{
    // Empty paths and paths that are not existing folders are ignored. cleanPath normalises the
    // rest, for example "/home/u/../u/docs/" to "/home/u/docs". The previous folder is pushed to
    // history only when remember is set, a previous folder exists and it differs from the new one.
    if (folder.empty() || !IsFolder(folder))
        return;
    std::string path = QDir::cleanPath(QString::fromStdString(folder)).toStdString();
    if (remember && !m_localFolder.empty() && m_localFolder != path)
        m_localHistory.push_back(m_localFolder);
    m_localFolder = path;
    m_localPath->setText(QString::fromStdString(path));
    m_localView->setRootIndex(m_localModel->index(QString::fromStdString(path)));
    m_localView->clearSelection();
    // The global value is always updated; the session is told only after the first show.
    GV_LocalLastPath = path;
    if (!m_firstShow) {
        m_session->UpdateLocalBrowserLastDirectiory(path);
        GF_Log(kTag + "Browser_LocalPathChanged] " + path + " RECORDED", false);
    }
}

std::vector<std::string> TFileTrasferForm::SelectedLocalNames() const
{
    std::vector<std::string> names;
    // Returns bare names relative to m_localFolder, as PlanUpload expects.
    for (const QModelIndex& i : m_localView->selectionModel()->selectedRows())
        names.push_back(m_localModel->fileName(i).toStdString());
    return names;
}

void TFileTrasferForm::LocalParent()
{
    QDir dir(QString::fromStdString(m_localFolder));
    // At the root, cdUp fails and nothing changes.
    if (dir.cdUp())
        OpenLocalFolder(dir.absolutePath().toStdString());
}

void TFileTrasferForm::LocalPrevious()
{
    if (m_localHistory.empty())
        return;
    const std::string back = m_localHistory.back();
    m_localHistory.pop_back();
    // remember false, so going back does not push the folder again.
    OpenLocalFolder(back, false);
}

// ---- transfers ----

void TFileTrasferForm::Download()
{
    // The plan's existence test uses lstat on the local folder joined with the name, so a symbolic
    // link counts as an existing file even when its target is missing. Warning and Notice only
    // show a message; AskOverwrite continues only on OK.
    const std::vector<std::string> items = qrtc::TRemoteBrowser::SelectedItems(SelectedRemoteRows());
    const std::string local = m_localFolder;
    const qrtc::TTransferPlan plan = qrtc::PlanDownload(items, m_session->ConnectionRelayed(), [&](const std::string& n) {
        struct stat st {};
        return ::lstat((local + "/" + n).c_str(), &st) == 0;
    });
    switch (plan.Step) {
    case qrtc::TTransferStep::Nothing: return;
    case qrtc::TTransferStep::Warning: TMessageForm::ShowWarning(this, plan.Title, plan.Text, plan.Params); return;
    case qrtc::TTransferStep::Notice: TMessageForm::ShowInfo(this, plan.Title, plan.Text, plan.Params); return;
    case qrtc::TTransferStep::AskOverwrite:
        if (TMessageForm::ShowConfirm(this, plan.Title, plan.Text, plan.Params) != mrOk)
            return;
        break;
    case qrtc::TTransferStep::Start: break;
    }
    // The destination is the local folder with a trailing "/".
    m_engine->StartThreadPrepareToRequestRemoteFiles(plan.Items, m_remoteId, local + "/", m_remoteDevice, true, false);
}

void TFileTrasferForm::Upload()
{
    GF_Log("[rdFileTrasferForm.scGPCharGlyphButton_SendFilesClick] Start ", false);
    std::string remote = m_remotePath->text().toStdString();
    // PlanUpload is given the browser's HasCaption, so names already shown in the remote folder
    // can lead to an overwrite question.
    const qrtc::TTransferPlan plan =
        qrtc::PlanUpload(m_localFolder, SelectedLocalNames(), remote, m_session->ConnectionRelayed(),
                         [this](const std::string& n) { return m_browser->HasCaption(n); });
    GF_Log("[rdFileTrasferForm.scGPCharGlyphButton_SendFilesClick] Count File " + std::to_string(plan.FileCount) +
               " FileSize total : " + std::to_string(plan.TotalBytes),
           false);
    switch (plan.Step) {
    case qrtc::TTransferStep::Nothing: return;
    case qrtc::TTransferStep::Warning: TMessageForm::ShowWarning(this, plan.Title, plan.Text, plan.Params); return;
    case qrtc::TTransferStep::Notice: TMessageForm::ShowInfo(this, plan.Title, plan.Text, plan.Params); return;
    case qrtc::TTransferStep::AskOverwrite:
        if (TMessageForm::ShowConfirm(this, plan.Title, plan.Text, plan.Params) != mrOk)
            return;
        break;
    case qrtc::TTransferStep::Start: break;
    }
    // The remote folder gets a trailing delimiter when it lacks one, so names can be appended to
    // it.
    if (remote.back() != m_browser->Delimiter())
        remote += m_browser->Delimiter();
    GF_Log("[rdFileTrasferForm.scGPCharGlyphButton_SendFilesClick] Send file to queue " +
               std::to_string(plan.Items.size()),
           false);
    m_engine->StartThreadPrepareToTransferLocalFiles(plan.Items, m_remoteId, remote, qrtc::kOwnDevice, m_remoteDevice,
                                                     true, false);
}

void TFileTrasferForm::StopFiles(const std::vector<std::string>& ids)
{
    // Each id is stopped with the same two code strings.
    for (const auto& id : ids)
        m_engine->StopTransferFile(id, "Q", "C");
}

void TFileTrasferForm::StopAll()
{
    // With an empty list nothing happens. Confirmation is asked only when transfers are still
    // active; otherwise the list is cleared at once. In both cases the engine's queue count is
    // reset and the list redrawn.
    if (m_transfers.Count() == 0)
        return;
    const std::vector<std::string> active = m_transfers.ActiveIds();
    if (!active.empty()) {
        if (TMessageForm::ShowConfirm(this, "Transferring file", "Do you want stop the transfer of all files?") != mrOk)
            return;
        StopFiles(active);
    }
    m_engine->ResetNumFileInQueue();
    m_transfers.ClearAfterStop();
    ShowTransfers();
}

void TFileTrasferForm::CancelSelected()
{
    // Only the selected ids that are still active are offered for cancelling.
    const std::vector<std::string> ids = m_transfers.ActiveAmong(m_transfersView->SelectedIds());
    if (ids.empty())
        return;
    if (TMessageForm::ShowConfirm(this, "User action required", "Are you sure stop transfer files ?") == mrOk)
        StopFiles(ids);
}

void TFileTrasferForm::ClearFinished()
{
    if (m_transfers.ClearFinished())
        ShowTransfers();
}

void TFileTrasferForm::ShowTransfers()
{
    m_transfersView->ShowRows(m_transfers.Rows());
    UpdateCounters();
}

void TFileTrasferForm::Tick()
{
    // While progress entries exist, the rows are refreshed and redrawn; otherwise only the
    // counters change, which keeps the elapsed time moving.
    if (m_transfers.ProgressEntries() > 0) {
        m_transfers.Refresh();
        ShowTransfers();
    } else {
        UpdateCounters();
    }
}

void TFileTrasferForm::UpdateCounters()
{
    const qrtc::TTransferCounters c = m_transfers.Counters();
    // For example, 2 done of 5 shows "2 / 5 [" followed by both formatted sizes and " ]".
    auto files = [](int done, int total, int64_t bytes, int64_t totalBytes) {
        return QString::fromStdString(std::to_string(done) + " / " + std::to_string(total) + " [" +
                                      GF_FormatSize(bytes) + " / " + GF_FormatSize(totalBytes) + " ]");
    };
    // Gives the speed, plus the bytes done and the time remaining when the remaining seconds are
    // known.
    auto rate = [](int64_t bits, int64_t done, const std::optional<int64_t>& remaining) {
        std::string text = GF_FormatSpeed(bits);
        if (remaining)
            text += " [" + GF_FormatSize(done) + " ~ " + GF_FormatDuration(*remaining) + "]";
        return QString::fromStdString(text);
    };
    m_fileToSend->setText(files(c.FilesSent, c.FilesToSend, c.BytesSent, c.BytesToSend));
    m_fileToReceive->setText(files(c.FilesReceived, c.FilesToReceive, c.BytesReceived, c.BytesToReceive));
    m_sendRate->setText(rate(c.SendBitsPerSecond, c.BytesSent, c.SendRemainingSeconds));
    m_receiveRate->setText(rate(c.ReceiveBitsPerSecond, c.BytesReceived, c.ReceiveRemainingSeconds));
    std::string status = TrS("Status") + ": ";
    // Wait and Transfer add the elapsed time; Cancel and Completed add only their text.
    switch (c.Status) {
    case qrtc::TTransferBatchStatus::Wait: status += TrS("Waiting") + " " + GF_FormatDuration(c.ElapsedSeconds); break;
    case qrtc::TTransferBatchStatus::Transfer:
        status += TrS("Transfering") + " " + GF_FormatDuration(c.ElapsedSeconds);
        break;
    case qrtc::TTransferBatchStatus::Cancel: status += TrS("Transfer Cancelled"); break;
    case qrtc::TTransferBatchStatus::Completed: status += TrS("Transfer Completed"); break;
    }
    m_status->setText(QString::fromStdString(status));
}
