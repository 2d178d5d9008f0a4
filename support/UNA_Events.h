// Events are std::function members that fire only when set.
#pragma once

#include <utility>

namespace una {

template <typename Event, typename... Args>
void Raise(const Event& event, Args&&... args)
{
    if (event)
        event(std::forward<Args>(args)...);
}

} // namespace una
