// A private folder for one test's files, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace helpers_test {

class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp replaces the X's in place and creates the folder for its owner only; if it
        // fails, m_path stays empty and the destructor removes nothing.
        std::string tmpl = (std::filesystem::temp_directory_path() / "qora-helpers-XXXXXX").string();
        if (char* made = mkdtemp(tmpl.data()))
            m_path = made;
    }
    ~TempFolder()
    {
        // The error code keeps remove_all from throwing out of the destructor.
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string Path() const { return m_path.string(); }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

    void Write(const std::string& name, const std::string& bytes) const
    {
        // Parent folders are created first, so names such as sub/deeper/c can be written directly.
        std::filesystem::create_directories((m_path / name).parent_path());
        std::ofstream(m_path / name, std::ios::binary) << bytes;
    }

private:
    std::filesystem::path m_path;
};

} // namespace helpers_test
