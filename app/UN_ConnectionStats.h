// The selected ICE candidate pair out of a statistics report (a JSON array
// of W3C-named objects).
#pragma once

#include "app/UN_CustomTypes.h"

#include <optional>
#include <string>

// Empty when the report is not JSON or names no selected pair yet.
std::optional<CT_StatRecord> GF_SelectedCandidatePair(const std::string& reportJson);
