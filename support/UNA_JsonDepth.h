// Nesting depth of a JSON text, counted without recursion, so that a text
// from outside can be refused before a parser builds it: a parsed document
// is copied, dumped and compared recursively, and a few ten thousand levels
// are enough to overflow a thread's stack.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace una {

// Deepest level any message of the pipe or the data channels needs is far
// below this (they nest two or three levels).
constexpr size_t kMaxJsonDepth = 64;

// True when no array or object in `text` lies deeper than maxDepth levels.
// Brackets inside strings do not count; the text need not be valid JSON.
inline bool JsonDepthWithin(std::string_view text, size_t maxDepth = kMaxJsonDepth)
{
    size_t depth = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// What a refused text is logged with.
inline std::string JsonTooDeepText(size_t maxDepth = kMaxJsonDepth)
{
    return "JSON nested deeper than " + std::to_string(maxDepth) + " levels";
}

} // namespace una
