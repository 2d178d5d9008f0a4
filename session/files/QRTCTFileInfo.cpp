/*
 * Copies each init field into the fixed members, turns Receive into the transfer type, and
 * computes the queue id once with MakeFileId from the file name, destination path, destination
 * device, session id and host.
 */
#include "session/files/QRTCTFileInfo.h"

namespace qrtc {

TFileInfo::TFileInfo(const TFileInfoInit& init)
    : m_idDesktopControl(init.IdDesktopControl), m_fileName(init.FileName), m_destPath(init.DestPath),
      m_size(init.Size), m_host(init.Host),
      m_transferType(init.Receive ? TTRansferType::TTReceive : TTRansferType::TTSend),
      m_deviceSource(init.DeviceSource), m_deviceDest(init.DeviceDest), m_onFileTransfer(init.OnFileTransfer),
      m_onClipboard(init.OnClipboard),
      m_id(MakeFileId(init.FileName, init.DestPath, init.DeviceDest, init.IdDesktopControl, init.Host))
{
}

} // namespace qrtc
