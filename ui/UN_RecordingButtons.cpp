// The recording buttons of the side menu, the recording strip and the opener
// of a finished recording's folder.
#include "ui/Main.h"

#include "session/commands/UN_FolderOpener.h"
#include "session/core/QRTCViewerSession.h"
#include "support/UNA_LanguageFunction.h"
#include "ui/UN_SideMenu.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>


namespace {

// All three record buttons share one handler and one look, and any that the side menu does not
// have are skipped.
const char* const kRecordButtons[] = {"scGPCharGlyphButton_SessionRec", "scGPCharGlyphButton_SessionRec_C",
                                      "scGPCharGlyphButton_SessionRec_iOS"};

QString Tr(const char* text)
{
    return QString::fromStdString(LF_TradStr(text));
}

} // namespace

void TDesktopView::WireRecordingButtons()
{
    for (const char* name : kRecordButtons) {
        QPushButton* b = m_sideMenu->Button(name);
        if (!b)
            continue;
        b->setEnabled(true);
        connect(b, &QPushButton::clicked, this, [this] {
            // The menu folds only when StartStopRecording reports success.
            if (m_session->StartStopRecording())
                m_sideMenu->Toggle();
        });
    }
    // The buttons start out matching the session's current recording state.
    ShowRecording(m_session->IsRecording());
}

void TDesktopView::ShowRecording(bool on)
{
    for (const char* name : kRecordButtons) {
        QPushButton* b = m_sideMenu->Button(name);
        if (!b)
            continue;
        b->setToolTip(Tr(on ? "Stop session recording" : "Start session recording"));
        // Red on top of the menu's own look, which stays.
        if (!b->property("menuStyle").isValid())
            b->setProperty("menuStyle", b->styleSheet());
        const QString menuStyle = b->property("menuStyle").toString();
        b->setStyleSheet(on ? menuStyle + " QPushButton{color:#E02020;}" : menuStyle);
        b->setProperty("recording", on);
    }
}

void TDesktopView::ShowRecordingInfo(const std::string& text)
{
    // The label is created on the first non-empty text, placed right after the session count. If
    // that parent's layout is not a box layout, the label is parented but not inserted.
    if (!m_recordingInfo && !text.empty() && m_sessionCount) {
        m_recordingInfo = new QLabel(m_sessionCount->parentWidget());
        if (auto* box = qobject_cast<QBoxLayout*>(m_sessionCount->parentWidget()->layout()))
            box->insertWidget(box->indexOf(m_sessionCount) + 1, m_recordingInfo);
    }
    if (m_recordingInfo) {
        m_recordingInfo->setText(QString::fromStdString(text));
        // Empty text hides the label instead of showing a blank one.
        m_recordingInfo->setVisible(!text.empty());
    }
}

void TDesktopView::OpenFolder(const std::string& folder)
{
    qcmd::OpenFolderInFileManager(folder);
}
