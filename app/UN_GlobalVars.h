// Process-wide settings. Written at start-up (command line) and afterwards
// only by the pipe handler on the main thread; read everywhere. Flags that
// other threads poll are atomics.
#pragma once

#include "app/UN_CustomTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace una {
class TTxtFileLog;
}

// Command line
extern std::string GV_IdHost;
extern std::string GV_RemoteVersion;
extern int GV_HostPID;
extern std::string GV_Language;
extern std::string GV_MyID;
extern bool GV_MultiUser;
extern bool GV_Debug;
extern bool GV_Rebranded;
extern bool GV_CustomIcon;
extern bool GV_Service;
extern std::string GV_OperatorName;
extern bool GV_ShareClipboard;
extern std::string GV_Device;
extern bool GV_Customize;

// Derived at start
extern CT_ProgramVersionInfo GV_ProgramVersion;
extern std::string GV_DesktopPath;
extern std::string GV_UserName;
extern std::string GV_UserName2;
extern int64_t GV_ProcessID;
extern int64_t GV_SessionID;
extern std::string GV_ProgramDataPath;
extern std::string GV_LangPath;
extern std::string GV_UserDataPath;
extern std::string GV_TempPath;
extern std::string GV_LogPath;
extern std::string GV_RecorderDllPath;
extern std::unique_ptr<una::TTxtFileLog> GV_Log;

// From the host application (HELLO, CONTOHOST and others)
extern std::atomic<bool> GV_HelloReceived;
extern std::atomic<bool> GV_HostAnswered;
extern std::atomic<bool> GV_NoteSuccess;
extern std::atomic<int> GV_FatherPipeID;
extern int GV_ThumbnailWidth;
extern int GV_ThumbnailHeight;
extern std::string GV_DbUserPath;
extern int64_t GV_MainAppHandle;
extern bool GV_SystemAudioEnabled;
extern std::string GV_ComputerName;
extern std::string GV_ComputerDescr;
extern std::string GV_OrganizationName;
extern std::string GV_IpLan;
extern std::string GV_Ip;
extern std::string GV_LocalLastPath;
extern std::string GV_HostLastPath;
extern std::string GV_RecordingPath;
extern std::string GV_LocalSnapshotsPath;
extern std::string GV_OperatorToken;
extern bool GV_PromptForNote;
extern std::string GV_DomainBasedOnLanguageName;
extern bool GV_FitToWindowAtConnection;
extern bool GV_AutoRecordingSession;
extern std::string GV_HostPassword;
extern bool GV_ConfirmClosing;
extern bool GV_IsNotElevated;
extern std::string GV_IdTicket;
extern std::string GV_GuidHost;

// Restores every setting to its initial value (tests run several start-ups
// in one process).
void GV_ResetAll();
