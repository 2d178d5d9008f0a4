/*
 * Translates a form's controls and Qt's standard dialog button texts from the loaded language
 * strings, and sets one font family across a widget tree. LF_LoadFormLanguage uses the form's
 * objectName as the section and hands every child object to TranslateObject. TranslateObject picks
 * the lookup by the object's kind: menu captions for actions, menus, group boxes and tabs, and a
 * caption plus a hint for buttons and labels. Each lookup is given the control's current text, and
 * its result replaces that text. LF_InstallStandardDialogTexts installs one translator per
 * application, and it answers only the platform theme's button texts.
 */
#include "ui/UN_FormLanguage.h"

#include "app/UN_GlobalFunctions.h"
#include "app/UN_GlobalVars.h"
#include "support/UNA_LanguageFunction.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QMenu>
#include <QTabWidget>
#include <QTranslator>
#include <QWidget>

#include <exception>

namespace {

std::string Std(const QString& s)
{
    return s.toStdString();
}

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

bool IsEnglish(const std::string& language)
{
    // The comparison ignores case, so "english" and "ENGLISH" also count as English.
    return QString::compare(Q(language), QStringLiteral("English"), Qt::CaseInsensitive) == 0;
}

void TranslateObject(QObject* object, const std::string& section)
{
    const std::string name = Std(object->objectName());
    // An object without a name has no key to look up, so it is skipped; this also skips Qt's
    // unnamed internal children.
    if (name.empty())
        return;
    // Each branch returns, so an object is translated in only one way.
    if (auto* action = qobject_cast<QAction*>(object)) {
        action->setText(Q(LF_FormMenuCaption(section, name, Std(action->text()))));
        return;
    }
    if (auto* menu = qobject_cast<QMenu*>(object)) {
        menu->setTitle(Q(LF_FormMenuCaption(section, name, Std(menu->title()))));
        return;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(object)) {
        button->setText(Q(LF_FormCaption(section, name, Std(button->text()))));
        button->setToolTip(Q(LF_FormHint(section, name, Std(button->toolTip()))));
        return;
    }
    if (auto* label = qobject_cast<QLabel*>(object)) {
        label->setText(Q(LF_FormCaption(section, name, Std(label->text()))));
        label->setToolTip(Q(LF_FormHint(section, name, Std(label->toolTip()))));
        return;
    }
    // Containers: only a caption that is shown is translated.
    if (auto* group = qobject_cast<QGroupBox*>(object)) {
        if (!group->title().isEmpty())
            group->setTitle(Q(LF_FormMenuCaption(section, name, Std(group->title()))));
        return;
    }
    // Tab captions are keyed by each page widget's objectName, not by the tab widget's. A page
    // without a name, or with an empty tab text, keeps its caption.
    if (auto* tabs = qobject_cast<QTabWidget*>(object)) {
        for (int i = 0; i < tabs->count(); ++i) {
            const std::string page = Std(tabs->widget(i)->objectName());
            if (!page.empty() && !tabs->tabText(i).isEmpty())
                tabs->setTabText(i, Q(LF_FormMenuCaption(section, page, Std(tabs->tabText(i)))));
        }
    }
}

// Qt asks its platform theme for the standard button texts through these
// contexts; everything else is left to other translators.
class TStandardDialogTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;
    // Reporting itself as not empty keeps this translator consulted even though no translation
    // file is loaded into it.
    bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* sourceText, const char* /*disambiguation*/,
                      int /*n*/) const override
    {
        // An empty result tells Qt that nothing was translated, so other translators or the source
        // text are used.
        if (!context || !sourceText)
            return {};
        const QByteArray ctx(context);
        if (ctx != "QPlatformTheme" && ctx != "QGnomeTheme" && ctx != "QKdeTheme")
            return {};
        QString source = QString::fromUtf8(sourceText);
        // The mnemonic ampersand is stripped, so "&Yes" matches "Yes"; the returned text carries
        // no mnemonic.
        source.remove(QLatin1Char('&'));
        // The texts are read on every call, so a language change reaches the next dialog.
        const TStandardDialogTexts t = LF_StandardDialogTexts();
        if (source == QLatin1String("OK"))
            return Q(t.OK);
        if (source == QLatin1String("Cancel"))
            return Q(t.Cancel);
        if (source == QLatin1String("Yes"))
            return Q(t.Yes);
        if (source == QLatin1String("No"))
            return Q(t.No);
        if (source == QLatin1String("Retry"))
            return Q(t.Retry);
        return {};
    }
};

} // namespace

void LF_LoadFormLanguage(QWidget* form, int /*level*/, bool onlyWhenNotEnglish)
{
    if (!form)
        return;
    if (onlyWhenNotEnglish && IsEnglish(GV_Language))
        return;
    try {
        const std::string section = Std(form->objectName());
        // Only the primary form has its window title translated, with the section used as its own
        // key.
        if (section == "PrimaryForm")
            form->setWindowTitle(Q(LF_FormMenuCaption(section, section, Std(form->windowTitle()))));
        // findChildren searches recursively, so nested controls and actions parented under the
        // form are visited too.
        for (QObject* child : form->findChildren<QObject*>())
            TranslateObject(child, section);
    } catch (const std::exception& e) {
        // An exception stops the loop, so the remaining children keep their designed texts; it is
        // logged rather than passed to the caller.
        GF_Log(std::string("[LF_LoadFormLanguage] EX: ") + e.what(), true);
    }
}

void LF_ModifyFontsFor(QWidget* control, const QString& fontName)
{
    if (!control)
        return;
    try {
        QList<QWidget*> widgets = control->findChildren<QWidget*>();
        // The control itself is prepended, so it is changed along with its descendants.
        widgets.prepend(control);
        for (QWidget* w : widgets) {
            QFont font = w->font();
            font.setFamily(fontName);
            w->setFont(font);
        }
    } catch (const std::exception& e) {
        GF_Log(std::string("[UN_LanguageFunction.LF_ModifyFontsFor] error: ") + e.what(), true);
    }
}

void LF_InstallStandardDialogTexts()
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    // Owned by the application, so a later application gets its own.
    static QPointer<TStandardDialogTranslator> installed;
    if (installed)
        return;
    installed = new TStandardDialogTranslator(app);
    QCoreApplication::installTranslator(installed);
}
