// Screenshots of the remote screen: where they go, the file itself, and the
// folder shown to the operator afterwards. Clock, frame and opener are
// injected.
#pragma once

#include "app/UN_Screenshot.h"
#include "support/UNA_LocalTime.h"

#include <functional>
#include <string>

namespace qcmd {

struct TScreenshotPath {
    std::string Folder;              // root + remote id + "/" + "yyyy-mm" + "/"
    std::string File;                // folder + "dd-hh_nn_sszzz.bmp"
};
// Empty paths when the remote id could name another folder (anything but
// letters, digits, "-" and "_").
TScreenshotPath ScreenshotPathOf(std::string root, const std::string& remoteId, const una::TLocalTime& at);

struct TScreenshotResult {
    bool Ok = false;
    std::string File;
    std::string Error;               // logged and shown as a warning
};

class TScreenshotTaker {
public:
    struct TDeps {
        una::SystemClock Clock;      // default: the real clock
        // Hands the shown frame's pixels to the callback (false: no frame).
        std::function<bool(const std::function<void(const TScreenPixels&)>&)> WithFrame;
        // Opens the folder for the operator (default: none).
        std::function<void(const std::string& folder)> OpenFolder;
        std::function<void(const std::string& text, bool error)> Log;
    };
    explicit TScreenshotTaker(TDeps deps);
    TScreenshotResult Take(const std::string& root, const std::string& remoteId);

private:
    TDeps m_deps;
};

// Creates the folder and its parents (0700 for the new ones).
bool MakeFolders(const std::string& folder);

} // namespace qcmd
