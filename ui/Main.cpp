/*
 * Main remote-desktop window: it builds the title bar, viewer area with side menu, information
 * strip and status bar, creates the viewer session and then serves that session as its window and
 * its main-thread gateway. The constructor's order matters: translations before widgets, widgets
 * before the session, the session before keyboard capture, and keyboard capture before the window
 * commands, which look up the title menu it creates. Side-menu buttons are rewired when the device
 * changes, and geometry is loaded on the first show from the JSON file that SaveGeometry writes.
 */
#include "ui/Main.h"

#include "app/UN_GlobalFunctions.h"
#include "app/UN_GlobalVars.h"
#include "app/UN_Screenshot.h"
#include "hostlink/transport/UN_PIpeServer.h"
#include "session/commands/UN_ViewerOptions.h"
#include "session/core/QRTCViewerSession.h"
#include "session/display/QRTCWinViewer.h"
#include "session/engine/WebrtcClientVcl.h"
#include "session/input/QRTCXkbLayoutName.h"
#include "support/UNA_LanguageFunction.h"
#include "ui/AMessageUnit.h"
#include "ui/GroupPromptForAddAB.h"
#include "ui/Insert_SessionNote.h"
#include "ui/RevertConnections.h"
#include "ui/UN_ClipboardUtils.h"
#include "ui/UN_FileDrop.h"
#include "ui/UN_FormLanguage.h"
#include "ui/UN_KeyboardCapture.h"
#include "ui/UN_MonitorStrip.h"
#include "ui/UN_WindowCommands.h"
#include "ui/UN_SideMenu.h"
#include "ui/UN_TitleBar.h"
#include "ui/UN_ViewerArea.h"
#include "ui/renderers/QRTCRasterPanel.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSizeGrip>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <unistd.h>

namespace {
// Prefix of every log line from this file; callers append the method name and a closing bracket.
const std::string kTag = "[TDesktopView.";

QString Tr(const std::string& text)
{
    return QString::fromStdString(LF_TradStr(text));
}
} // namespace

TDesktopView::TDesktopView()
{
    GV_FatherPipeID = -1;
    GF_Log(kTag + "FormCreate] HookLanguage " + GV_Language, false);
    // Loaded before BuildControls, because Tr() there reads the translation as each widget is
    // created.
    GF_LoadLanguageIniFromFile(GV_Language, GV_LangPath);
    LF_InstallStandardDialogTexts();
    BuildControls();
    CreateSession();
    // Needs m_session's Input and viewer, so it follows CreateSession; it also creates the
    // PopTitle menu that CreateWindowCommands looks up next.
    CreateKeyboardCapture();
    // After CreateKeyboardCapture, otherwise findChild("PopTitle") finds no menu and the window
    // commands get a null title menu.
    CreateWindowCommands();
    LF_LoadFormLanguage(this);
    LF_ModifyFontsFor(this, "Roboto");
    m_pipe = new TPipeServer(this, m_session.get());
    m_session->SetPipe(m_pipe);
    m_pipe->Handler().SetReleaseScreenshot([] { GF_ReleaseSharedScreenshot(); });
    // A pipe that fails to listen is only logged with its socket path; construction goes on.
    if (m_pipe->SetListening(true))
        GF_Log(kTag + "FormCreate] Listening pipe " + m_pipe->PipeName(), false);
    else
        GF_Log(kTag + "FormCreate] pipe not listening " + m_pipe->SocketPath(), true);
    // No HELLO in time ends the process.
    m_startupWatchdog = std::make_unique<TTHControlCloseApp>();
}

TDesktopView::~TDesktopView() = default;

void TDesktopView::BuildControls()
{
    setObjectName("DesktopView");
    setWindowFlag(Qt::FramelessWindowHint);
    setWindowTitle("Quorvel Remote Desktop");
    // Below this the status bar's texts no longer fit.
    setMinimumSize(640, 360);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_titleBar = new TTitleBar(this);
    // Builds the same request as closeEvent, but closes at once rather than through the event
    // queue.
    m_titleBar->OnClose = [this] {
        TCloseRequest request;
        request.notify = GV_ConfirmClosing;
        CloseConnectionAndApp(request);
    };
    m_area = new TViewerArea(this);
    m_area->setObjectName("Pan_Body");
    m_area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The side menu is a child of the viewer area, so it is laid out again on every resize of that
    // area.
    m_sideMenu = new TSideMenu(m_area);
    m_area->OnResized = [this] { m_sideMenu->Relayout(); };

    // Information strip and status bar.
    auto* info = m_infoStrip = new QWidget(this);
    info->setObjectName("scGPPanel_Info");
    info->setStyleSheet("background:#dfe5ea;");
    auto* infoRow = new QHBoxLayout(info);
    infoRow->setContentsMargins(6, 2, 6, 2);
    m_infoConnection = new QLabel(info);
    m_infoConnection->setObjectName("scGPLabel_InfoConnection");
    // Watched by eventFilter for the double click that asks for statistics.
    m_infoConnection->installEventFilter(this);
    infoRow->addWidget(m_infoConnection, 1);
    m_monitorStrip = new TMonitorStrip(info);
    m_monitorStrip->setObjectName("scGPPanel_InfoAndCotnrol");
    m_monitorStrip->OnMonitor = [this](int number) { m_session->ChooseMonitor(number); };
    m_monitorStrip->OnResolution = [this](int index) {
        m_session->ChooseResolution(index);
        // After a resolution pick the keyboard focus returns to the picture.
        m_area->Panel()->setFocus();
    };
    infoRow->addWidget(m_monitorStrip);
    m_sessionCount = new QLabel(info);
    m_sessionCount->setObjectName("scGPLabel_SessionCount");
    infoRow->addWidget(m_sessionCount);
    auto* bottom = m_statusBar = new QWidget(this);
    bottom->setObjectName("Pan_Botom");
    bottom->setStyleSheet("background:#e8e8e8;");
    auto* row = new QHBoxLayout(bottom);
    row->setContentsMargins(6, 2, 6, 2);
    m_status = new QLabel(Tr("Connection in progress..."), bottom);
    m_status->setObjectName("LAB_status");
    m_status->setMinimumWidth(40);
    // Ignored horizontally so a long status text can't widen the window; ShowStatus puts the full
    // text in the tooltip.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_versionLabel = new QLabel(bottom);
    m_versionLabel->setObjectName("scGPLabel_VerRemoteHost");
    m_advice = new QLabel(bottom);
    m_advice->setObjectName("scGPLabel_Advice");
    m_advice->setStyleSheet("color:#b00000;");
    m_quality = new QComboBox(bottom);
    m_quality->setObjectName("scGPComboBox_connectionQuality");
    const char* qualities[] = {"Best responsiveness (slow connections)", "Higher video quality (sharper)",
                               "Balanced between frame rate and quality", "Higher frame rate (smoother)",
                               "Ultra (best)"};
    // Item data runs 1..5 while indexes run 0..4; index 2, with data 3, is the default.
    for (int i = 0; i < 5; ++i)
        m_quality->addItem(Tr(qualities[i]), i + 1);
    m_quality->setCurrentIndex(2);
    // The selected entry stays readable in the open list.
    m_quality->setStyleSheet("QComboBox QAbstractItemView{selection-background-color:#1f5fbf;"
                             "selection-color:white;}");
    m_quality->hide();
    m_qualityLabel = new QLabel(bottom);
    m_qualityLabel->setObjectName("scGPLabel_ConnectionSpeedType");
    m_qualityLabel->hide();
    m_sizeGrip = new QSizeGrip(bottom);
    m_sizeGrip->setObjectName("scGPSizeBox1");
    // The box is used with the mouse; the keyboard stays with the picture.
    m_quality->setFocusPolicy(Qt::NoFocus);
    // Only the operator's choice is sent; a selection made by code is not.
    connect(m_quality, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        // m_session is created after BuildControls, hence the check; the level sent is index + 1,
        // so the fourth entry sends 4.
        if (m_session)
            m_session->ChooseVideoQuality(index + 1);
    });
    row->addWidget(m_status, 1);
    row->addWidget(m_advice);
    row->addWidget(m_versionLabel);
    row->addWidget(m_quality);
    row->addWidget(m_qualityLabel);
    row->addWidget(m_sizeGrip, 0, Qt::AlignBottom | Qt::AlignRight);
    layout->addWidget(m_titleBar);
    layout->addWidget(m_area, 1);
    layout->addWidget(info);
    layout->addWidget(bottom);
}

void TDesktopView::CreateSession()
{
    TPanelSettings settings;
    settings.interpolation = TRasterRenderPanel::ReadInterpolationMode(QCoreApplication::applicationDirPath());
    // Status texts are shown in the operator's language.
    settings.onShowMessage = [](std::string& text) { text = LF_TradStr(text); };
    // A click on the picture while the menu is out closes the menu.
    settings.onPress = [this] {
        if (!m_sideMenu->Collapsed()) {
            GF_Log(kTag + "RTCViewerClick] ", false);
            m_sideMenu->Toggle();
        }
    };
    settings.options.BackGroundColor = QColor(0xF0, 0xF0, 0xF0);
    m_area->SetPanelSettings(std::move(settings));
    m_area->OnLog = [](const std::string& line) { GF_Log(kTag + "RenderPanel] " + line, false); };

    TViewerSessionDeps deps;
    deps.Client = qrtc::TWebRtcClientVcl::Create(GV_UserDataPath);
    deps.Panel = m_area->Proxy();
    deps.Window = this;
    deps.Main = this;
    // The keyboard layout name is read only under X11 with an open display; otherwise deps keeps
    // its default.
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        if (x11->display())
            deps.KeyboardLayout = qrtc::CurrentXkbLayoutName(x11->display());
    // Without a primary screen the width and height keep their defaults.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        deps.ScreenWidth = screen->size().width();
        deps.ScreenHeight = screen->size().height();
    }
    deps.ClipboardText = [] { return CFU_LocalClipboardText(); };
    deps.ClipboardFiles = [] { return CFU_LocalClipboardFiles(); };
    deps.SetClipboardText = [](const std::string& text) { CFU_PutRemoteTextOnClipboard(text); };
    // The Caps Lock step runs from HELLO to TerminateAllThreads.
    deps.StartWindowThreads = [this] {
        // Repeated calls reuse the thread already made; it polls m_windowActive, which changeEvent
        // updates.
        if (!m_capsThread)
            m_capsThread = std::make_unique<TTHSendKeyboardCapsState>(m_session->ViewerComponent(),
                                                                      [this] { return m_windowActive.load(); });
    };
    deps.StopWindowThreads = [this] {
        if (m_capsThread)
            m_capsThread->KillThread();
    };
    m_session = TViewerSession::Create(std::move(deps));
    m_area->SetViewer(m_session->ViewerComponent());
    new TFileDropTarget(this, m_area, m_session);
    // Started by ShowMainWindow, so TickSecond runs only once the window has been shown.
    m_secondTimer = new QTimer(this);
    connect(m_secondTimer, &QTimer::timeout, this, [this] { m_session->TickSecond(); });
}

void TDesktopView::CloseConnectionAndApp(const TCloseRequest& request)
{
    m_session->CloseConnectionAndApp(request);
}

// ---- ISessionWindow ----

void TDesktopView::ShowStatus(const std::string& text)
{
    // Translated twice from the same key: once for the label, once for its tooltip.
    m_status->setText(Tr(text));
    // Whole even where the window is too narrow for it.
    m_status->setToolTip(Tr(text));
}

void TDesktopView::ShowSessionDuration(const std::string& text)
{
    m_sessionCount->setText(QString::fromStdString(text));
}

void TDesktopView::ShowTitle(const std::string& title, const std::string& info, const std::string& remoteVersion)
{
    m_titleBar->SetTitle(QString::fromStdString(title));
    setWindowTitle(QString::fromStdString(title));
    m_infoConnection->setText(QString::fromStdString(info));
    // The remote computer's version, not ours.
    m_versionLabel->setText(remoteVersion.empty()
                                ? QString()
                                : Tr("Remote") + QString::fromStdString(": Quorvel Remote " + remoteVersion));
}

void TDesktopView::UpdateButtons(const std::string& device)
{
    // WireSideMenu connects new handlers, so it runs only on a device change; repeated calls for
    // the same device just refresh marks and hints.
    if (device != m_device) {
        m_device = device;
        WireSideMenu();
    }
    MarkViewChoices();
    if (auto* b = m_sideMenu->Button("scGPCharGlyphButton_autoElevate"))
        b->setVisible(GV_IsNotElevated);
    if (auto* b = m_sideMenu->Button("butFVMenuSendCTRL")) {
        const bool control = !m_session->ViewerComponent()->OnlyViewing();
        b->setEnabled(control);
        // When the remote side allows viewing only, the button is disabled and its tooltip says
        // why.
        b->setToolTip(Tr(control ? "Send CTR+ALT+CANC" : "No right: the remote computer allows viewing only"));
    }
    if (auto* b = m_sideMenu->Button("scGPCharGlyphButton_mute")) {
        b->setToolTip(Tr(m_muted ? "Unmute system audio" : "Mute system audio"));
        b->setVisible(GV_SystemAudioEnabled);
    }
}

void TDesktopView::ShowMonitorButtons(int count, int active)
{
    m_monitorStrip->SetMonitors(count, active);
}

void TDesktopView::ShowResolutions(const std::vector<std::string>& captions)
{
    m_monitorStrip->SetResolutions(captions);
}

void TDesktopView::SelectResolution(int index)
{
    m_monitorStrip->SelectResolution(index);
}

void TDesktopView::ShowQualityBox(const qcmd::TQualityPlan& plan)
{
    m_commands->ShowQualityBox(plan);
}

void TDesktopView::ShowPrivacyMode(const qcmd::TPrivacyLook& look)
{
    m_commands->ShowPrivacyMode(look);
}

void TDesktopView::CreateWindowCommands()
{
    TWindowParts parts;
    parts.Window = this;
    parts.TitleBar = m_titleBar;
    parts.SideMenu = m_sideMenu;
    parts.Area = m_area;
    parts.InfoStrip = m_infoStrip;
    parts.StatusBar = m_statusBar;
    parts.Quality = m_quality;
    parts.QualityLabel = m_qualityLabel;
    parts.SizeGrip = m_sizeGrip;
    parts.TitleMenu = findChild<QMenu*>("PopTitle");
    m_commands = new TWindowCommands(parts, m_session);
}

void TDesktopView::ShowHostTexts(const std::string& addressBookHint, const std::string& switchHint,
                                 const std::string& advice)
{
    // Only the two desktop address-book buttons take the hint; the iOS one wired in WireSideMenu
    // does not.
    for (const char* name : {"butFVAddAddressBook", "butFVAddAddressBook_c"})
        if (auto* b = m_sideMenu->Button(name))
            b->setToolTip(QString::fromStdString(addressBookHint));
    if (auto* b = m_sideMenu->Button("scGPCharGlyphButton_SNFeature"))
        b->setToolTip(QString::fromStdString(switchHint));
    m_advice->setText(QString::fromStdString(advice));
}

void TDesktopView::ShowVideoQuality(int level)
{
    const QSignalBlocker block(m_quality);
    // Levels are clamped to 1..5 and shifted to indexes: 3 selects index 2, 9 selects index 4, 0
    // selects index 0; the blocker silences the box's signals while code sets it.
    m_quality->setCurrentIndex(std::clamp(level, 1, 5) - 1);
}

void TDesktopView::ShowMainWindow()
{
    // Geometry is loaded only on the first show; later calls keep the size and place the operator
    // gave the window.
    if (!m_shownOnce) {
        m_shownOnce = true;
        LoadFormDim();
    }
    show();
    raise();
    activateWindow();
    // Focus goes to the render panel so keystrokes go to the picture at once.
    if (QWidget* panel = m_area->Panel())
        panel->setFocus();
    // Guarded so repeated calls don't restart the one-second tick.
    if (!m_secondTimer->isActive())
        m_secondTimer->start(1000);
}

void TDesktopView::BringToFront()
{
    // Only un-hides and restores from minimised; unlike ShowMainWindow it neither raises nor
    // activates.
    if (isHidden())
        show();
    if (isMinimized())
        showNormal();
}

void TDesktopView::HideMainWindow()
{
    hide();
}

int64_t TDesktopView::WindowHandle()
{
    return static_cast<int64_t>(winId());
}

bool TDesktopView::AskQuestion(const std::string& title, const std::string& text, int closeAfterMs)
{
    // Any result other than mrOk counts as no.
    return TMessageForm::ShowConfirm(this, title, text, {}, closeAfterMs) == mrOk;
}

int TDesktopView::ShowMessage(const TMessageRequest& request)
{
    return TMessageForm::Show(this, request);
}

void TDesktopView::CancelQuestion()
{
    // Does nothing when no message form is open.
    if (TMessageForm* open = TMessageForm::Current())
        open->Cancel();
}

TSessionNoteOutcome TDesktopView::AskSessionNote(const std::string& hostText, bool withTicket)
{
    return TForm_SessionNote::Ask(this, hostText, withTicket);
}

bool TDesktopView::ShowAddressBookGroups(const std::vector<std::pair<std::string, std::string>>& groups)
{
    TForm_GroupPromptForAddAB* prompt = TForm_GroupPromptForAddAB::Current();
    // False tells the caller that no prompt is open, so the list was not shown.
    if (!prompt)
        return false;
    prompt->SetGroups(groups);
    return true;
}

void TDesktopView::CreateFileViewer()
{
    m_commands->ShowFileTransfer();
}

void TDesktopView::OpenAddressBookPrompt()
{
    GF_RunAddressBookPrompt(this, *m_session);
}

void TDesktopView::OpenSwitchConnection()
{
    GF_RunSwitchConnection(this, *m_session);
}

void TDesktopView::CreateKeyboardCapture()
{
    const std::shared_ptr<TQRTCWinViewer> viewer = m_session->ViewerComponent();
    // The viewer shared_ptr is copied into the lambda, keeping it alive for as long as the capture
    // holds the callback.
    m_capture = new TKeyboardCapture(this, &m_session->Input(), [this, viewer] {
        TGrabInputs in;
        in.WindowActive = true; // the capture checks the focus window itself
        in.Connected = viewer->Status() == ViewerStatus::Connected;
        in.MayControl = !viewer->OnlyViewing();
        in.Closing = m_session->Closing();
        return in;
    });
    // The title bar's menu switches the capture.
    auto* menu = new QMenu(this);
    menu->setObjectName("PopTitle");
    m_captureAction = menu->addAction("Send system keys to the remote computer");
    m_captureAction->setObjectName("CaptureSystemKeys1");
    m_captureAction->setCheckable(true);
    // The item starts from the capture's current state; toggling it switches the capture on or
    // off.
    m_captureAction->setChecked(m_capture->CaptureOn());
    connect(m_captureAction, &QAction::toggled, this, [this](bool on) { m_capture->SetCaptureOn(on); });
    m_titleBar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_titleBar, &QWidget::customContextMenuRequested, this,
            [this, menu](const QPoint& at) { menu->popup(m_titleBar->mapToGlobal(at)); });
    // The deactivation work follows the application, not this window: a
    // viewer dialog in front keeps the session active.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        m_session->OnApplicationActivation(state == Qt::ApplicationActive);
    });
}

void TDesktopView::EndProcess()
{
    GF_EndProcess();
}

// ---- IMainThread ----

bool TDesktopView::IsMainThread() const
{
    // True only on the thread that owns this window, the one Post() queues work onto.
    return QThread::currentThread() == thread();
}

void TDesktopView::Post(std::function<void()> work)
{
    // Queued even when called on the main thread, so the work always runs later from the event
    // loop, never inside the caller.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void TDesktopView::PumpEvents(int maxMs)
{
    // Processes pending events for up to maxMs milliseconds, then returns.
    QCoreApplication::processEvents(QEventLoop::AllEvents, maxMs);
}

// ---- widgets ----

void TDesktopView::WireSideMenu()
{
    m_sideMenu->SetDevice(m_device);
    m_sideMenu->SetCollapsed(true, false);
    const std::shared_ptr<TQRTCWinViewer> viewer = m_session->ViewerComponent();
    // Buttons missing from the device's menu are skipped silently, so the same wiring serves every
    // device.
    auto on = [this](const char* name, std::function<void()> f) {
        if (QPushButton* b = m_sideMenu->Button(name))
            connect(b, &QPushButton::clicked, this, f);
    };
    // Bolds exactly one of the two sizing buttons: true marks original size, false marks fit to
    // window.
    auto bold = [this](bool originalSize) {
        QFont normal = font(), strong = font();
        strong.setBold(true);
        if (auto* b = m_sideMenu->Button("scGPButton_OriginalSize"))
            b->setFont(originalSize ? strong : normal);
        if (auto* b = m_sideMenu->Button("scGPButton_FitToWindow"))
            b->setFont(originalSize ? normal : strong);
    };
    bold(viewer->Lock1To1MAX());
    // Qt calls slots in connection order, so these run before the handlers WireDisplayChoices
    // adds, which clear integer scaling and leave the final fonts to MarkViewChoices.
    on("scGPButton_FitToWindow", [this, viewer, bold] {
        viewer->SetLock1To1MAX(false);
        bold(false);
        m_area->Relayout();
        m_session->RememberOriginalSize(false);
    });
    on("scGPButton_OriginalSize", [this, viewer, bold] {
        viewer->SetLock1To1MAX(true);
        bold(true);
        m_area->Relayout();
        m_session->RememberOriginalSize(true);
    });
    WireDisplayChoices();
    on("butFVMenuSendCTRL", [this] { m_session->SendCtrlAltDel(); });
    on("scGPCharGlyphButton_Chat", [this] {
        m_session->OpenChat();
        m_sideMenu->Toggle();
    });
    on("scGPCharGlyphButton_mute", [this] {
        // The mute state lives only in this window and flips on each click; UpdateButtons reads it
        // for the tooltip too.
        m_muted = !m_muted;
        m_session->MuteSystemAudio(m_muted);
        if (auto* b = m_sideMenu->Button("scGPCharGlyphButton_mute"))
            b->setToolTip(Tr(m_muted ? "Unmute system audio" : "Mute system audio"));
    });
    for (const char* name : {"butFVAddAddressBook", "butFVAddAddressBook_c", "butFVAddAddressBook_iOS"})
        on(name, [this] {
            m_sideMenu->AdjustPanel()->hide();
            m_sideMenu->MaintenancePanel()->hide();
            // The panels are hidden either way; the prompt opens only when the session's check
            // passes.
            if (m_session->CheckAddressBook())
                OpenAddressBookPrompt();
        });
    on("scGPCharGlyphButton_SNFeature", [this] {
        m_sideMenu->AdjustPanel()->hide();
        m_sideMenu->MaintenancePanel()->hide();
        if (m_session->CheckSwitchConnection())
            OpenSwitchConnection();
    });
    WireRecordingButtons();
    LF_LoadFormLanguage(this);
    // Android keys, maintenance, full screen, screenshots, privacy, elevation
    // (after the texts: their hints follow the state).
    m_commands->WireSideMenu(m_device);
}

void TDesktopView::LoadFormDim()
{
    // Default bounds: the screen's work area less a margin.
    QRect area(0, 0, 1280, 800);
    // Without a primary screen a 1280x800 area at the origin is assumed.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    int left = area.left() + 15, top = area.top() + 10;
    // For a 1920x1040 work area at 0,0 the defaults are left 15, top 10, width 1890 and height
    // 1020.
    int w = std::max(480, area.width() - 30), h = std::max(320, area.height() - 20);
    const std::string path = GV_UserDataPath + "CustomForm";
    // The file is read only when customisation is on and it exists; otherwise the defaults stand.
    if (GV_Customize && ::access(path.c_str(), F_OK) == 0) {
        try {
            QFile f(QString::fromStdString(path));
            // Files over 64 KiB are refused like unreadable ones; any error is logged and the
            // values set so far are kept.
            if (!f.open(QIODevice::ReadOnly) || f.size() > 65536)
                throw std::runtime_error("cannot read " + path);
            const TPipeIncoming in = GF_ParsePipeLine(f.readAll().toStdString());
            if (!in.parsed)
                throw std::runtime_error(in.error);
            const TPipeJson& j = in.doc;
            // Numbers or numeric strings are both accepted.
            auto num = [&](const char* group, const char* key, int& target) {
                if (!j.contains(group) || !j[group].is_object() || !j[group].contains(key))
                    return;
                const TPipeJson& v = j[group][key];
                // Integers are used as they are, strings go through GF_StrToIntDef with 0 on
                // failure, and other types give 0; a missing group or key leaves the default.
                target = v.is_number_integer() ? v.get<int>()
                                               : GF_StrToIntDef(v.is_string() ? v.get<std::string>() : "", 0);
            };
            num("Position", "Top", top);
            num("Position", "Left", left);
            num("Size", "Width", w);
            num("Size", "Height", h);
        } catch (const std::exception& e) {
            GF_Log(kTag + "LoadFormDim] EX " + e.what(), true);
        }
    }
    // Keep the window on the screen whatever the file said.
    w = std::clamp(w, 320, std::max(320, area.width()));
    h = std::clamp(h, 240, std::max(240, area.height()));
    left = std::clamp(left, area.left(), area.right() - w + 1);
    top = std::clamp(top, area.top(), area.bottom() - h + 1);
    setGeometry(left, top, w, h);
}

void TDesktopView::SaveGeometry()
{
    try {
        TPipeJson j = TPipeJson::object();
        // Numbers are saved as strings; LoadFormDim accepts either form.
        j["Position"]["Top"] = std::to_string(y());
        j["Position"]["Left"] = std::to_string(x());
        j["Size"]["Width"] = std::to_string(width());
        j["Size"]["Height"] = std::to_string(height());
        QFile f(QString::fromStdString(GV_UserDataPath + "CustomForm"));
        // A file that can't be opened is logged and left unchanged.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error(f.errorString().toStdString());
        f.write(QByteArray::fromStdString(GF_DumpPipeJson(j)));
    } catch (const std::exception& e) {
        GF_Log(kTag + "SaveFormDim] EX " + e.what(), true);
    }
}

bool TDesktopView::eventFilter(QObject* watched, QEvent* e)
{
    // A double click on the connection information writes the next statistics.
    if (watched == m_infoConnection && e->type() == QEvent::MouseButtonDblClick && m_session)
        m_session->WriteStatsOnNextReport();
    // The double click is not consumed; the label still receives it.
    return QWidget::eventFilter(watched, e);
}

void TDesktopView::closeEvent(QCloseEvent* e)
{
    // The window's close button closes the session (asking when configured).
    e->ignore();
    TCloseRequest request;
    request.notify = GV_ConfirmClosing;
    // Queued so the session's closing work runs after this handler returns; the ignored event
    // keeps the window open until the session acts.
    QMetaObject::invokeMethod(this, [this, request] { CloseConnectionAndApp(request); }, Qt::QueuedConnection);
}

void TDesktopView::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::ActivationChange) {
        // The Caps Lock step follows this window; the session's activation
        // work follows the application's state (CreateKeyboardCapture).
        m_windowActive = isActiveWindow();
        // Activation changes return here and never change rendering.
        return;
    }
    // A minimised window stops rendering; restored, it renders again.
    if (e->type() == QEvent::WindowStateChange)
        m_session->SetRendering(!isMinimized());
}

// ---- render panels ----

void TDesktopView::SwitchRenderPanel(bool openGL)
{
    // Panel() is asked again afterwards, as the panel widget may differ once the mode has changed.
    const bool hadFocus = m_area->Panel() && m_area->Panel()->hasFocus();
    m_area->ChangeRenderMode(openGL ? TRenderingMode::rmOpenGL : TRenderingMode::rmDirect2D);
    // Keeps the side menu above its sibling widgets after the panel change.
    m_sideMenu->raise();
    if (hadFocus && m_area->Panel())
        m_area->Panel()->setFocus();
}

void TDesktopView::MarkViewChoices()
{
    const std::shared_ptr<TQRTCWinViewer> viewer = m_session->ViewerComponent();
    QPushButton* fit = m_sideMenu->Button("scGPButton_FitToWindow");
    QPushButton* original = m_sideMenu->Button("scGPButton_OriginalSize");
    QPushButton* integer = m_sideMenu->Button("scGPButton_IntegerScaling");
    if (fit && original && integer) {
        // One of three is in use: the plain fit, original size, or whole pixels.
        QFont normal = font(), strong = font();
        strong.setBold(true);
        const bool whole = viewer->IntegerScaling();
        // Integer scaling overrides the other two: while it is on, only its button is bold
        // whatever Lock1To1MAX holds.
        fit->setFont(!whole && !viewer->Lock1To1MAX() ? strong : normal);
        original->setFont(!whole && viewer->Lock1To1MAX() ? strong : normal);
        integer->setFont(whole ? strong : normal);
    }
    if (QPushButton* stats = m_sideMenu->Button("scGPButton_Statistics")) {
        const QSignalBlocker quiet(stats); // a mark, not a choice
        stats->setChecked(m_session->StatsOverlayShown());
    }
}

void TDesktopView::WireDisplayChoices()
{
    const std::shared_ptr<TQRTCWinViewer> viewer = m_session->ViewerComponent();
    QPushButton* fit = m_sideMenu->Button("scGPButton_FitToWindow");
    QPushButton* original = m_sideMenu->Button("scGPButton_OriginalSize");
    QPushButton* integer = m_sideMenu->Button("scGPButton_IntegerScaling");
    // Without all three buttons nothing here is wired, statistics included.
    if (!fit || !original || !integer)
        return;
    auto mark = [this] { MarkViewChoices(); };
    mark();
    // Runs after the buttons' own handlers.
    for (QPushButton* b : {fit, original})
        connect(b, &QPushButton::clicked, this, [this, viewer, mark] {
            // Fit and original size both turn integer scaling off; their WireSideMenu handlers
            // have already set Lock1To1MAX.
            viewer->SetIntegerScaling(false);
            mark();
            m_area->Relayout();
            m_session->RememberChoice(qcmd::kOptionIntegerScaling, false);
        });
    connect(integer, &QPushButton::clicked, this, [this, viewer, mark] {
        // Whole-pixel scaling clears the original-size lock and remembers both choices, so the
        // stored original size is false as well.
        viewer->SetLock1To1MAX(false);
        viewer->SetIntegerScaling(true);
        mark();
        m_area->Relayout();
        m_session->RememberOriginalSize(false);
        m_session->RememberChoice(qcmd::kOptionIntegerScaling, true);
    });
    if (QPushButton* stats = m_sideMenu->Button("scGPButton_Statistics")) {
        // Set before the toggled handler exists, so this first mark doesn't call ShowStatsOverlay.
        stats->setChecked(m_session->StatsOverlayShown());
        connect(stats, &QPushButton::toggled, this, [this](bool on) { m_session->ShowStatsOverlay(on); });
        // Only the operator's own clicks are remembered.
        connect(stats, &QPushButton::clicked, this,
                [this](bool on) { m_session->RememberChoice(qcmd::kOptionShowStatistics, on); });
        // The operator's last choice; tests: the box starts shown.
        if (m_session->RememberedChoice(qcmd::kOptionShowStatistics) || qgetenv("QORA_TEST_SHOW_STATS") == "1")
            stats->setChecked(true);
    }
}
