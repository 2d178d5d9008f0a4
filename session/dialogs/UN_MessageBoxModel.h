// What the viewer's message box shows and answers, by kind: buttons, glyph,
// colour, paddings and the modal result of every way of closing it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class TMessageKind { Info, Confirm, Warning, Input };

// Modal results as the callers compare them.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrAbort = 3 };

// How the box was closed.
enum class TMessageAnswer { FirstButton, SecondButton, Enter, Escape, TitleClose, CloseTimer };

struct TMessagePadding {
    int Left = 0, Right = 0, Top = 0;
};

struct TMessageLayout {
    // Button captions (English, translated when shown); one or two.
    std::vector<std::string> Buttons;
    // The single remaining button sits where the second one would be.
    bool SingleButtonInSecondPlace = false;
    bool ShowIcon = true;
    int Glyph = 0;            // 0: the default glyph
    bool HighlightColour = true;
    uint32_t ColourBGR = 0;   // when !HighlightColour
    bool ShowMessage = true;
    bool ShowInputEdit = false;
    TMessagePadding Middle;
};

TMessageLayout GF_MessageLayout(TMessageKind kind);

// Modal result for an answer: Enter and the first button are OK, anything
// else (second button, Escape, title-bar close, the close timer) is Abort.
TModalResult GF_MessageResult(TMessageAnswer answer);

// Left and right padding that centres one button in the button panel.
int GF_CentredButtonPadding(int panelWidth, int buttonWidth);

// The title or message as shown: translated, "@1", "@2"... filled.
std::string GF_MessageText(const std::string& text, const std::vector<std::string>& params);

// The input box's answer: the text on "Unlock" (or Enter), nothing otherwise.
// A typed "Abort" is a text like any other.
std::optional<std::string> GF_InputResult(TMessageAnswer answer, const std::string& typed);

// One request to the message box, as the session and the dialogs make it.
struct TMessageRequest {
    TMessageKind Kind = TMessageKind::Info;
    std::string Title, Text;
    std::vector<std::string> Params;
    int CloseTimerMs = 0;
    bool StayOnTop = false;
};
