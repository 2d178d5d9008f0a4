/*
 * Maps each message kind to its button captions, glyph, colour and paddings, and each way of
 * closing the box to a modal result or an input answer; text translation and @-parameter filling
 * are delegated to LF_TradStrParams.
 */
#include "session/dialogs/UN_MessageBoxModel.h"

#include "support/UNA_LanguageFunction.h"

TMessageLayout GF_MessageLayout(TMessageKind kind)
{
    TMessageLayout l;
    l.Middle = {0, 40, 25};
    switch (kind) {
    case TMessageKind::Info:
        l.Buttons = {"Ok"};
        break;
    case TMessageKind::Confirm:
        l.Buttons = {"Yes", "No"};
        l.Glyph = 89;
        break;
    case TMessageKind::Warning:
        l.Buttons = {"Ok"};
        l.SingleButtonInSecondPlace = true;
        l.Glyph = 113;
        l.HighlightColour = false;
        l.ColourBGR = 0x0FD5F0;
        break;
    case TMessageKind::Input:
        l.Buttons = {"Unlock", "Abort"};
        l.Glyph = 89;
        l.ShowIcon = false;
        l.ShowMessage = false;
        l.ShowInputEdit = true;
        l.Middle = {40, 40, 37};
        break;
    }
    return l;
}

TModalResult GF_MessageResult(TMessageAnswer answer)
{
    // Only FirstButton and Enter give mrOk, so an input box closed by Escape or the timer yields
    // no text from GF_InputResult.
    return answer == TMessageAnswer::FirstButton || answer == TMessageAnswer::Enter ? mrOk : mrAbort;
}

int GF_CentredButtonPadding(int panelWidth, int buttonWidth)
{
    // Integer division; for example, a panel of 200 and a button of 80 give 100 - 40 - 4 = 56,
    // while a too-narrow panel gives 0 rather than a negative padding.
    const int padding = panelWidth / 2 - buttonWidth / 2 - 4;
    return padding > 0 ? padding : 0;
}

std::string GF_MessageText(const std::string& text, const std::vector<std::string>& params)
{
    return LF_TradStrParams(text, params);
}

std::optional<std::string> GF_InputResult(TMessageAnswer answer, const std::string& typed)
{
    if (GF_MessageResult(answer) == mrOk)
        return typed;
    return std::nullopt;
}
