/*
 * Implements the transfer engine's peer link over a session controller and the client's engine
 * library. Both are held weakly, so every call locks them first and returns an empty, zero or
 * false result when either is gone. Peer state and text sends go through the controller. Chunk
 * sends, buffered amounts and queue statistics go straight to the engine library by channel
 * number. ConnectFileTransfer wraps four controller callbacks so that the handler already
 * installed runs first and the engine, held weakly, sees the same event after it.
 */
#include "session/files/QRTCControllerFileLink.h"

#include <thread>

namespace qrtc {

IPeer TControllerFileLink::Peer(const std::string& id)
{
    auto c = m_controller.lock();
    return c ? c->GetPeer(id) : nullptr;
}

std::shared_ptr<EngineLibrary> TControllerFileLink::Engine()
{
    auto client = m_client.lock();
    auto engine = client ? client->Engine() : nullptr;
    // A library that does not report Ok is treated like a missing one, so no caller reaches it.
    return engine && engine->Ok() ? engine : nullptr;
}

std::string TControllerFileLink::OwnId()
{
    auto c = m_controller.lock();
    return c ? c->GetID() : std::string();
}

std::optional<TFilePeer> TControllerFileLink::FindPeer(const std::string& id)
{
    auto c = m_controller.lock();
    IPeer p = c ? c->GetPeer(id) : nullptr;
    if (!p)
        return std::nullopt;
    TFilePeer out;
    out.Id = id;
    out.IsControl = p->GetPeerType() == TPeerType::TPType_Control;
    out.Device = p->GetDevice();
    out.FullVersion = p->GetFullversionRemote();
    out.AcceptJson = c->PeerAcceptJSON(id);
    const auto s = p->GetConnectionStatus();
    // Up and Gone are not opposites: a status such as pcDISCONNECTED leaves both false.
    out.Up = s == TPeerConnectionStatus::pcCONNECTED || s == TPeerConnectionStatus::pcCOMPLETED;
    out.Gone = s == TPeerConnectionStatus::pcCLOSED || s == TPeerConnectionStatus::pcFAILED;
    out.OnlyViewing = p->GetOnlyWieving();
    out.ShareFiles = p->GetShareFiles();
    return out;
}

bool TControllerFileLink::SendText(const std::string& peerId, const std::string& text)
{
    auto c = m_controller.lock();
    return c && c->SendText(peerId, text);
}

uint64_t TControllerFileLink::StreamChannel(const std::string& peerId)
{
    IPeer p = Peer(peerId);
    // 0 stands for "no channel", which SendChunkMessage refuses outright.
    return p ? p->DataChannelFT() : 0;
}

uint64_t TControllerFileLink::OpenFileChannel(const std::string& peerId)
{
    IPeer p = Peer(peerId);
    std::string label;
    // A new ordered channel with an empty label at the lowest priority; 0 when the peer is gone.
    return p ? p->CreateDataChannelOrdered(label, TQRTCDataChannelPriority::DPC_kVeryLow) : 0;
}

void TControllerFileLink::CloseFileChannel(const std::string& peerId, uint64_t channel)
{
    if (IPeer p = Peer(peerId))
        p->CloseDataChannel(channel);
}

bool TControllerFileLink::SendChunkMessage(const std::string& peerId, uint64_t channel, const std::string& message,
                                           std::chrono::milliseconds patience)
{
    auto engine = Engine();
    // The size cap keeps the cast to int in the send call from overflowing.
    if (!engine || !channel || message.empty() || message.size() > 0x7fffffff)
        return false;
    // The deadline is fixed once, so patience bounds all the retries together, not each one.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        // The peer is looked up again on each pass, so one removed while we wait ends the loop.
        IPeer p = Peer(peerId);
        if (!p)
            return false;
        const auto s = p->GetConnectionStatus();
        // Unlike FindPeer's Gone, pcDISCONNECTED also stops the retries here.
        if (s == TPeerConnectionStatus::pcCLOSED || s == TPeerConnectionStatus::pcFAILED ||
            s == TPeerConnectionStatus::pcDISCONNECTED)
            return false;
        if (engine->rtc_send_dataByte(channel, reinterpret_cast<const uint8_t*>(message.data()),
                                      static_cast<int>(message.size())))
            return true;
        // Refused: the channel is still opening (or, rarely, full).
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // With a patience of 100 ms this gives roughly twenty attempts before giving up.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int64_t TControllerFileLink::BufferedAmount(uint64_t channel)
{
    auto engine = Engine();
    const int64_t b = engine ? engine->rtc_get_buffered_amount(channel) : 0;
    // A negative amount from the library is reported as 0.
    return b < 0 ? 0 : b;
}

int64_t TControllerFileLink::MaxSendQueueSize(uint64_t channel)
{
    auto engine = Engine();
    int64_t maxQueue = 0, a = 0, b = 0, c = 0, d = 0;
    // Only the first statistic, the maximum send queue size, is used; the other four are
    // discarded.
    if (!engine || !engine->rtc_get_dc_statistics(channel, &maxQueue, &a, &b, &c, &d))
        return 0;
    return maxQueue;
}

bool TControllerFileLink::WaitBufferedBelow(uint64_t channel, int64_t low, std::chrono::milliseconds limit)
{
    auto engine = Engine();
    if (!engine)
        return false;
    // When the library provides the wait function it does the whole wait, and only a return of 1
    // counts as success.
    if (engine->rtc_wait_buffered_amount_low)
        return engine->rtc_wait_buffered_amount_low(channel, low, static_cast<int>(limit.count())) == 1;
    // An engine without the notification: look again now and then.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (BufferedAmount(channel) < low)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look after the deadline, so a drop right at the limit still counts.
    return BufferedAmount(channel) < low;
}

bool TControllerFileLink::SendFileList(const std::string& peerId, const std::vector<std::string>& items,
                                       char listType, bool otherSystemForm)
{
    IPeer p = Peer(peerId);
    if (!p)
        return false;
    return otherSystemForm ? p->SendFileListToPeerOO(items, listType) : p->SendFileListToPeer(items, listType);
}

void ConnectFileTransfer(TQRTCDesktopControl& controller, const std::shared_ptr<TQRTCFileTransfer>& engine)
{
    // Held weakly, so the controller's callbacks never keep the engine alive; once it is
    // destroyed, the previous handlers still run alone.
    std::weak_ptr<TQRTCFileTransfer> weak = engine;
    auto command = controller.OnFileCommand;
    controller.OnFileCommand = [weak, command](const IPeer& peer, const std::string& name, const std::string& text) {
        if (command)
            command(peer, name, text);
        // Only names IsFileTransferCommand accepts reach the engine; the earlier handler sees
        // every command.
        if (auto e = weak.lock(); e && peer && IsFileTransferCommand(name))
            e->ReceiveFileCommand(peer->Id(), name, text);
    };
    auto chunk = controller.OnWriteChunkReceived;
    controller.OnWriteChunkReceived = [weak, chunk](const IPeer& peer, const TBytes& data) {
        if (chunk)
            chunk(peer, data);
        if (auto e = weak.lock(); e && peer)
            e->ReceiveFileChunk(peer->Id(), data);
    };
    auto list = controller.OnReceiveFileList;
    controller.OnReceiveFileList = [weak, list](const IPeer& peer, char type, const TBytes& data) {
        if (list)
            list(peer, type, data);
        // "2" lists come from "PC" peers, the other systems send "7" lists joined by "#".
        if (auto e = weak.lock(); e && peer && type == 'S')
            e->ReceiveFileList(peer->Id(), type, data, peer->GetDevice() != "PC");
    };
    auto status = controller.OnPeerConnectionStatusChange;
    controller.OnPeerConnectionStatusChange = [weak, status](const std::string& id, TPeerConnectionStatus s) {
        if (status)
            status(id, s);
        // A peer that is only disconnected is not reported as gone.
        if (s == TPeerConnectionStatus::pcCLOSED || s == TPeerConnectionStatus::pcFAILED)
            if (auto e = weak.lock())
                e->PeerGone(id);
    };
}

} // namespace qrtc
