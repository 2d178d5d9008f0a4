// Adding the remote computer to the address book: the operator picks one of
// the host application's groups (or none: the shared group).
#pragma once

#include "ui/UN_DialogFrame.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class TViewerSession;

class TForm_GroupPromptForAddAB : public TDialogFrame {
    Q_OBJECT
public:
    using TGroups = std::vector<std::pair<std::string, std::string>>; // id, name

    explicit TForm_GroupPromptForAddAB(QWidget* owner);
    ~TForm_GroupPromptForAddAB() override;

    // The one prompt that exists (null: none).
    static TForm_GroupPromptForAddAB* Current();

    // Main thread: the list arrived; fills the combo box in order.
    void SetGroups(const TGroups& groups);
    // "Refresh List" asks the host application again.
    std::function<void()> OnRefresh;

    bool AddToAddBook() const { return m_addToAddBook; }
    const std::string& Group_id() const { return m_groupId; }
    const std::string& Group_name() const { return m_groupName; }
    QString TitleText() const;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void Assign();

    QLabel* m_title;
    QComboBox* m_groups;
    QPushButton* m_refresh;
    QPushButton* m_assign;
    QPushButton* m_abort;
    bool m_addToAddBook = false;
    std::string m_groupId, m_groupName;
};

// The add-to-address-book command: the prompt (one at a time), then the
// session's confirmation and ADDTAB.
void GF_RunAddressBookPrompt(QWidget* owner, TViewerSession& session);
