/*
 * Builds the modal "Switch connection" dialog and runs it. The constructor lays out three
 * unchecked permission switches, a disabled row of monitor checkboxes and Confirm/Abort buttons in
 * the TDialogFrame body, then loads translations. SetMonitors must fill the list before exec(),
 * because Confirm accepts only when at least one monitor is checked. Only then does it copy the
 * checked monitors and the switches into m_choice. GF_RunSwitchConnection ties these together, and
 * only an accepted dialog whose choice yields a close request ends the session.
 */
#include "ui/RevertConnections.h"

#include "app/UN_GlobalFunctions.h"
#include "session/core/QRTCViewerSession.h"
#include "support/UNA_LanguageFunction.h"
#include "ui/UN_FormLanguage.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Every switch starts unchecked, so a permission is granted only when the operator ticks it.
QCheckBox* Switch(QWidget* parent, const char* name, const char* text)
{
    auto* s = new QCheckBox(text, parent);
    s->setObjectName(name);
    s->setChecked(false);
    return s;
}
} // namespace

TFRevertConnections::TFRevertConnections(QWidget* owner) : TDialogFrame(owner, "FRevertConnections")
{
    SetTitle("Switch connection");
    auto* column = new QVBoxLayout(Body());
    column->setContentsMargins(14, 8, 14, 10);
    auto* permission = new QLabel("Permission", Body());
    permission->setObjectName("scGPLabel_Permission");
    permission->setStyleSheet("font-weight:bold;");
    m_allowRemoteControl = Switch(Body(), "scCheckBox_AllowRemoteControl", "Allow remote control (mouse, keyboard)");
    m_allowFileSharing = Switch(Body(), "scGPToggleSwitch_allowFileSharing", "Allow file sharing");
    m_shareClipboard = Switch(Body(), "scGPToggleSwitch_ShareClipboard", "Share the clipboard");
    auto* monitorsLabel = new QLabel("Monitors to show", Body());
    monitorsLabel->setObjectName("scGPLabel_Monitors");
    monitorsLabel->setStyleSheet("font-weight:bold;");
    m_monitors = new QListWidget(Body());
    m_monitors->setObjectName("CheckListBox_Monitor");
    m_monitors->setFlow(QListView::LeftToRight);
    m_monitors->setFixedHeight(28);
    // The operator cannot change which monitors are shown.
    m_monitors->setEnabled(false);
    m_confirm = new QPushButton("Confirm", Body());
    m_confirm->setObjectName("scGPButton_Confirm");
    m_confirm->setDefault(true);
    m_abort = new QPushButton("Abort", Body());
    m_abort->setObjectName("scGPButton_abort");
    m_abort->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_confirm);
    buttons->addWidget(m_abort);
    column->addWidget(permission);
    column->addWidget(m_allowRemoteControl);
    column->addWidget(m_allowFileSharing);
    column->addWidget(m_shareClipboard);
    column->addWidget(monitorsLabel);
    column->addWidget(m_monitors);
    column->addStretch(1);
    column->addLayout(buttons);
    setFixedSize(440, 235);
    connect(m_confirm, &QPushButton::clicked, this, [this] { Confirm(); });
    // Abort clears any earlier choice, so afterwards Choice() reads as not confirmed even if the
    // dialog was confirmed before.
    connect(m_abort, &QPushButton::clicked, this, [this] {
        m_choice.Monitors.clear();
        done(QDialog::Rejected);
    });
    // A failed translation load is logged, and the dialog still opens with its built-in English
    // texts.
    try {
        LF_LoadFormLanguage(this);
        SetTitle(QString::fromStdString(LF_TradStr("Switch connection")));
    } catch (const std::exception& e) {
        GF_Log(std::string("[TFRevertConnections.create] error ") + e.what(), false);
    }
}

void TFRevertConnections::SetMonitors(int number)
{
    m_monitors->clear();
    // Each name from GF_RevertMonitors becomes a checked item. Since the list is disabled, these
    // checks are exactly what Confirm later reads.
    for (const std::string& name : GF_RevertMonitors(number)) {
        auto* item = new QListWidgetItem(QString::fromStdString(name), m_monitors);
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setCheckState(Qt::Checked);
    }
}

void TFRevertConnections::Confirm()
{
    // The choice is built in a local first, so m_choice keeps its old value when Confirm returns
    // without closing.
    TRevertChoice choice;
    for (int i = 0; i < m_monitors->count(); ++i)
        if (m_monitors->item(i)->checkState() == Qt::Checked)
            choice.Monitors.push_back(m_monitors->item(i)->text().toStdString());
    if (choice.Monitors.empty())
        return; // stays open
    choice.AllowRemoteControl = m_allowRemoteControl->isChecked();
    choice.AllowFileSharing = m_allowFileSharing->isChecked();
    choice.ShareClipboard = m_shareClipboard->isChecked();
    m_choice = choice;
    done(QDialog::Accepted);
}

void GF_RunSwitchConnection(QWidget* owner, TViewerSession& session)
{
    TFRevertConnections dialog(owner);
    // Confirm accepts only with a checked monitor, so the list from GF_RevertMonitors(1) decides
    // whether the dialog can be confirmed at all.
    dialog.SetMonitors(1);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // GF_RevertCloseRequest may yield nothing. In that case the session keeps running even though
    // the dialog was confirmed.
    if (const auto request = GF_RevertCloseRequest(dialog.Choice()))
        session.CloseConnectionAndApp(*request);
}
