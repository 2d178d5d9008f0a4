// The viewer's one message box: notices, warnings, confirmations and the one
// text input, in the viewer's own frame, translated with "@n" values.
#pragma once

#include "session/dialogs/UN_MessageBoxModel.h"
#include "ui/UN_DialogFrame.h"

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QToolButton;

class TMessageForm : public TDialogFrame {
    Q_OBJECT
public:
    TMessageForm(QWidget* owner, const TMessageRequest& request);

    static void ShowInfo(QWidget* owner, const std::string& title, const std::string& message,
                         const std::vector<std::string>& params = {}, int closeTimerMs = 0);
    // The modal result: mrOk for "Yes", mrAbort otherwise.
    static int ShowConfirm(QWidget* owner, const std::string& title, const std::string& message,
                           const std::vector<std::string>& params = {}, int closeTimerMs = 0, bool stayOnTop = false);
    static void ShowWarning(QWidget* owner, const std::string& title, const std::string& message,
                            const std::vector<std::string>& params = {}, int closeTimerMs = 0);
    // The text on "Unlock" or Enter; nothing when the box was closed otherwise.
    static std::optional<std::string> ShowInput(QWidget* owner, const std::string& title, const std::string& message,
                                                const std::vector<std::string>& params = {});
    static int Show(QWidget* owner, const TMessageRequest& request);

    // The box shown now (null: none); closing it answers Abort.
    static TMessageForm* Current();
    void Cancel() { Answer(TMessageAnswer::CloseTimer); }

    QString Message() const;
    std::string InputText() const;
    TMessageAnswer LastAnswer() const { return m_answer; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Answer(TMessageAnswer answer);

    TMessageKind m_kind;
    QLabel* m_message = nullptr;
    QLineEdit* m_input = nullptr;
    QToolButton* m_showText = nullptr;
    QPushButton* m_first = nullptr;
    QPushButton* m_second = nullptr;
    QTimer* m_closeTimer = nullptr;
    bool m_inputEntered = false;
    TMessageAnswer m_answer = TMessageAnswer::TitleClose;
    TMessageForm* m_previous = nullptr;
};
