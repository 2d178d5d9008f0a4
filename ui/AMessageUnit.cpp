/*
 * Builds and runs the viewer's modal message box. The constructor takes the layout for the
 * request's kind from GF_MessageLayout and builds the icon, message, optional password edit and
 * one or two buttons, then sizes the form to a fixed width and the height the text needs. Buttons,
 * title close, Escape, Enter and the timer all end in Answer, which stores the answer and ends the
 * dialog with GF_MessageResult. Open boxes are chained through g_current and m_previous. Show and
 * its helpers load translations, start the timer and run the box modally.
 */
#include "ui/AMessageUnit.h"

#include "support/UNA_LanguageFunction.h"
#include "ui/UN_FormLanguage.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Also used for centring a single button and for measuring the text height, so those stay
// consistent with setFixedWidth.
constexpr int kFormWidth = 420;
constexpr int kButtonWidth = 100;
// The newest box still open; each form remembers the one that was current before it.
TMessageForm* g_current = nullptr;

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The standard caption of the kind, as the language file names it.
QString StandardCaption(TMessageKind kind)
{
    const TStandardDialogTexts t = LF_StandardDialogTexts();
    switch (kind) {
    case TMessageKind::Info: return Q(t.Information);
    case TMessageKind::Warning: return Q(t.Warning);
    case TMessageKind::Confirm:
    // Input boxes share the Confirm caption.
    case TMessageKind::Input: return Q(t.Confirm);
    }
    return {};
}

QString GlyphFor(const TMessageLayout& l)
{
    switch (l.Glyph) {
    case 89: return QString::fromUtf8("?");
    case 113: return QString::fromUtf8("\u26A0");
    // Every Glyph value other than the two listed shows "i".
    default: return QString::fromUtf8("i");
    }
}
} // namespace

TMessageForm::TMessageForm(QWidget* owner, const TMessageRequest& request)
    : TDialogFrame(owner, "MessageForm"), m_kind(request.Kind)
{
    const TMessageLayout l = GF_MessageLayout(request.Kind);
    SetTitle(Q(GF_MessageText(request.Title, request.Params)));
    // An empty translated title falls back to the standard caption for the kind.
    if (Title().isEmpty())
        SetTitle(StandardCaption(request.Kind));
    if (request.StayOnTop)
        setWindowFlag(Qt::WindowStaysOnTopHint);

    auto* column = new QVBoxLayout(Body());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* middleRow = new QHBoxLayout;
    middleRow->setContentsMargins(0, 0, 0, 0);
    if (l.ShowIcon) {
        auto* image = new QLabel(GlyphFor(l), Body());
        image->setObjectName("MessageImage");
        image->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        image->setFixedWidth(70);
        // Without highlight, the low byte of ColourBGR becomes the first hex pair, so 0x0000FF
        // gives "#ff0000"; each byte is padded to two digits.
        const QString colour = l.HighlightColour ? QString("#2a82da")
                                                 : QString("#%1%2%3")
                                                       .arg(l.ColourBGR & 0xFF, 2, 16, QChar('0'))
                                                       .arg((l.ColourBGR >> 8) & 0xFF, 2, 16, QChar('0'))
                                                       .arg((l.ColourBGR >> 16) & 0xFF, 2, 16, QChar('0'));
        image->setStyleSheet(QString("color:%1;font-size:30px;font-weight:bold;padding-top:20px;").arg(colour));
        middleRow->addWidget(image);
    }
    auto* middle = new QWidget(Body());
    middle->setObjectName("scGPPanel_MiddleContainer");
    auto* middleColumn = new QVBoxLayout(middle);
    middleColumn->setContentsMargins(l.Middle.Left, l.Middle.Top, l.Middle.Right, 10);
    m_message = new QLabel(middle);
    m_message->setObjectName("MessageLabel");
    m_message->setWordWrap(true);
    GF_SetPlainText(m_message, Q(GF_MessageText(request.Text, request.Params)));
    m_message->setVisible(l.ShowMessage);
    middleColumn->addWidget(m_message);
    if (l.ShowInputEdit) {
        auto* editRow = new QHBoxLayout;
        auto* lock = new QLabel(QString::fromUtf8("\U0001F512"), middle);
        lock->setObjectName("scGPCharImage_LockInsAccount");
        editRow->addWidget(lock);
        m_input = new QLineEdit(middle);
        m_input->setObjectName("scEdit_Input");
        // The edit starts masked as a password; the show-text button appears only after the first
        // entry (see eventFilter) and toggles the echo mode.
        m_input->setEchoMode(QLineEdit::Password);
        m_input->installEventFilter(this);
        editRow->addWidget(m_input, 1);
        m_showText = new QToolButton(middle);
        m_showText->setObjectName("scEdit_InputShowText");
        m_showText->setText(QString::fromUtf8("\U0001F441"));
        m_showText->setCheckable(true);
        m_showText->setVisible(false);
        connect(m_showText, &QToolButton::toggled, this,
                [this](bool on) { m_input->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password); });
        editRow->addWidget(m_showText);
        middleColumn->addLayout(editRow);
    }
    middleColumn->addStretch(1);
    middleRow->addWidget(middle, 1);
    column->addLayout(middleRow, 1);

    auto* buttons = new QWidget(Body());
    buttons->setObjectName("scGPPanel_ContainerButton");
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(10, 8, 10, 10);
    // The first button is the default and answers FirstButton; a second button is made only when
    // the layout lists more than one.
    m_first = new QPushButton(Q(LF_TradStr(l.Buttons[0])), buttons);
    m_first->setObjectName("OkButton");
    m_first->setFixedWidth(kButtonWidth);
    m_first->setDefault(true);
    connect(m_first, &QPushButton::clicked, this, [this] { Answer(TMessageAnswer::FirstButton); });
    if (l.Buttons.size() > 1) {
        m_second = new QPushButton(Q(LF_TradStr(l.Buttons[1])), buttons);
        m_second->setObjectName("btnAnnulla");
        m_second->setFixedWidth(kButtonWidth);
        m_second->setAutoDefault(false);
        connect(m_second, &QPushButton::clicked, this, [this] { Answer(TMessageAnswer::SecondButton); });
        buttonRow->addStretch(1);
        buttonRow->addWidget(m_first);
        buttonRow->addWidget(m_second);
    } else {
        // One button, centred in the panel.
        const int pad = GF_CentredButtonPadding(kFormWidth, kButtonWidth);
        buttonRow->setContentsMargins(pad, 8, pad, 10);
        buttonRow->addWidget(m_first);
    }
    column->addWidget(buttons);
    connect(CloseButton(), &QToolButton::clicked, this, [this] { Answer(TMessageAnswer::TitleClose); });

    // Fixed width, the height the message needs.
    setFixedWidth(kFormWidth);
    // The text width is the form width less the 70-pixel icon column and the side margins. With a
    // top margin of 20 and text 45 high, the height is 30 + 20 + 45 + 20 + 50 = 165; text shorter
    // than 30 still counts as 30.
    const int textHeight = l.ShowMessage ? m_message->heightForWidth(kFormWidth - (l.ShowIcon ? 70 : 0) -
                                                                      l.Middle.Left - l.Middle.Right)
                                         : 30;
    setFixedHeight(30 + l.Middle.Top + std::max(textHeight, 30) + 20 + 50);

    // The timer is only created here; Show starts it after translations load, and ShowInput never
    // sets one.
    if (request.CloseTimerMs > 0) {
        m_closeTimer = new QTimer(this);
        m_closeTimer->setSingleShot(true);
        m_closeTimer->setInterval(request.CloseTimerMs);
        connect(m_closeTimer, &QTimer::timeout, this, [this] { Answer(TMessageAnswer::CloseTimer); });
    }
    if (m_input)
        m_input->setFocus();
    else
        m_first->setFocus();
    // Pushes this box onto the chain. On finish it is popped only if it is still the newest, so
    // closing an older box first leaves g_current alone.
    m_previous = g_current;
    g_current = this;
    // finished fires from done, so every answer path stops the timer and restores the chain.
    connect(this, &QDialog::finished, this, [this] {
        if (m_closeTimer)
            m_closeTimer->stop();
        if (g_current == this)
            g_current = m_previous;
    });
}

TMessageForm* TMessageForm::Current()
{
    return g_current;
}

QString TMessageForm::Message() const
{
    return m_message->text();
}

std::string TMessageForm::InputText() const
{
    return m_input ? m_input->text().toStdString() : std::string();
}

void TMessageForm::Answer(TMessageAnswer answer)
{
    m_answer = answer;
    // m_answer is set before done so that LastAnswer is valid once exec returns.
    done(GF_MessageResult(answer));
}

void TMessageForm::reject()
{
    // Escape and other reject paths record Escape instead of a plain rejection.
    Answer(TMessageAnswer::Escape);
}

void TMessageForm::keyPressEvent(QKeyEvent* e)
{
    // Handled here so that Enter records its own answer instead of the base class clicking the
    // default button.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        Answer(TMessageAnswer::Enter);
        return;
    }
    TDialogFrame::keyPressEvent(e);
}

bool TMessageForm::eventFilter(QObject* watched, QEvent* e)
{
    // The first entry into the edit clears it and offers the show-text button.
    if (watched == m_input && e->type() == QEvent::FocusIn && !m_inputEntered) {
        // Setting the flag first makes the clear happen only once, so later focus changes keep the
        // typed text.
        m_inputEntered = true;
        m_input->clear();
        m_showText->setVisible(true);
    }
    // Returns the base class result, so the focus event still goes through.
    return TDialogFrame::eventFilter(watched, e);
}

int TMessageForm::Show(QWidget* owner, const TMessageRequest& request)
{
    TMessageForm form(owner, request);
    LF_LoadFormLanguage(&form);
    if (form.m_closeTimer)
        form.m_closeTimer->start();
    // An arrow cursor is forced while the box is modal, and the previous cursor is restored
    // afterwards.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    const int result = form.exec();
    QApplication::restoreOverrideCursor();
    // Any result other than mrOk becomes mrAbort.
    return result == mrOk ? mrOk : mrAbort;
}

void TMessageForm::ShowInfo(QWidget* owner, const std::string& title, const std::string& message,
                            const std::vector<std::string>& params, int closeTimerMs)
{
    Show(owner, {TMessageKind::Info, title, message, params, closeTimerMs, false});
}

int TMessageForm::ShowConfirm(QWidget* owner, const std::string& title, const std::string& message,
                              const std::vector<std::string>& params, int closeTimerMs, bool stayOnTop)
{
    return Show(owner, {TMessageKind::Confirm, title, message, params, closeTimerMs, stayOnTop});
}

void TMessageForm::ShowWarning(QWidget* owner, const std::string& title, const std::string& message,
                               const std::vector<std::string>& params, int closeTimerMs)
{
    Show(owner, {TMessageKind::Warning, title, message, params, closeTimerMs, false});
}

std::optional<std::string> TMessageForm::ShowInput(QWidget* owner, const std::string& title,
                                                   const std::string& message, const std::vector<std::string>& params)
{
    TMessageForm form(owner, {TMessageKind::Input, title, message, params, 0, false});
    LF_LoadFormLanguage(&form);
    // The exec result is unused; GF_InputResult decides from the stored answer and the edit text.
    form.exec();
    return GF_InputResult(form.LastAnswer(), form.InputText());
}
