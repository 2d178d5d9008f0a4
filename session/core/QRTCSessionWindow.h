// What the session needs from the window and from the main thread. The Qt
// window implements both; tests implement them with plain recorders.
#pragma once

#include "session/commands/UN_CommandDecisions.h"
#include "session/dialogs/UN_MessageBoxModel.h"
#include "session/dialogs/UN_SessionNoteFlow.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// The main thread's event loop.
class IMainThread {
public:
    virtual ~IMainThread() = default;
    virtual bool IsMainThread() const = 0;
    // Queues work for the main thread (from any thread).
    virtual void Post(std::function<void()> work) = 0;
    // Runs pending events for at most the given time (main thread, while it
    // waits for the host application).
    virtual void PumpEvents(int maxMs) = 0;
};

// The window's drawing, widgets, dialogs and window-manager behaviour.
// Called on the main thread. Status and question texts are English and
// translated by the window; other texts are shown as given.
class ISessionWindow {
public:
    virtual ~ISessionWindow() = default;

    // Status bar and information strip.
    virtual void ShowStatus(const std::string& text) = 0;
    virtual void ShowSessionDuration(const std::string& text) = 0;
    // Title bar, the remote's information strip and version label.
    virtual void ShowTitle(const std::string& title, const std::string& info, const std::string& remoteVersion) = 0;
    // The side menu for this device and the buttons whose visibility follows
    // the settings (mute, elevate).
    virtual void UpdateButtons(const std::string& device) = 0;
    virtual void ShowMonitorButtons(int count, int active) = 0;
    // Hints naming the remote computer (add to address book, switch
    // connection) and the update advice (empty: none); all translated.
    virtual void ShowHostTexts(const std::string& addressBookHint, const std::string& switchHint,
                               const std::string& advice)
    {
        (void)addressBookHint, (void)switchHint, (void)advice;
    }
    // The recording buttons: red with "Stop session recording" while a
    // recording really runs, else as at start.
    virtual void ShowRecording(bool on) { (void)on; }
    // The recording strip ("Recording in progress: " + time; empty: none).
    virtual void ShowRecordingInfo(const std::string& text) { (void)text; }
    // Opens a finished recording's folder for the operator.
    virtual void OpenFolder(const std::string& folder) { (void)folder; }
    // The video quality box shows this level (1..5), without sending anything.
    virtual void ShowVideoQuality(int level) = 0;
    // The quality box, or the level's name where the remote has no box.
    virtual void ShowQualityBox(const qcmd::TQualityPlan&) {}
    // The privacy button: hint (English), tag (1: on) and glyph colour.
    virtual void ShowPrivacyMode(const qcmd::TPrivacyLook&) {}
    // The resolution list (captions in order), filled without sending.
    virtual void ShowResolutions(const std::vector<std::string>& captions) { (void)captions; }
    // The resolution in use (-1: none of the list), selected without sending.
    virtual void SelectResolution(int index) { (void)index; }

    // Window manager.
    virtual void ShowMainWindow() = 0;
    virtual void BringToFront() = 0;
    virtual void HideMainWindow() = 0;
    virtual int64_t WindowHandle() = 0;
    virtual void SaveGeometry() = 0;

    // A Yes/No question; false for No. closeAfterMs > 0: answered No when the
    // operator does not answer in that time.
    virtual bool AskQuestion(const std::string& title, const std::string& text, int closeAfterMs) = 0;

    // The message box: notices and questions with "@n" values (shown as
    // plain text); the modal result (mrOk, mrAbort).
    virtual int ShowMessage(const TMessageRequest&) { return mrAbort; }
    // A close request overtook an open question: close it unanswered.
    virtual void CancelQuestion() {}
    // The end-of-session note dialog (modal).
    virtual TSessionNoteOutcome AskSessionNote(const std::string& /*hostText*/, bool /*withTicket*/) { return {}; }
    // The address-book prompt gets the group list (id, name); false while
    // no prompt is open.
    virtual bool ShowAddressBookGroups(const std::vector<std::pair<std::string, std::string>>&) { return false; }
    // HELLO's "Rendering": the panel of that mode (main thread).
    virtual void SwitchRenderPanel(bool openGL) { (void)openGL; }
    // The file-transfer window: made on first use, then shown.
    virtual void CreateFileViewer() {}

    // Ends the process (exit code 0).
    virtual void EndProcess() = 0;
};
