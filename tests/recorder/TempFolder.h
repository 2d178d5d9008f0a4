/*
 * Gives each object its own directory, made with mkdtemp under the system temp directory and
 * removed recursively on destruction. Copying is deleted, so only one object removes a folder.
 */
#pragma once
// A private folder for one test's files, removed afterwards.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qora::test {

class TempFolder {
public:
    TempFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qora-rec-XXXXXX").string();
        // If mkdtemp fails, path_ stays empty, nothing is removed later, and file() returns the
        // bare name.
        if (char* made = mkdtemp(tmpl.data()))
            path_ = made;
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace qora::test
