/*
 * Connects a session window's widgets to the viewer session. The constructor hooks the size grip,
 * the title menu's tag actions and the title bar's maximise and minimise callbacks. WireSideMenu
 * attaches the side-menu buttons, which forward presses to the session. Full screen and maximise
 * share one saved normal geometry, and both hide the device menu while the window changes size and
 * show it again afterwards. The privacy tag is kept here, so the black-screen button always sends
 * the latest state that ShowPrivacyMode stored. The file-transfer form is created on first use and
 * reused after that.
 */
#include "ui/UN_WindowCommands.h"

#include "ui/rdFileTrasferForm.h"

#include "app/UN_GlobalFunctions.h"
#include "app/UN_GlobalVars.h"
#include "session/core/QRTCViewerSession.h"
#include "session/display/QRTCWinViewer.h"
#include "support/UNA_LanguageFunction.h"
#include "ui/AMessageUnit.h"
#include "ui/UN_DialogFrame.h"
#include "ui/UN_SideMenu.h"
#include "ui/UN_TitleBar.h"
#include "ui/UN_ViewerArea.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSizeGrip>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {
// One full-screen button per side-menu variant. WireSideMenu and ToggleFullScreen go through all
// three, and any name that the current menu lacks is skipped because Button returns null for it.
const char* kFullScreenButtons[] = {"butFVFullScreen", "butFVFullScreen_AND", "butFVFullScreen_IOS"};

// Looks the text up through LF_TradStr and returns it as a QString for widget captions.
QString Tr(const std::string& text)
{
    return QString::fromStdString(LF_TradStr(text));
}

// The administrator's credentials for elevation; Cancel answers nothing.
class TCredentialDialog : public QDialog {
public:
    // The dialog owns its three fields, so User, Password and Domain only work while it exists.
    // Elevate therefore reads them before the stack dialog goes out of scope. The password field
    // masks its echo.
    explicit TCredentialDialog(QWidget* owner) : QDialog(owner)
    {
        setObjectName("CredentialDialog");
        setWindowTitle(Tr("Quorvel Remote"));
        auto* col = new QVBoxLayout(this);
        col->addWidget(new QLabel(Tr("Enter the credentials of an administrator user"), this));
        auto* form = new QFormLayout;
        m_user = new QLineEdit(this);
        m_user->setObjectName("CredentialUser");
        m_password = new QLineEdit(this);
        m_password->setObjectName("CredentialPassword");
        m_password->setEchoMode(QLineEdit::Password);
        m_domain = new QLineEdit(this);
        m_domain->setObjectName("CredentialDomain");
        form->addRow(Tr("User name"), m_user);
        form->addRow(Tr("Password"), m_password);
        form->addRow(Tr("Domain"), m_domain);
        col->addLayout(form);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        buttons->button(QDialogButtonBox::Ok)->setObjectName("CredentialOk");
        buttons->button(QDialogButtonBox::Cancel)->setObjectName("CredentialCancel");
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        col->addWidget(buttons);
    }
    std::string User() const { return m_user->text().toStdString(); }
    std::string Password() const { return m_password->text().toStdString(); }
    std::string Domain() const { return m_domain->text().toStdString(); }

private:
    QLineEdit* m_user;
    QLineEdit* m_password;
    QLineEdit* m_domain;
};

// The value keeps red in the low byte, green in the next byte and blue in the third. For example,
// 0x0000FF gives "#ff0000" and 0xFF0000 gives "#0000ff".
QString ColourOf(uint32_t bgr)
{
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF).name();
}
} // namespace

// The object is parented to the window, so Qt deletes it together with the window. The grip, title
// menu and title bar are hooked only when present. Window, SideMenu, InfoStrip, StatusBar and the
// quality widgets are used later without null checks, so they must be set.
TWindowCommands::TWindowCommands(TWindowParts parts, std::shared_ptr<TViewerSession> session)
    : QObject(parts.Window), m_p(parts), m_session(std::move(session))
{
    if (m_p.SizeGrip)
        m_p.SizeGrip->installEventFilter(this);
    if (m_p.TitleMenu) {
        QAction* add = m_p.TitleMenu->addAction(Tr("Add a tag"));
        add->setObjectName("Addatag1");
        connect(add, &QAction::triggered, this, [this] { AddTag(); });
        QAction* remove = m_p.TitleMenu->addAction(Tr("Remove tag"));
        remove->setObjectName("Removetag1");
        connect(remove, &QAction::triggered, this, [this] { RemoveTag(); });
    }
    if (m_p.TitleBar) {
        m_p.TitleBar->OnMaximise = [this] { ToggleMaximised(); };
        m_p.TitleBar->OnMinimise = [this] { m_p.Window->showMinimized(); };
    }
}

// Looks up the button by object name in the current side menu. A name the menu does not have is
// ignored, so one wiring list can serve every device layout.
void TWindowCommands::On(const char* control, std::function<void()> action)
{
    if (QPushButton* b = m_p.SideMenu->Button(control))
        connect(b, &QPushButton::clicked, this, std::move(action));
}

// Must run after each rebuild of the side menu, because the rebuilt buttons are new objects with
// no connections. The lambdas capture the name pointers, which point to string literals and the
// static array and so stay valid.
void TWindowCommands::WireSideMenu(const std::string& device)
{
    m_device = device;
    for (const char* name : {"butFHome_C", "butFRecents_C", "butFBack_C", "butFLockUnLock_C", "butFQuickSettings_C",
                             "butFPowerOFF_C"})
        On(name, [this, name] { m_session->PressDeviceKey(name); });
    // The maintenance buttons forward their name and then close the maintenance panel.
    for (const char* name : {"scGPButton_Update", "scGPButton_Reboot", "scGPButton_RebootPC"})
        On(name, [this, name] {
            m_session->RunMaintenance(name);
            m_p.SideMenu->MaintenancePanel()->hide();
        });
    for (const char* name : kFullScreenButtons) {
        On(name, [this] { ToggleFullScreen(); });
        if (QPushButton* b = m_p.SideMenu->Button(name)) {
            b->setCheckable(true);
            // Checked follows the current full-view state, so a menu rebuilt during full screen
            // shows the right state.
            b->setChecked(m_fullView);
        }
    }
    for (const char* name :
         {"scGPCharGlyphButton_ScrennShot", "scGPCharGlyphButton_ScrennShot_C", "scGPCharGlyphButton_ScrennShot_iOS"})
        On(name, [this] {
            TakeScreenshot();
            m_p.SideMenu->Toggle();
        });
    // Sends the tag last stored. The session decides the new state and reports it back through
    // ShowPrivacyMode.
    On("scGPCharGlyphButton_BlackScreen", [this] { m_session->TogglePrivacyMode(m_privacyTag); });
    On("scGPCharGlyphButton_autoElevate", [this] { Elevate(); });
    // A rebuilt button has the default look, so it is restyled from the stored tag; PrivacyLook is
    // told whether that tag equals 1.
    ShowPrivacyMode(qcmd::PrivacyLook(m_privacyTag == 1));
    On("butFVFileTrasfer", [this] {
        // When CheckFileTransfer refuses, the menu stays as it is and no viewer is created.
        if (!m_session->CheckFileTransfer())
            return;
        m_p.SideMenu->Toggle();
        m_session->CreateFileViewer();
    });
}

// Created once, parented to the window, and then kept. Its folders and transfer list survive
// between openings.
void TWindowCommands::ShowFileTransfer()
{
    if (!m_fileForm)
        m_fileForm = new TFileTrasferForm(m_p.Window, m_session);
    m_fileForm->ShowForm();
}

void TWindowCommands::ShowQualityBox(const qcmd::TQualityPlan& plan)
{
    // The box and the label are shown independently. When the box is hidden, the item state and
    // the selection are left untouched.
    m_p.Quality->setVisible(plan.ShowBox);
    m_p.QualityLabel->setVisible(plan.ShowLabel);
    if (plan.ShowLabel)
        m_p.QualityLabel->setText(Tr(plan.LabelText));
    if (!plan.ShowBox)
        return;
    // Only a QStandardItemModel lets the first item be disabled; with any other model this step is
    // skipped.
    if (auto* model = qobject_cast<QStandardItemModel*>(m_p.Quality->model()))
        if (QStandardItem* first = model->item(0)) {
            first->setEnabled(plan.FirstItemEnabled);
            first->setToolTip(plan.FirstItemEnabled ? QString()
                                                    : Tr("Needs a newer version on the remote computer"));
        }
    // A negative index keeps the current selection. The blocker stops setCurrentIndex from
    // emitting the combo's change signals, so a selection made by the session is not reported back
    // as a user choice.
    if (plan.SelectedIndex >= 0) {
        const QSignalBlocker block(m_p.Quality);
        m_p.Quality->setCurrentIndex(plan.SelectedIndex);
    }
}

void TWindowCommands::ShowPrivacyMode(const qcmd::TPrivacyLook& look)
{
    // Stored before the button lookup, so the next toggle sends this tag even when the current
    // menu has no black-screen button.
    m_privacyTag = look.Tag;
    QPushButton* b = m_p.SideMenu->Button("scGPCharGlyphButton_BlackScreen");
    if (!b)
        return;
    b->setToolTip(Tr(look.Hint));
    b->setProperty("tag", look.Tag);
    // The left border takes the look's colour, converted by ColourOf; the rest of the style is
    // fixed.
    b->setStyleSheet(QString("QPushButton{background:#243140;color:white;border:none;padding:7px;text-align:left;"
                             "border-left:6px solid %1;} QPushButton:hover{background:#31465c;}")
                         .arg(ColourOf(look.ColourBGR)));
}

// With whole set it returns the full screen rectangle; otherwise it returns the available area,
// which excludes panels. It falls back to the primary screen, and without any screen to the
// window's own geometry.
QRect TWindowCommands::ScreenArea(bool whole) const
{
    QScreen* screen = m_p.Window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return m_p.Window->geometry();
    return whole ? screen->geometry() : screen->availableGeometry();
}

void TWindowCommands::ShowDeviceMenu(bool shown)
{
    // Showing collapses the menu and lays it out again; hiding also hides the menu button and both
    // panels.
    if (shown) {
        m_p.SideMenu->SetCollapsed(true, false);
        m_p.SideMenu->Relayout();
    } else {
        m_p.SideMenu->hide();
        m_p.SideMenu->MenuButton()->hide();
        m_p.SideMenu->AdjustPanel()->hide();
        m_p.SideMenu->MaintenancePanel()->hide();
    }
}

void TWindowCommands::ToggleFullScreen()
{
    // The buttons are disabled during the toggle so that a click delivered by processEvents cannot
    // start a nested toggle. They are re-enabled after the try block even when an exception was
    // logged.
    std::vector<QPushButton*> buttons;
    for (const char* name : kFullScreenButtons)
        if (QPushButton* b = m_p.SideMenu->Button(name)) {
            b->setEnabled(false);
            buttons.push_back(b);
        }
    try {
        // Leaves the maximised state first, which restores the normal geometry. The geometry saved
        // below is therefore the normal size and not the maximised one.
        if (m_maximised)
            ToggleMaximised();
        ShowDeviceMenu(false);
        m_fullView = !m_fullView;
        m_p.TitleBar->setVisible(!m_fullView);
        m_p.InfoStrip->setVisible(!m_fullView);
        m_p.StatusBar->setVisible(!m_fullView);
        if (m_fullView) {
            // Saved before going full screen, so leaving full screen can put the window back where
            // it was.
            m_normalGeometry = m_p.Window->geometry();
            m_p.Window->showFullScreen();
            // Without a window manager the state alone moves nothing.
            m_p.Window->setGeometry(ScreenArea(true));
        } else {
            m_p.Window->showNormal();
            if (m_normalGeometry.isValid())
                m_p.Window->setGeometry(m_normalGeometry);
        }
        for (QPushButton* b : buttons) {
            b->setChecked(m_fullView);
            b->setToolTip(Tr(m_fullView ? "Exit full screen mode" : "Full Screen"));
        }
        // Lets the window apply its new geometry before the side menu is laid out against it.
        QCoreApplication::processEvents();
        ShowDeviceMenu(true);
    } catch (const std::exception& e) {
        GF_Log(std::string("[TDesktopView.butFVFullScreenClick] EX ") + e.what(), true);
    }
    for (QPushButton* b : buttons)
        b->setEnabled(true);
}

// Mirrors ToggleFullScreen with the available area: it saves the normal geometry, maximises, sets
// the area explicitly, and restores the saved rectangle when leaving.
void TWindowCommands::ToggleMaximised()
{
    ShowDeviceMenu(false);
    m_maximised = !m_maximised;
    if (m_maximised) {
        m_normalGeometry = m_p.Window->geometry();
        m_p.Window->showMaximized();
        m_p.Window->setGeometry(ScreenArea(false));
    } else {
        m_p.Window->showNormal();
        if (m_normalGeometry.isValid())
            m_p.Window->setGeometry(m_normalGeometry);
    }
    ShowDeviceMenu(true);
}

void TWindowCommands::AddTag()
{
    // A cancelled or empty input leaves the title unchanged. Otherwise TaggedTitle combines the
    // tag with the current bar title, and the bar and the window get the same text.
    const std::optional<std::string> tag = TMessageForm::ShowInput(m_p.Window, "Notice", "Insert TAG");
    if (!tag || tag->empty())
        return;
    const std::string title = qcmd::TaggedTitle(*tag, m_p.TitleBar->Title().toStdString());
    m_p.TitleBar->SetTitle(QString::fromStdString(title));
    m_p.Window->setWindowTitle(QString::fromStdString(title));
}

void TWindowCommands::RemoveTag()
{
    // Asks the session to set the title again instead of removing the tag here.
    m_session->SetApplicationTitle();
}

void TWindowCommands::TakeScreenshot()
{
    m_session->TakeScreenshot();
}

void TWindowCommands::Elevate()
{
    // When the session cannot elevate, no prompt appears. Cancel reports kCredentialCancelled. OK
    // passes the fields as typed, even when they are empty.
    if (!m_session->CanElevate())
        return;
    TCredentialDialog dialog(m_p.Window);
    if (dialog.exec() != QDialog::Accepted) {
        m_session->ElevationRefused(qcmd::kCredentialCancelled);
        return;
    }
    m_session->Elevate(dialog.User(), dialog.Password(), dialog.Domain());
}

bool TWindowCommands::eventFilter(QObject* watched, QEvent* e)
{
    // The size grip: the menus step aside while the window is resized.
    if (watched == m_p.SizeGrip) {
        // Press hides the menus and release brings them back. The event is still passed to the
        // base, so the grip keeps receiving the mouse and still resizes.
        if (e->type() == QEvent::MouseButtonPress)
            ShowDeviceMenu(false);
        else if (e->type() == QEvent::MouseButtonRelease)
            ShowDeviceMenu(true);
    }
    return QObject::eventFilter(watched, e);
}
