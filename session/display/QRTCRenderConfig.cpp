/*
 * Reads the interpolation mode by scanning the file line by line: blank and comment lines are
 * skipped, a bracketed line sets the current section, and the first InterpolationMode key inside a
 * Rendering section decides the result. Section and key names are matched without regard to case.
 */
#include "session/display/QRTCRenderConfig.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace {
std::string Trim(std::string s)
{
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

bool SameText(const std::string& a, const char* b)
{
    const std::string bb(b);
    return a.size() == bb.size() && std::equal(a.begin(), a.end(), bb.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}
} // namespace

int ReadInterpolationModeFile(const std::string& iniPath)
{
    constexpr int kDefault = 5;
    std::ifstream in(iniPath);
    if (!in)
        return kDefault;
    std::string line, section;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            // The name inside the brackets is trimmed as well, so "[ Rendering ]" still matches.
            section = Trim(line.substr(1, line.size() - 2));
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos || !SameText(section, "Rendering") ||
            !SameText(Trim(line.substr(0, eq)), "InterpolationMode"))
            continue;
        const std::string value = Trim(line.substr(eq + 1));
        // At most nine digits keeps stoi within int range. A sign, a decimal point or any other
        // character returns the default at once, so a later line with the same key is never read.
        // For example, "12" passes this check but is above 7, so the result is 5.
        if (value.empty() || value.size() > 9 || !std::all_of(value.begin(), value.end(), ::isdigit))
            return kDefault;
        const int mode = std::stoi(value);
        return mode > 7 ? kDefault : mode;
    }
    return kDefault;
}
