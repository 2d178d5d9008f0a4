/*
 * Defines the storage and initial values of the process-wide settings. GV_ResetAll puts every one
 * of them back to those values, so that several start-ups can run in one process.
 */
#include "app/UN_GlobalVars.h"

#include "support/UNA_TxtFileLog.h"

std::string GV_IdHost;
std::string GV_RemoteVersion;
int GV_HostPID = 0;
std::string GV_Language;
std::string GV_MyID;
bool GV_MultiUser = false;
bool GV_Debug = false;
bool GV_Rebranded = false;
bool GV_CustomIcon = false;
bool GV_Service = false;
std::string GV_OperatorName;
bool GV_ShareClipboard = false;
std::string GV_Device;
bool GV_Customize = false;

CT_ProgramVersionInfo GV_ProgramVersion;
std::string GV_DesktopPath;
std::string GV_UserName;
std::string GV_UserName2;
int64_t GV_ProcessID = 0;
int64_t GV_SessionID = 0;
std::string GV_ProgramDataPath;
std::string GV_LangPath;
std::string GV_UserDataPath;
std::string GV_TempPath;
std::string GV_LogPath;
std::string GV_RecorderDllPath;
std::unique_ptr<una::TTxtFileLog> GV_Log;

// These are atomics because other threads poll them; the plain assignments in GV_ResetAll are
// atomic stores.
std::atomic<bool> GV_HelloReceived{false};
std::atomic<bool> GV_HostAnswered{false};
std::atomic<bool> GV_NoteSuccess{false};
// Starts at -1, not 0, and GV_ResetAll restores -1.
std::atomic<int> GV_FatherPipeID{-1};
int GV_ThumbnailWidth = 0;
int GV_ThumbnailHeight = 0;
std::string GV_DbUserPath;
int64_t GV_MainAppHandle = 0;
bool GV_SystemAudioEnabled = false;
std::string GV_ComputerName;
std::string GV_ComputerDescr;
std::string GV_OrganizationName;
std::string GV_IpLan;
std::string GV_Ip;
std::string GV_LocalLastPath;
std::string GV_HostLastPath;
std::string GV_RecordingPath;
std::string GV_LocalSnapshotsPath;
std::string GV_OperatorToken;
bool GV_PromptForNote = false;
std::string GV_DomainBasedOnLanguageName;
bool GV_FitToWindowAtConnection = false;
bool GV_AutoRecordingSession = false;
std::string GV_HostPassword;
// The only flag here that starts true; GV_ResetAll sets it back to true, not false.
bool GV_ConfirmClosing = true;
bool GV_IsNotElevated = false;
std::string GV_IdTicket;
std::string GV_GuidHost;

// Each initializer above has a matching assignment here; a setting added without one keeps the
// previous run's value after a reset. The command line text that GF_GetCmdParam reads is not
// touched here; GF_SetGlobalvars reads it again.
void GV_ResetAll()
{
    GV_IdHost.clear(); GV_RemoteVersion.clear(); GV_HostPID = 0; GV_Language.clear(); GV_MyID.clear();
    GV_MultiUser = GV_Debug = GV_Rebranded = GV_CustomIcon = GV_Service = GV_ShareClipboard = GV_Customize = false;
    GV_OperatorName.clear(); GV_Device.clear();
    // Value-initializing the record returns the numbers to 0, the texts to empty and IsBeta to
    // false.
    GV_ProgramVersion = {};
    GV_DesktopPath.clear(); GV_UserName.clear(); GV_UserName2.clear(); GV_ProcessID = 0; GV_SessionID = 0;
    GV_ProgramDataPath.clear(); GV_LangPath.clear(); GV_UserDataPath.clear(); GV_TempPath.clear();
    GV_LogPath.clear(); GV_RecorderDllPath.clear();
    // Destroys the main log; GF_Log then writes nothing until GF_SetGlobalvars creates a new one.
    GV_Log.reset();
    GV_HelloReceived = false; GV_HostAnswered = false; GV_NoteSuccess = false; GV_FatherPipeID = -1;
    GV_ThumbnailWidth = GV_ThumbnailHeight = 0; GV_DbUserPath.clear(); GV_MainAppHandle = 0;
    GV_SystemAudioEnabled = false;
    GV_ComputerName.clear(); GV_ComputerDescr.clear(); GV_OrganizationName.clear(); GV_IpLan.clear(); GV_Ip.clear();
    GV_LocalLastPath.clear(); GV_HostLastPath.clear(); GV_RecordingPath.clear(); GV_LocalSnapshotsPath.clear();
    GV_OperatorToken.clear(); GV_PromptForNote = false; GV_DomainBasedOnLanguageName.clear();
    GV_FitToWindowAtConnection = false; GV_AutoRecordingSession = false; GV_HostPassword.clear();
    GV_ConfirmClosing = true; GV_IsNotElevated = false; GV_IdTicket.clear(); GV_GuidHost.clear();
}
