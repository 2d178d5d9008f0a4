// The remote pointer as the remote side reports it: a standard name or a
// custom PNG with its hot spot, and its position in remote pixels. The
// panels read snapshots of it while painting; what the local pointer looks
// like and whether the remote one is painted is decided here, not in a widget.
#pragma once

#include "session/display/QRTCViewerLayout.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The local pointer shapes of the standard set (Qt's shapes in the panels).
enum class TCursorShape {
    Default, IBeam, HourGlass, Cross, UpArrow, SizeNWSE, SizeNESW, SizeWE, SizeNS, SizeAll, No, HandPoint,
    AppStart, Help, Arrow
};

struct TStandardCursor {
    const char* name;
    TCursorShape shape;
    int hotX, hotY; // hot spot of our own 32 x 32 image
};
// The 15 standard names in their protocol order.
extern const std::array<TStandardCursor, 15> kStandardCursors;
// Index in the standard set (exact comparison); -1 for any other name.
int StandardCursorIndex(const std::string& name);
// The local shape for a name: the table's, Default for an unknown name.
TCursorShape CursorShapeFor(const std::string& name);

// Limits on a remote cursor image, checked on the PNG header before any
// decoding (a decoder's allocation follows the header's size).
constexpr size_t kMaxCursorPngBytes = 1u << 20;
constexpr int kMaxCursorSide = 256;
// The standard images are drawn at this size.
constexpr int kStandardCursorSide = 32;

struct TPngSize {
    int width = 0, height = 0;
};
// Width and height from a PNG's signature and IHDR chunk; empty when the
// bytes do not start like a PNG.
std::optional<TPngSize> ReadPngSize(const std::string& png);

enum class TCursorImageCheck { Ok, Empty, TooManyBytes, NotPng, TooLarge };
TCursorImageCheck CheckCursorPng(const std::string& png);

// Straight RGBA, rows top-down, no padding.
struct TRgbaImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    uint8_t* At(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    const uint8_t* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};
// The drawn I-beam of w x h: a black beam with serifs and a white outline
// on a transparent background.
TRgbaImage DrawIBeam(int w, int h);

struct TScreenInfoIcon {
    std::string Name = "OCR_NORMAL";
    bool Custom = false;
    int PositionX = 0, PositionY = 0;
    int xHotspot = 0, yHotspot = 0;
    std::string Img;       // the custom image as PNG (empty for a standard cursor)
    int idx = 0;           // index in the standard set, -1 for a custom image
    uint64_t ImageSerial = 0; // changes whenever the image (shape) changes
};

// Thread-safe: the controller's receive threads write, the panels read.
class TQRTCRemoteCursor {
public:
    // "Mouse" "Position" with a standard (or unknown) name: the standard
    // entry replaces the record, keeping the position. "CUSTOM" keeps it.
    void SetStandard(const std::string& name);
    void SetPosition(int x, int y);
    // A received icon. Refused (false, the previous cursor kept) when the
    // PNG breaks a limit; the hot spot is clamped into the image. The same
    // PNG and hot spot again changes nothing (false).
    bool SetCustom(const std::string& png, int hotX, int hotY);
    // A custom image the panels could not decode: back to the last good one.
    void RejectImage(uint64_t serial);
    void SetAlphaCursor(bool on);
    bool AlphaCursor() const;
    TScreenInfoIcon Snapshot() const;
    std::string Name() const;
    // The remote device is a "PC" (its pointer hides the local one at rest).
    void SetRemoteIsPC(bool on) { m_remoteIsPC = on; }
    bool RemoteIsPC() const { return m_remoteIsPC; }

    // Called after every change (any thread): the panels repaint.
    std::function<void()> OnChanged;

private:
    void Changed();
    mutable std::mutex m_lock;
    TScreenInfoIcon m_info;
    TScreenInfoIcon m_lastGood; // last custom record whose image decoded
    uint64_t m_serial = 0;
    bool m_alphaCursor = false;
    std::atomic<bool> m_remoteIsPC{true};
};

// The operator's mouse rests once no mouse event came for 350 ms.
class TQRTCMouseRest {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kRestTime{350};
    explicit TQRTCMouseRest(Clock clock = nullptr);
    void NoteMouseEvent();
    bool Moving() const;
    // Time left until the mouse counts as resting (0 when it rests).
    std::chrono::milliseconds UntilRest() const;

private:
    Clock m_clock;
    std::optional<std::chrono::steady_clock::time_point> m_last;
};

// What the local pointer over the picture looks like.
enum class TLocalPointerKind { Hidden, Forbidden, Shape, CustomImage };
struct TLocalPointer {
    TLocalPointerKind kind = TLocalPointerKind::Shape;
    TCursorShape shape = TCursorShape::Default;
    bool operator==(const TLocalPointer&) const = default;
};
// Resting over a "PC": hidden (the remote one is painted), or forbidden
// while view-only; otherwise the remote shape.
TLocalPointer DecideLocalPointer(bool mouseMoving, bool remoteIsPC, bool onlyViewing, const TScreenInfoIcon& info);
// The remote pointer is painted while the mouse rests and an image exists.
bool PaintsRemoteCursor(bool mouseMoving, bool hasImage);

struct TRectF {
    double x = 0, y = 0, w = 0, h = 0;
};
// Where an image of imgW x imgH is painted: (Position - hot spot), scaled
// like the frame.
TRectF CursorDrawRect(const TDrawGeometry& g, const TScreenInfoIcon& info, int imgW, int imgH);
