// Names of the pipe commands, render modes and clipboard kinds.
#pragma once

// GF_PipeName appends the decimal process id to this text, so process 4321 gives
// "desktopviewerpipe4321". GF_PipeSocketPath then places that name in the socket folder.
inline constexpr const char* GC_PipeBaseName = "desktopviewerpipe";
inline constexpr const char* GC_ProductName = "Quorvel Remote";

// Host application -> viewer
inline constexpr const char* GC_MESSAGE = "message";
// The string values, not the constant names, are the command texts. Changing a value changes what
// the two sides exchange, while renaming a constant does not.
inline constexpr const char* GC_GOFOGRD = "GOFOGRD";
inline constexpr const char* GC_ACTDONE = "ACTDONE";
inline constexpr const char* GC_HELLO = "HELLO";
inline constexpr const char* GC_ISHOSTON = "ISHOSTON";
inline constexpr const char* GC_SENDCHATMSG = "SENDCHATMSG";
inline constexpr const char* GC_SECLTXT = "SECLTXT";
inline constexpr const char* GC_SECLFIL = "SECLFIL";
inline constexpr const char* GC_RECLFI = "RECLFI";
inline constexpr const char* GC_GRPADB = "GRPADB";
inline constexpr const char* GC_TABADD = "TABADD";
inline constexpr const char* GC_CONTOHOST = "CONTOHOST";
inline constexpr const char* GC_DISEXT = "DISEXT";

// Viewer -> host application
inline constexpr const char* GC_SEMEFO = "SEMEFO";
inline constexpr const char* GC_WAKEUPME = "WAKEUPME";
inline constexpr const char* GC_CRECHAT = "CRECHAT";
inline constexpr const char* GC_OPENCHAT = "OPENCHAT";
// Answer, createsuccess and candidate are not all upper case like most entries; each spelling is
// used exactly as written.
inline constexpr const char* GC_Answer = "Answer";
inline constexpr const char* GC_DISTOHOST = "DISTOHOST";
inline constexpr const char* GC_UPDSST = "UPDSST";
inline constexpr const char* GC_ADDNOTE = "ADDNOTE";
inline constexpr const char* GC_DISNOTE = "DISNOTE";
inline constexpr const char* GC_CHTHSTA = "CHTHSTA";
inline constexpr const char* GC_INVCON = "INVCON";
inline constexpr const char* GC_ADDTAB = "ADDTAB";
inline constexpr const char* GC_CONSTAT = "CONSTAT";
inline constexpr const char* GC_RIGHTS = "RIGHTS";
inline constexpr const char* GC_createsuccess = "createsuccess";
inline constexpr const char* GC_candidate = "candidate";
inline constexpr const char* GC_RECEIVECHATMSG = "RECEIVECHATMSG";
inline constexpr const char* GC_REFTOP = "REFTOP";
inline constexpr const char* GC_FILETRANS = "FILETRANS";
inline constexpr const char* GC_STOCLIP = "STOCLIP";
inline constexpr const char* GC_AUTOELEVATE = "AUTOELEVATE";
inline constexpr const char* GC_PREPARECLIPFILE = "PREPARECLIPFILE";
inline constexpr const char* GC_CLIPTXT = "CLIPTXT";
inline constexpr const char* GC_CLIPFILE = "CLIPFILE";

// Rendering modes
inline constexpr const char* GC_RenderModeD2D = "RenderD2D";
// These are the only two render mode texts defined here.
inline constexpr const char* GC_RenderModeOpenGL = "RenderOpenGL";

// Default of the key that hides ICE credentials on the pipe; shared with the
// host application. Overridable with QORA_ICE_CREDENTIAL_KEY (16 hex digits).
inline constexpr unsigned char GC_DefaultIceCredentialKey[8] = {0x51, 0x75, 0x30, 0x72, 0x76, 0x33, 0x6C, 0x21};
