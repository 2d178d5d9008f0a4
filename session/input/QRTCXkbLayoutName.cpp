/*
 * Reads the root window's _XKB_RULES_NAMES property, splits it at NUL bytes into its fields, and
 * picks the entry of the comma-separated layout list at the active XKB group, adding that group's
 * variant in parentheses.
 */
#include "session/input/QRTCXkbLayoutName.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace qrtc {
namespace {

// Returns the n-th comma-separated entry, or empty when the list has fewer entries: "us,de" with n
// 1 gives "de". For the last entry, find gives npos, so substr runs to the end.
std::string NthOfList(const std::string& list, unsigned n)
{
    size_t start = 0;
    for (unsigned i = 0; i < n; ++i) {
        start = list.find(',', start);
        if (start == std::string::npos)
            return {};
        ++start;
    }
    return list.substr(start, list.find(',', start) - start);
}

} // namespace

std::string CurrentXkbLayoutName(_XDisplay* display)
{
    if (!display)
        return {};
    // Passing True returns None instead of creating the atom when no client has set the names.
    const Atom names = XInternAtom(display, "_XKB_RULES_NAMES", True);
    if (names == None)
        return {};
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), names, 0, 1024, False, XA_STRING, &type, &format,
                           &count, &after, &data) != Success ||
        !data)
        return {};
    // rules, model, layouts, variants, options: NUL-separated.
    std::vector<std::string> fields;
    std::string field;
    for (unsigned long i = 0; i < count; ++i) {
        if (data[i] == 0) {
            fields.push_back(field);
            field.clear();
        } else {
            field += char(data[i]);
        }
    }
    fields.push_back(field);
    XFree(data);
    if (fields.size() < 3)
        return {};

    XkbStateRec state{};
    // A failed XkbGetState falls back to group 0.
    const unsigned group = XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
    std::string layout = NthOfList(fields[2], group);
    if (layout.empty())
        layout = NthOfList(fields[2], 0);
    const std::string variant = fields.size() > 3 ? NthOfList(fields[3], group) : std::string();
    if (!layout.empty() && !variant.empty())
        layout += "(" + variant + ")";
    return layout;
}

} // namespace qrtc
