// The session window's toolbar and menu commands on the widget side: the
// side menu's buttons wired to the session, full screen (also without a
// window manager), maximise, the size grip, title tags, screenshots, the
// privacy button, the quality box and the credential prompt. What to send
// and when is the session's (session/commands); this only draws and forwards.
#pragma once

#include "session/commands/UN_CommandDecisions.h"

#include <QObject>
#include <QRect>

#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QSizeGrip;
class QWidget;
class TFileTrasferForm;
class TSideMenu;
class TTitleBar;
class TViewerArea;
class TViewerSession;

struct TWindowParts {
    QWidget* Window = nullptr;
    TTitleBar* TitleBar = nullptr;
    TSideMenu* SideMenu = nullptr;
    TViewerArea* Area = nullptr;
    QWidget* InfoStrip = nullptr;
    QWidget* StatusBar = nullptr;
    QComboBox* Quality = nullptr;
    QLabel* QualityLabel = nullptr;
    QSizeGrip* SizeGrip = nullptr;
    QMenu* TitleMenu = nullptr;
};

class TWindowCommands : public QObject {
    Q_OBJECT
public:
    TWindowCommands(TWindowParts parts, std::shared_ptr<TViewerSession> session);

    // After the side menu was rebuilt for a device.
    void WireSideMenu(const std::string& device);
    void ShowQualityBox(const qcmd::TQualityPlan& plan);
    void ShowPrivacyMode(const qcmd::TPrivacyLook& look);

    bool FullView() const { return m_fullView; }
    void ToggleFullScreen();
    void ToggleMaximised();
    bool Maximised() const { return m_maximised; }
    void AddTag();
    void RemoveTag();
    void TakeScreenshot();
    void Elevate();
    // "Transfer Files": the file-transfer window, made on first use.
    void ShowFileTransfer();
    TFileTrasferForm* FileTransferForm() const { return m_fileForm; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void On(const char* control, std::function<void()> action);
    void ShowDeviceMenu(bool shown);
    QRect ScreenArea(bool whole) const;

    TWindowParts m_p;
    std::shared_ptr<TViewerSession> m_session;
    std::string m_device;
    bool m_fullView = false;
    bool m_maximised = false;
    QRect m_normalGeometry;
    int m_privacyTag = 0;
    TFileTrasferForm* m_fileForm = nullptr;
};
