// Turns the remote pointer's record into what Qt draws: the image painted
// over the picture and the local pointer. Custom PNGs are decoded with
// QImageReader under an allocation limit after the header check; an image
// that does not decode keeps the previous cursor. The custom QCursor is
// rebuilt only when the image changes.
#pragma once

#include "session/display/QRTCRemoteCursor.h"

#include <QCursor>
#include <QImage>

#include <optional>
#include <string>

class TQRTCCursorImageConverter {
public:
    // A remote cursor PNG as ARGB32 premultiplied; empty when it breaks a
    // limit or does not decode.
    static std::optional<QImage> DecodeCursorPng(const std::string& png);
    // Our own 32 x 32 image of a standard cursor (index 0..14; others: 0).
    static QImage StandardImage(int index);
    static Qt::CursorShape QtShape(TCursorShape shape);

    // Brings the decoded image up to the record; a custom image that does
    // not decode is handed back to the cursor (which restores the previous).
    void Update(const TScreenInfoIcon& info, TQRTCRemoteCursor* cursor);
    // The image for the record last updated (never null after Update).
    const QImage& Image() const { return m_image; }
    // The local pointer for a decision (main thread).
    QCursor LocalCursor(const TLocalPointer& pointer) const;
    // How many times the custom QCursor was built (tests).
    int CustomCursorBuilds() const { return m_customBuilds; }

private:
    uint64_t m_serial = ~0ull;
    QImage m_image;
    QCursor m_custom;
    bool m_hasCustom = false;
    int m_customBuilds = 0;
};
