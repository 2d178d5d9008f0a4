// Where a received document to print lands: folder + id + ".pdf", readable
// by the operator only, created fresh (never over an existing file, never
// through a link).
#pragma once

#include <optional>
#include <string>

namespace qrtc {

// The full path, or nullopt with error set (a bad id, the file already
// there, a failed write: a partial file is removed).
std::optional<std::string> SaveDocumentToPrint(const std::string& folder, const std::string& id,
                                               const std::string& data, std::string& error);

} // namespace qrtc
