// Texts for byte counts, bit rates and durations as the file-transfer window
// and the session labels show them, local paths and the recursive file walk.
// IDs are formatted by GF_FormatID (UN_GlobalFunctions).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Thousands separator of the number texts. The user's locale decides; a
// locale without grouping (C, POSIX) gets ','.
struct TNumberFormat {
    std::string thousandsSeparator = ",";
};
const TNumberFormat& GF_UserNumberFormat();

// h = secs div 3600, m = secs div 60 - h*60, s = secs mod 60.
void GF_SplitSeconds(int64_t secs, int64_t& h, int64_t& m, int64_t& s);
// "01h 02m 05s"; the hours only when above 0: "01m 05s".
std::string GF_FormatDuration(int64_t secs);
// Binary units: "0KB" for <= 0, "1,024 KB" below 2^20, "3 MB", "3 GB".
std::string GF_FormatSize(int64_t bytes, const TNumberFormat& format = GF_UserNumberFormat());
// Decimal units: "0 Kbps" for <= 0, "1,000 Kbps", "2 Mbps", "1 Gbps".
std::string GF_FormatSpeed(int64_t bitsPerSecond, const TNumberFormat& format = GF_UserNumberFormat());

// Whole number with thousands separators: 1024 -> "1,024".
std::string GF_GroupThousands(int64_t value, const TNumberFormat& format = GF_UserNumberFormat());

// Local paths as the file system calls take them. Linux has no
// extended-length form (no prefix lifts PATH_MAX), so both give the path
// unchanged; they stay so callers read the same on every platform.
std::string GF_LongPath(const std::string& path);
std::string GF_ShortPath(const std::string& path);

// Adds every file below folder (recursively) to list as folder + name, one
// to count and its size to totalSize. Nothing is reset or sorted. Symbolic
// links to folders are not followed (a link loop would never end); links to
// files count as the file they name. Unreadable folders are skipped.
void GF_ListFilesRecursive(const std::string& folder, int32_t& count, int64_t& totalSize,
                           std::vector<std::string>& list);
