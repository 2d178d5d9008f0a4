// Kinds of data-channel messages a sender can ask for (ordinal order is fixed).
#pragma once

enum class TPackType : int {
    PkT_TXT = 0,
    PkT_CLipTXT,
    PkT_ClipFile,
    PkT_FileChunk,
    PkT_Icon,
    PkT_DesktopEvent,
    PkT_ChatMSG,
    PkT_FileToPrintChunk,
    PkT_FileList,
    PkT_FileListOO,
};
