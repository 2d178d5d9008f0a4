// Clipboard sharing with the remote computer: what a received clipboard
// becomes (the host application's PREPARECLIPFILE, or the local clipboard for
// older remotes), when the cache is handed on, and what the window's
// activation and the host application's SECLTXT send, all by the remote's
// version. Plain C++: the pipe, the local clipboard and the log are hooks.
#pragma once

#include "session/core/QRTCClipboardCache.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The peer a clipboard event came from.
struct TClipSender {
    std::string id;
    std::string device;
    int64_t version = 0;
    // A computer this end controls (the only kind whose clipboard is handed on at once).
    bool isHost = true;
};

class TQRTCClipboardFlow {
public:
    struct THooks {
        // A pipe message for the host application (any thread).
        std::function<void(const std::string& msg)> SendToHost;
        // Text for the local clipboard, with the viewer's marker (the caller
        // moves it to the main thread).
        std::function<void(const std::string& text)> PutOnLocalClipboard;
        std::function<void(const std::string& text, bool error)> Log;
    };

    explicit TQRTCClipboardFlow(THooks hooks);

    // The window is the foreground window (set by the activation handler).
    void SetWindowActive(bool active) { m_windowActive = active; }
    bool WindowActive() const { return m_windowActive; }

    // The controller's clipboard event (engine threads or the main thread).
    void OnReceiveClipboard(const TClipSender& sender, const std::string& format, const std::string& values);
    // Hands the cached clipboard to the host application and empties the
    // cache; only text and file lists produce a message.
    void SetClipboardFromCache(const std::string& device);

    TClipBoardReceived& Cache() { return m_cache; }

private:
    void Log(const std::string& text, bool error) const;

    THooks m_hooks;
    TClipBoardReceived m_cache;
    std::atomic<bool> m_windowActive{false};
};

// One path of the operator's clipboard file list.
struct TLocalClipPath {
    std::string path;
    bool isFolder = false;
};

// The older clipboard file list: each path (a folder with "." in front) and
// a NUL, one more NUL at the end; UTF-8.
std::string BuildOlderClipboardFileList(const std::vector<TLocalClipPath>& paths);

// One message the activation sends.
struct TClipboardSend {
    enum class Kind { Text, FileList, Command };
    Kind kind = Kind::Command;
    std::string bytes; // the body (Text, FileList) or the text command
};

// Activated: an older remote gets the local text (and with it the file list);
// a newer one is told to read its clipboard ("|RECBR|").
std::vector<TClipboardSend> ClipboardOnActivation(int64_t version, const std::string& localText,
                                                  const std::vector<TLocalClipPath>& files);

// Left: an older remote is asked for its clipboard; with a newer one a
// cached file list is handed on.
enum class TClipboardLeave { Nothing, GetClip, HandOnFiles };
TClipboardLeave ClipboardOnLeaving(int64_t version, const std::string& cachedFormat);

// How SECLTXT's text goes to the remote.
struct TClipboardTextPlan {
    std::string bytes;      // UTF-8 for 40301001 exactly, UTF-16LE otherwise
    bool extended = false;  // "C" fragments, after a "LogonActive" with the text
    bool refused = false;   // too long for one "4" message
};
TClipboardTextPlan PlanClipboardText(const std::string& utf8, int64_t version);
