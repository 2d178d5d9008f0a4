/*
 * Makes a uniquely named folder under the system temporary directory and removes its whole tree on
 * destruction.
 */
#include "TempFolder.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace qora::test {

TempFolder::TempFolder(const std::string& prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp fills in the XXXXXX in place, so pattern becomes the created path.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("no temporary folder could be made from " + pattern);
    m_path = pattern;
}

TempFolder::~TempFolder()
{
    // Errors are ignored, so the destructor never throws.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

void TempFolder::Write(const std::string& name, const std::string& bytes) const
{
    std::filesystem::create_directories((m_path / name).parent_path());
    std::ofstream(m_path / name, std::ios::binary) << bytes;
}

} // namespace qora::test
