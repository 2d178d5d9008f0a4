/*
 * Modal prompt in which the operator picks an address-book group for the remote computer, plus the
 * command that runs it. The constructor stores the dialog in a file-level pointer that Current()
 * returns, so the session's list reply can reach the open prompt through SetGroups; the destructor
 * clears it. The combo box and Refresh stay disabled until SetGroups delivers a list. Assign
 * records the selected id and name and accepts, and GF_RunAddressBookPrompt then hands them to the
 * session.
 */
#include "ui/GroupPromptForAddAB.h"

#include "session/core/QRTCViewerSession.h"
#include "session/dialogs/UN_AddressBookPrompt.h"
#include "support/UNA_LanguageFunction.h"
#include "app/UN_GlobalFunctions.h"
#include "ui/UN_FormLanguage.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainterPath>
#include <QPushButton>
#include <QRegion>
#include <QVBoxLayout>

namespace {
// Set at the end of the constructor and cleared by the destructor only while it still points at
// that dialog.
TForm_GroupPromptForAddAB* g_prompt = nullptr;

QString Tr(const char* text)
{
    return QString::fromStdString(LF_TradStr(text));
}
} // namespace

TForm_GroupPromptForAddAB::TForm_GroupPromptForAddAB(QWidget* owner)
    : TDialogFrame(owner, "Form_GroupPromptForAddAB")
{
    SetTitle(Tr("Add To AddressBook"));
    auto* column = new QVBoxLayout(Body());
    column->setContentsMargins(14, 10, 14, 10);
    m_title = new QLabel(kGroupsLoadingTitle, Body());
    m_title->setObjectName("scGPLabel_TitleGroupAB");
    m_title->setTextFormat(Qt::PlainText);
    m_groups = new QComboBox(Body());
    m_groups->setObjectName("scGPComboBox_Groups");
    m_groups->setEnabled(false);
    m_refresh = new QPushButton(QString::fromUtf8("\u21BB"), Body());
    m_refresh->setObjectName("scGPCharGlyphButton_UpdateAddressBookListInFloatMenu");
    m_refresh->setToolTip("Refresh List");
    m_refresh->setEnabled(false);
    m_refresh->setAutoDefault(false);
    m_assign = new QPushButton("Assign", Body());
    m_assign->setObjectName("btnOK");
    m_assign->setDefault(true);
    m_abort = new QPushButton("Abort", Body());
    m_abort->setObjectName("btnAnnulla");
    m_abort->setAutoDefault(false);
    auto* comboRow = new QHBoxLayout;
    comboRow->addWidget(m_groups, 1);
    comboRow->addWidget(m_refresh);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_assign);
    buttons->addWidget(m_abort);
    column->addWidget(m_title);
    column->addLayout(comboRow);
    column->addStretch(1);
    column->addLayout(buttons);
    setFixedSize(500, 181);
    connect(m_assign, &QPushButton::clicked, this, [this] { Assign(); });
    connect(m_abort, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    // The title shows the loading text again and Refresh stays disabled until the next SetGroups
    // call re-enables it; OnRefresh may be unset, hence the check.
    connect(m_refresh, &QPushButton::clicked, this, [this] {
        m_title->setText(QString::fromStdString(LF_TradStr(kGroupsLoadingTitle)) + "..");
        m_refresh->setEnabled(false);
        if (OnRefresh)
            OnRefresh();
    });
    // A failure to load the form's translations is only logged; the dialog still opens with its
    // built-in texts.
    try {
        LF_LoadFormLanguage(this);
    } catch (const std::exception& e) {
        GF_Log(std::string("[TForm_GroupPromptForAddAB.create] error ") + e.what(), false);
    }
    // Registered last, once every widget exists, so a SetGroups call reached through Current()
    // finds them all.
    g_prompt = this;
}

TForm_GroupPromptForAddAB::~TForm_GroupPromptForAddAB()
{
    if (g_prompt == this)
        g_prompt = nullptr;
}

TForm_GroupPromptForAddAB* TForm_GroupPromptForAddAB::Current()
{
    return g_prompt;
}

QString TForm_GroupPromptForAddAB::TitleText() const
{
    return m_title->text();
}

void TForm_GroupPromptForAddAB::SetGroups(const TGroups& groups)
{
    // An empty reply changes only the title and enables Refresh so the operator can ask again; the
    // combo box is not touched.
    if (groups.empty()) {
        m_title->setText(Tr(kGroupsNoneTitle));
        m_refresh->setEnabled(true);
        return;
    }
    m_refresh->setEnabled(false);
    m_groups->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_groups->clear();
    // Each pair shows its name and carries its id as item data, which Assign reads back.
    for (const auto& [id, name] : groups)
        m_groups->addItem(QString::fromStdString(name), QString::fromStdString(id));
    // Nothing chosen yet: "Assign" now means the shared group.
    m_groups->setCurrentIndex(-1);
    QApplication::restoreOverrideCursor();
    m_refresh->setEnabled(true);
    m_groups->setEnabled(true);
    m_groups->setFocus();
    m_title->setText(Tr(kGroupsSelectTitle));
}

void TForm_GroupPromptForAddAB::Assign()
{
    // Index -1, the state SetGroups leaves, keeps m_groupId and m_groupName as they were, so the
    // caller receives their default values.
    if (m_groups->currentIndex() >= 0) {
        m_groupId = m_groups->currentData().toString().toStdString();
        m_groupName = m_groups->currentText().toStdString();
    }
    m_addToAddBook = true;
    done(QDialog::Accepted);
}

void TForm_GroupPromptForAddAB::showEvent(QShowEvent* e)
{
    TDialogFrame::showEvent(e);
    // Top corners rounded, bottom ones square.
    QPainterPath path;
    // rect().right() is width - 1, so the +1 terms reach the far edge: at the fixed 500 px width
    // right() is 499 and the path runs to x = 500, covering all 500 columns; the bottom works the
    // same way at 181 px.
    const QRectF r = rect();
    const qreal radius = 6;
    path.moveTo(r.left(), r.bottom() + 1);
    path.lineTo(r.left(), r.top() + radius);
    path.quadTo(r.left(), r.top(), r.left() + radius, r.top());
    path.lineTo(r.right() + 1 - radius, r.top());
    path.quadTo(r.right() + 1, r.top(), r.right() + 1, r.top() + radius);
    path.lineTo(r.right() + 1, r.bottom() + 1);
    path.closeSubpath();
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void GF_RunAddressBookPrompt(QWidget* owner, TViewerSession& session)
{
    // With a prompt already open, a second request does nothing.
    if (TForm_GroupPromptForAddAB::Current())
        return;
    // The dialog lives on this stack frame for the whole exec() loop, so OnRefresh may hold the
    // session by reference.
    TForm_GroupPromptForAddAB prompt(owner);
    prompt.OnRefresh = [&session] { session.GetGroupsPopupMenu(); };
    // A list received earlier is shown at once; none asked for yet: ask now.
    if (session.GroupsReceived())
        session.SetADBListPopulated(true);
    else if (!session.GroupsRequested())
        session.GetGroupsPopupMenu();
    // Abort ends with Rejected, so only Assign leads to AddToAddressBook.
    if (prompt.exec() == QDialog::Accepted && prompt.AddToAddBook())
        session.AddToAddressBook(prompt.Group_id(), prompt.Group_name());
}
