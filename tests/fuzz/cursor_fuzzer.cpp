// libFuzzer target: a remote cursor image (PNG bytes from the peer) through
// the header checks and the limited decode, and as the record's icon.
#include "ui/renderers/QRTCCursorImageConverter.h"

#include <QGuiApplication>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Images need a QGuiApplication for nothing but the image plugins.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string png(reinterpret_cast<const char*>(data), size);
    (void)TQRTCCursorImageConverter::DecodeCursorPng(png);
    return 0;
}
