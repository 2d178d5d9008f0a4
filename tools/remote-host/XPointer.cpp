/*
 * Reads the pointer of an X display through XFixes: its position on every call, and a shape
 * rebuilt only when the cursor serial changes. A shape is either a standard name for X cursor
 * names in the table, or "CUSTOM" with a PNG of the image in straight RGBA plus its hot spot. Impl
 * keeps the display, the last serial and that shape, and each Read copies the shape into its
 * result. Without XFixes support built in, Open gives nothing and Read returns empty.
 */
#include "XPointer.h"

#include "PngWriter.h"

#ifdef QORA_REMOTE_HOST_XFIXES
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#endif

#include <algorithm>
#include <cstring>
#include <vector>

namespace rhost {

#ifdef QORA_REMOTE_HOST_XFIXES

namespace {
// The usual X cursor names that have a standard counterpart.
const char* StandardNameFor(const char* x)
{
    static const struct {
        const char* x;
        const char* name;
    } kNames[] = {{"left_ptr", "OCR_NORMAL"}, {"default", "OCR_NORMAL"}, {"xterm", "OCR_IBEAM"},
                  {"text", "OCR_IBEAM"},      {"watch", "OCR_WAIT"},     {"wait", "OCR_WAIT"},
                  {"hand2", "OCR_HAND"},      {"pointer", "OCR_HAND"},   {"crosshair", "OCR_CROSS"},
                  {"fleur", "OCR_SIZEALL"},   {"sb_h_double_arrow", "OCR_SIZEWE"},
                  {"sb_v_double_arrow", "OCR_SIZENS"}, {"not-allowed", "OCR_NO"}, {"help", "OCR_HELP"}};
    // Null or empty names have no counterpart, and unmatched names fall through to the image path.
    if (!x || !*x)
        return nullptr;
    for (const auto& n : kNames)
        if (std::strcmp(n.x, x) == 0)
            return n.name;
    return nullptr;
}
} // namespace

struct XPointer::Impl {
    Display* display = nullptr;
    unsigned long serial = 0;
    TPointerState shape; // the last image read
};

std::unique_ptr<XPointer> XPointer::Open(const std::string& name)
{
    Display* d = XOpenDisplay(name.c_str());
    if (!d)
        return nullptr;
    int event = 0, error = 0;
    if (!XFixesQueryExtension(d, &event, &error)) {
        XCloseDisplay(d);
        return nullptr;
    }
    std::unique_ptr<XPointer> p(new XPointer);
    p->m_impl = std::make_unique<Impl>();
    p->m_impl->display = d;
    return p;
}

XPointer::~XPointer()
{
    if (m_impl && m_impl->display)
        XCloseDisplay(m_impl->display);
}

std::optional<TPointerState> XPointer::Read()
{
    XFixesCursorImage* img = XFixesGetCursorImage(m_impl->display);
    if (!img)
        return std::nullopt;
    TPointerState s;
    s.x = img->x;
    s.y = img->y;
    // The initial serial of 0 and the empty name make the first call build the shape. A cursor
    // with no standard name and a side outside 1..256 leaves the name empty, so every later call
    // rebuilds it too.
    if (img->cursor_serial != m_impl->serial || m_impl->shape.name.empty()) {
        m_impl->serial = img->cursor_serial;
        TPointerState shape;
        if (const char* standard = StandardNameFor(img->name)) {
            shape.name = standard;
        } else if (img->width > 0 && img->height > 0 && img->width <= 256 && img->height <= 256) {
            // XFixes gives premultiplied ARGB in longs; PNG wants straight RGBA.
            std::vector<uint8_t> rgba(static_cast<size_t>(img->width) * img->height * 4);
            for (size_t i = 0; i < static_cast<size_t>(img->width) * img->height; ++i) {
                const unsigned long v = img->pixels[i];
                const unsigned a = (v >> 24) & 0xFF;
                // Dividing by alpha undoes the premultiply: a = 128 and c = 64 give 64 * 255 / 128
                // = 127. Channels above alpha are capped at 255, and fully transparent pixels
                // become 0.
                const auto un = [a](unsigned c) { return static_cast<uint8_t>(a ? std::min(255u, c * 255 / a) : 0); };
                rgba[i * 4] = un((v >> 16) & 0xFF);
                rgba[i * 4 + 1] = un((v >> 8) & 0xFF);
                rgba[i * 4 + 2] = un(v & 0xFF);
                rgba[i * 4 + 3] = static_cast<uint8_t>(a);
            }
            shape.name = "CUSTOM";
            shape.png = EncodePngRgba(img->width, img->height, rgba);
            shape.hotX = img->xhot;
            shape.hotY = img->yhot;
        }
        m_impl->shape = shape;
    }
    s.name = m_impl->shape.name;
    s.png = m_impl->shape.png;
    s.hotX = m_impl->shape.hotX;
    s.hotY = m_impl->shape.hotY;
    // The XFixes image is freed only after its values have been copied out.
    XFree(img);
    return s;
}

#else

struct XPointer::Impl {};
std::unique_ptr<XPointer> XPointer::Open(const std::string&) { return nullptr; }
XPointer::~XPointer() = default;
std::optional<TPointerState> XPointer::Read() { return std::nullopt; }

#endif

} // namespace rhost
