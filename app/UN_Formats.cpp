/*
 * Turns byte counts, bit rates and second counts into display text, and collects the transferable
 * files below a folder. Sizes and speeds below their first large unit are rounded up to whole kilo
 * units with grouped thousands. Larger values round to the nearest whole MB, GB, Mbps or Gbps
 * without grouping. The separator comes from the environment's numeric locale, which is read once
 * and cached. The folder walk passes its paths through GF_LongPath, which returns them unchanged.
 */
#include "app/UN_Formats.h"

#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>

namespace {

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = kKiB * 1024;
constexpr int64_t kGiB = kMiB * 1024;

TNumberFormat ReadUserNumberFormat()
{
    TNumberFormat format;
    // The environment's numeric locale, without touching the process locale.
    if (locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0))) {
        const char* sep = nl_langinfo_l(THOUSEP, loc);
        if (sep && *sep)
            format.thousandsSeparator = sep;
        freelocale(loc);
    }
    return format;
}

// A whole number, halves away from zero (as users expect "2 MB" for 1.5 MB).
std::string WholeNumber(double value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(std::llround(value)));
    return buf;
}

// Rounds up for positive values: 1 byte gives 1 KB and 1025 bytes give 2 KB, so a non-empty file
// never shows as 0.
int64_t CeilDiv(int64_t value, int64_t divisor)
{
    return value / divisor + (value % divisor != 0 ? 1 : 0);
}

std::string TwoDigits(int64_t v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(v));
    return buf;
}

} // namespace

const TNumberFormat& GF_UserNumberFormat()
{
    // Built on the first call only; locale changes after that are not seen.
    static const TNumberFormat format = ReadUserNumberFormat();
    return format;
}

std::string GF_GroupThousands(int64_t value, const TNumberFormat& format)
{
    // Negating in unsigned arithmetic keeps INT64_MIN representable.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    const std::string digits = std::to_string(magnitude);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A separator goes before each digit that has a multiple of three digits after it. For
        // 1234567 (seven digits) it falls before indexes 1 and 4, giving "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += format.thousandsSeparator;
        out += digits[i];
    }
    return value < 0 ? "-" + out : out;
}

void GF_SplitSeconds(int64_t secs, int64_t& h, int64_t& m, int64_t& s)
{
    h = secs / 3600;
    m = secs / 60 - h * 60;
    s = secs % 60;
}

std::string GF_FormatDuration(int64_t secs)
{
    int64_t h = 0, m = 0, s = 0;
    GF_SplitSeconds(secs, h, m, s);
    std::string out;
    if (h > 0)
        out += TwoDigits(h) + "h ";
    return out + TwoDigits(m) + "m " + TwoDigits(s) + "s";
}

std::string GF_FormatSize(int64_t bytes, const TNumberFormat& format)
{
    try {
        if (bytes <= 0)
            return "0KB";
        if (bytes >= kGiB)
            return WholeNumber(static_cast<double>(bytes) / kGiB) + " GB";
        if (bytes < kMiB)
            return GF_GroupThousands(CeilDiv(bytes, kKiB), format) + " KB";
        return WholeNumber(static_cast<double>(bytes) / kMiB) + " MB";
    } catch (...) {
        return {};
    }
}

std::string GF_FormatSpeed(int64_t bps, const TNumberFormat& format)
{
    const std::string fallback = "0 Kbps";
    try {
        if (bps <= 0)
            return fallback;
        if (bps >= 1000000000)
            return WholeNumber(static_cast<double>(bps) / 1e9) + " Gbps";
        if (bps >= 1000000)
            return WholeNumber(static_cast<double>(bps) / 1e6) + " Mbps";
        // Rates below one million bits per second round up, so 999999 gives "1,000 Kbps".
        return GF_GroupThousands(CeilDiv(bps, 1000), format) + " Kbps";
    } catch (...) {
        return fallback;
    }
}

// The path as it is is this platform's long form and its short form alike:
// Linux has no extended-length prefix, so there is nothing to add or strip.
std::string GF_LongPath(const std::string& path)
{
    return path;
}

std::string GF_ShortPath(const std::string& path)
{
    return path;
}

void GF_ListFilesRecursive(const std::string& folder, int32_t& count, int64_t& totalSize,
                           std::vector<std::string>& list)
{
    std::string base = folder;
    if (base.empty() || base.back() != '/')
        base += '/';
    base = GF_LongPath(base);
    DIR* dir = ::opendir(base.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = base + name;
        struct stat own{};
        // lstat describes a symbolic link itself, so a link to a folder fails S_ISDIR here and is
        // never recursed into. Entries that cannot be examined are skipped.
        if (::lstat(path.c_str(), &own) != 0)
            continue;
        if (S_ISDIR(own.st_mode)) {
            GF_ListFilesRecursive(path, count, totalSize, list);
            continue;
        }
        struct stat target = own;
        if (S_ISLNK(own.st_mode) && (::stat(path.c_str(), &target) != 0 || S_ISDIR(target.st_mode)))
            continue; // dangling, or a link to a folder
        if (!S_ISREG(target.st_mode))
            continue; // devices, pipes and sockets are not files to transfer
        ++count;
        // For a link, the size is its target's, while the listed path stays the link's own path.
        totalSize += static_cast<int64_t>(target.st_size);
        list.push_back(GF_LongPath(path));
    }
    ::closedir(dir);
}
