// The optional "sConf.ini" beside the executable: [Rendering] InterpolationMode.
#pragma once

#include <string>

// 0..7 as written; 5 when the file, the key or the value is missing or bad,
// and for values above 7.
int ReadInterpolationModeFile(const std::string& iniPath);
