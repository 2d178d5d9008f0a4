// A private folder for one test's files, removed with everything in it
// when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace qora::test {

class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "qora-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string File(const std::string& name) const { return (m_path / name).string(); }
    // Writes bytes to name (folders on the way are made).
    void Write(const std::string& name, const std::string& bytes) const;

private:
    std::filesystem::path m_path;
};

} // namespace qora::test
