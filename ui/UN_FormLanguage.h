// Translation of a form's controls and of Qt's standard dialog buttons from
// the loaded language strings (see support/UNA_LanguageFunction.h).
#pragma once

#include <QString>

class QWidget;

// Translates the controls of form by their objectName: the section is the
// form's objectName, captions come from it, hints (tool tips) from its
// "_HINTS" section. Buttons, labels, menu actions, group-box titles and tab
// captions are translated; editors and combo boxes keep their text. Only a
// form named "PrimaryForm" also has its window title translated. A missing
// key leaves the control as designed. level is kept for the callers' shape.
void LF_LoadFormLanguage(QWidget* form, int level = 0, bool onlyWhenNotEnglish = false);

// Sets the font family of control and of every child widget; the other font
// attributes stay.
void LF_ModifyFontsFor(QWidget* control, const QString& fontName);

// Makes Qt's standard dialog buttons (Yes, No, OK, Cancel, Retry) show the
// language's texts: the Italian words when the file has no translation.
// Needs a QCoreApplication; installing twice does nothing more.
void LF_InstallStandardDialogTexts();
