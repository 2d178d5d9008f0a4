// Translating a Qt form by control names, and the standard dialog buttons.
#include "app/UN_GlobalVars.h"
#include "support/UNA_LanguageFunction.h"
#include "ui/UN_FormLanguage.h"
#include "ui/UN_SideMenu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace {

// Creates one QApplication on first call and hands back that same one afterwards, because widgets
// cannot be built without it. The argument count and array are static because QApplication keeps
// references to them for as long as it lives.
QApplication& App()
{
    static int argc = 1;
    static char name[] = "helpers_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// Parses the given text as a language file and installs it as the strings the form and dialog
// lookups read. TearDown removes it again, so no test sees another test's strings.
void UseStrings(const char* text)
{
    LF_SetLanguageStrings(std::make_shared<const una::TMemIniFile>(una::TMemIniFile::Parse(text)));
}

// Sections are named after forms and their keys after control names, so the same btnOK key gives
// different texts under Form_SessionNote and PrimaryForm. A _HINTS section supplies tooltips. The
// test below shows the escapes: &#91;mai&#93; comes out as [mai], and c` comes out as c'.
const char* const kStrings =
    "[MESSAGES_STRINGS]\n"
    "Conferma=Confirm\n"
    "Si=Yes\n"
    "[Form_SessionNote]\n"
    "btnOK=Aggiungi\n"
    "scGPCheckBox_DoNotPrompt=Non chiedere pi\xC3\xB9 &#91;mai&#93;\n"
    "Label_MaxChar=Max 1000 c`\n"
    "scRichEdit_SessionNote=must not change\n"
    "Addatag1=Aggiungi un tag\n"
    "scGPPanel_ticket=Ticket\n"
    "[Form_SessionNote_HINTS]\n"
    "scGPCheckBox_DoNotPrompt=Riabilitabile nelle opzioni\n"
    "[PrimaryForm]\n"
    "PrimaryForm=Finestra principale\n"
    "btnOK=OK tradotto\n";

// Every control is created with the form, or the group box inside it, as parent, so the form
// deletes them all when a NoteForm goes out of scope. Each object name set below is the key that
// the language lookup uses.
struct NoteForm {
    QWidget form;
    QPushButton* ok = new QPushButton("Add", &form);
    QPushButton* abort = new QPushButton("Abort", &form);
    QCheckBox* doNotPrompt = nullptr;
    QLabel* maxChar = new QLabel("Max 1000 c.", &form);
    QLineEdit* note = new QLineEdit("typed note", &form);
    QAction* tag = new QAction("Add a tag", &form);
    QGroupBox* ticket = new QGroupBox("Ticket box", &form);

    explicit NoteForm(const char* formName)
    {
        form.setObjectName(formName);
        form.setWindowTitle("designed title");
        ok->setObjectName("btnOK");
        abort->setObjectName("btnAnnulla");
        maxChar->setObjectName("Label_MaxChar");
        note->setObjectName("scRichEdit_SessionNote");
        tag->setObjectName("Addatag1");
        ticket->setObjectName("scGPPanel_ticket");
        // Nested inside a container: found all the same.
        doNotPrompt = new QCheckBox("Do not prompt again", ticket);
        doNotPrompt->setObjectName("scGPCheckBox_DoNotPrompt");
        doNotPrompt->setToolTip("designed hint");
    }
};

class FormLanguage : public ::testing::Test {
protected:
    void SetUp() override { App(); }
    // Clears both the installed strings and the language name, so each test starts with no
    // language file and no language chosen.
    void TearDown() override
    {
        LF_SetLanguageStrings(nullptr);
        GV_Language.clear();
    }
};

TEST_F(FormLanguage, ControlsAreTranslatedByFormAndControlName)
{
    UseStrings(kStrings);
    NoteForm f("Form_SessionNote");
    LF_LoadFormLanguage(&f.form);

    EXPECT_EQ(f.ok->text(), "Aggiungi");
    EXPECT_EQ(f.abort->text(), "Abort");                           // no key: as designed
    EXPECT_EQ(f.doNotPrompt->text(), QString::fromUtf8("Non chiedere pi\xC3\xB9 [mai]"));
    EXPECT_EQ(f.doNotPrompt->toolTip(), "Riabilitabile nelle opzioni");
    EXPECT_EQ(f.maxChar->text(), "Max 1000 c'");
    EXPECT_EQ(f.note->text(), "typed note");                       // editors keep what they hold
    EXPECT_EQ(f.tag->text(), "Aggiungi un tag");
    EXPECT_EQ(f.ticket->title(), "Ticket");
    EXPECT_EQ(f.form.windowTitle(), "designed title");             // only PrimaryForm has its title translated

    NoteForm primary("PrimaryForm");
    LF_LoadFormLanguage(&primary.form);
    EXPECT_EQ(primary.form.windowTitle(), "Finestra principale");
    EXPECT_EQ(primary.ok->text(), "OK tradotto");
}

// With the language ENGLISH, passing true for the third argument leaves the designed texts.
// Passing false translates the form even so.
TEST_F(FormLanguage, EnglishCanBeSkippedOnRequest)
{
    UseStrings(kStrings);
    GV_Language = "ENGLISH";
    NoteForm f("Form_SessionNote");
    LF_LoadFormLanguage(&f.form, 0, true);
    EXPECT_EQ(f.ok->text(), "Add");
    LF_LoadFormLanguage(&f.form, 0, false);
    EXPECT_EQ(f.ok->text(), "Aggiungi");
}

// Only the font family is replaced, on the form and on nested children alike. The point size check
// shows that each child keeps its own size.
TEST_F(FormLanguage, FontNameReachesEveryChild)
{
    NoteForm f("Form_SessionNote");
    const int pointSize = f.doNotPrompt->font().pointSize();
    LF_ModifyFontsFor(&f.form, "Roboto");
    EXPECT_EQ(f.form.font().family(), "Roboto");
    EXPECT_EQ(f.doNotPrompt->font().family(), "Roboto");
    EXPECT_EQ(f.note->font().family(), "Roboto");
    EXPECT_EQ(f.doNotPrompt->font().pointSize(), pointSize);
}

TEST_F(FormLanguage, StandardDialogButtonsShowTheLanguageTexts)
{
    // Called twice, so the texts below are checked after a repeated install.
    LF_InstallStandardDialogTexts();
    LF_InstallStandardDialogTexts();
    {
        // No language file: the Italian words.
        QMessageBox box(QMessageBox::Question, QString::fromStdString(LF_StandardDialogTexts().Confirm), "?",
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        EXPECT_EQ(box.button(QMessageBox::Yes)->text(), "Si");
        EXPECT_EQ(box.button(QMessageBox::No)->text(), "No");
        EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), "Annulla");
        EXPECT_EQ(box.windowTitle(), "Conferma");
    }
    UseStrings(kStrings);
    // The title is looked up again after UseStrings and now reads Confirm, so the texts are read
    // at use rather than fixed at install. Retry has no key in kStrings, so it keeps its built-in
    // Italian word.
    QMessageBox box(QMessageBox::Question, QString::fromStdString(LF_StandardDialogTexts().Confirm), "?",
                    QMessageBox::Yes | QMessageBox::Retry);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), "Yes");
    EXPECT_EQ(box.button(QMessageBox::Retry)->text(), "Riprova");
    EXPECT_EQ(box.windowTitle(), "Confirm");
}

// Built once per language: button name -> shown text and hint.
std::map<std::string, std::pair<std::string, std::string>> SideMenuTexts(const char* device)
{
    QWidget window;
    TSideMenu menu(&window);
    menu.SetDevice(device);
    std::map<std::string, std::pair<std::string, std::string>> texts;
    for (const QPushButton* b : window.findChildren<QPushButton*>())
        texts[b->objectName().toStdString()] = {b->text().toStdString(), b->toolTip().toStdString()};
    return texts;
}

TEST_F(FormLanguage, SideMenuShowsTheItalianTextsOfTheLanguageFile)
{
    std::ifstream in(QORA_LANG_SOURCE_DIR "/LangIT", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const auto italian =
        std::make_shared<const una::TMemIniFile>(una::TMemIniFile::Parse(una::DecodeTextFileBytes(bytes.str())));
    // Each English text must have its translation in the file, and show it.
    const auto translation = [&](const std::string& english) {
        // A key missing from the file yields a marker that no shown text equals, so the failure
        // message names the untranslated English text.
        return italian->Value("MESSAGES_STRINGS", una::LF_EscapeKey(english)).value_or("<missing: " + english + ">");
    };
    for (const char* device : {"PC", "MAC", "LNX", "ADR", "IOS"}) {
        // The menu is built twice for the same device, first with no strings (English) and then
        // with the Italian file, so each button name can be matched with its own English text.
        LF_SetLanguageStrings(nullptr);
        const auto english = SideMenuTexts(device);
        LF_SetLanguageStrings(italian);
        const auto shown = SideMenuTexts(device);
        ASSERT_EQ(shown.size(), english.size());
        for (const auto& [name, texts] : shown) {
            EXPECT_EQ(texts.first, translation(english.at(name).first)) << device << " " << name;
            EXPECT_EQ(texts.second, translation(english.at(name).second)) << device << " " << name;
        }
    }
    // Pins one concrete Italian text for the PC menu, as a fixed point beside the comparisons
    // above.
    EXPECT_EQ(SideMenuTexts("PC").at("butFVFileTrasfer").first, "Trasferisci file");
}

} // namespace
