// The statistics step (TTHCreateAndSendStat): the selected candidate pair's
// two ends out of the engine's statistics report, or the reason it has none.
#pragma once

#include "app/UN_CustomTypes.h"

#include <functional>
#include <optional>
#include <string>

// All six values, or nullopt with the reason logged as an error. The report
// is a JSON array of objects with "type" and "id" (at most 16 MiB, nested at
// most 64 deep).
std::optional<CT_StatRecord> GF_ExtractConnectionStats(const std::string& report,
                                                       const std::function<void(const std::string&, bool)>& log);
