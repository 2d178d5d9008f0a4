// The pointer of a real X display (XFixes): position, and the cursor image
// as a PNG (or a standard name for the usual X cursor names).
#pragma once

#include "PointerReporter.h"

#include <memory>
#include <optional>
#include <string>

namespace rhost {

class XPointer {
public:
    // Empty when the display cannot be opened or has no XFixes.
    static std::unique_ptr<XPointer> Open(const std::string& display);
    ~XPointer();
    std::optional<TPointerState> Read();

private:
    XPointer() = default;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace rhost
