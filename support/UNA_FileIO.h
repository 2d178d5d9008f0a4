// Small file helpers shared by the log writers and the picture files.
#pragma once

#include <cstddef>

namespace una {

// Writes every byte (retrying after signals); false on the first error.
bool WriteAll(int fd, const void* data, size_t size);

} // namespace una
