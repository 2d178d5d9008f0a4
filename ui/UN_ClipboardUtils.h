// The operator's clipboard (QClipboard; main thread only): the text and file
// list the session sends to older remotes, and remote text put on it with the
// viewer's own marker entry.
#pragma once

#include "session/core/QRTCClipboardFlow.h"

#include <string>
#include <vector>

// Marks clipboard contents this viewer placed there itself.
inline constexpr const char* GC_ClipboardMarkerFormat = "QuorvelRemote_DataObject";

// The clipboard's text as UTF-8 (empty: none).
std::string CFU_LocalClipboardText();
// The clipboard's local files and folders (text/uri-list).
std::vector<TLocalClipPath> CFU_LocalClipboardFiles();
// Replaces the clipboard with the text and an empty marker entry.
void CFU_PutRemoteTextOnClipboard(const std::string& text);
