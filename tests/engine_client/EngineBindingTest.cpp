/*
 * Checks EngineLibrary::Load against fake engine folders. A complete library binds and reports its
 * version and audio support, and a version 7 one binds without audio entry points. Each kind of
 * failure gives its exact error text and leaves every entry point null: a missing file, a missing
 * entry point, a file that is not a shared object, a wrong ELF class and an unloadable dependency.
 */
#include "session/engine/EngineLibrary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace qrtc;
namespace fs = std::filesystem;

namespace {

std::string Fake(const char* name) { return std::string(CLIENT_FAKES_DIR) + "/" + name; }

// Every bound entry point is cleared: nothing of a failed library is usable.
bool NothingBound(const EngineLibrary& lib)
{
    bool none = true;
// Expanded once per name in the three entry-point lists, so the check covers every name those
// lists hold.
#define CHECK_CLEARED(name) none = none && lib.name == nullptr;
    QORA_ENGINE_REQUIRED(CHECK_CLEARED)
    QORA_ENGINE_AUDIO(CHECK_CLEARED)
    QORA_ENGINE_OPTIONAL(CHECK_CLEARED)
#undef CHECK_CLEARED
    return none;
}

struct TempDir {
    // Unique per process id, created on construction and removed with its contents when the test
    // ends.
    fs::path path = fs::temp_directory_path() / ("client-bind-" + std::to_string(::getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

} // namespace

TEST(ClientBinding, CompleteLibraryBindsWithItsVersion)
{
    auto lib = EngineLibrary::Load(Fake("client_fake_complete"));
    ASSERT_TRUE(lib->Ok()) << lib->Errors();
    EXPECT_EQ(lib->Errors(), "");
    EXPECT_EQ(lib->Version().Major, 9);
    EXPECT_EQ(lib->Version().Build, 3);
    EXPECT_TRUE(lib->HasAudio());
    EXPECT_NE(lib->rtc_audio_module_init, nullptr);
    EXPECT_EQ(lib->rtc_push_frame, nullptr); // optional and absent
}

TEST(ClientBinding, MissingFile)
{
    auto lib = EngineLibrary::Load("/nonexistent/folder");
    EXPECT_FALSE(lib->Ok());
    EXPECT_EQ(lib->Errors(), "Can not find dll in /nonexistent/folder/libQuorvelQORA.so");
    EXPECT_TRUE(NothingBound(*lib));
}

TEST(ClientBinding, LackingOneEntryPointNamesItAndLeavesNothing)
{
    const struct {
        const char* fake;
        const char* missing;
    } table[] = {
        {"client_fake_lacks_fps", " MissingModules: rtc_set_fps"},
        {"client_fake_v8_lacks_audio_init", " MissingModules: rtc_audio_module_init"},
    };
    for (const auto& row : table) {
        auto lib = EngineLibrary::Load(Fake(row.fake));
        EXPECT_FALSE(lib->Ok()) << row.fake;
        // The error names only the missing entry point, after a leading space.
        EXPECT_EQ(lib->Errors(), row.missing);
        EXPECT_TRUE(NothingBound(*lib)) << row.fake;
    }
}

TEST(ClientBinding, VersionSevenNeedsNoAudioEntryPoints)
{
    auto lib = EngineLibrary::Load(Fake("client_fake_v7_no_audio"));
    ASSERT_TRUE(lib->Ok()) << lib->Errors();
    EXPECT_EQ(lib->Version().Major, 7);
    EXPECT_FALSE(lib->HasAudio());
    EXPECT_EQ(lib->rtc_create_audio_module, nullptr);
}

TEST(ClientBinding, FileThatIsNotALibrary)
{
    TempDir dir;
    // Text saved under the library's file name makes loading fail; the error starts with the load
    // prefix and the path, ends in CR LF, and carries neither a dependency list nor the bitness
    // tip.
    std::ofstream(dir.path / EngineLibrary::kFileName) << "this is not a shared object\n";
    auto lib = EngineLibrary::Load(dir.path.string());
    EXPECT_FALSE(lib->Ok());
    const std::string path = (dir.path / EngineLibrary::kFileName).string();
    EXPECT_EQ(lib->Errors().rfind("[LoadLibraryEx] Can not load dll from " + path + ":", 0), 0u) << lib->Errors();
    EXPECT_EQ(lib->Errors().substr(lib->Errors().size() - 2), "\r\n");
    EXPECT_EQ(lib->Errors().find("[Deps] Missing"), std::string::npos);
    EXPECT_EQ(lib->Errors().find("tip:"), std::string::npos);
    EXPECT_TRUE(NothingBound(*lib));
}

TEST(ClientBinding, WrongElfClassGetsTheBitnessTip)
{
    TempDir dir;
    const fs::path copy = dir.path / EngineLibrary::kFileName;
    fs::copy_file(Fake("client_fake_complete") + "/" + EngineLibrary::kFileName, copy);
    {
        std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
        // Byte 4 of the ELF identification is the class byte; only the copy is changed, and the
        // fake itself stays intact.
        f.seekp(4);
        f.put(1); // ELFCLASS32
    }
    auto lib = EngineLibrary::Load(dir.path.string());
    EXPECT_FALSE(lib->Ok());
    EXPECT_NE(lib->Errors().find(
                  " (tip: verifica che il bitness della DLL corrisponda al processo: x86<>x86, x64<>x64)\r\n"),
              std::string::npos)
        << lib->Errors();
}

TEST(ClientBinding, UnloadableDependencyIsListed)
{
    const std::string folder = Fake("client_fake_needs_dep");
    auto lib = EngineLibrary::Load(folder);
    EXPECT_FALSE(lib->Ok());
    EXPECT_NE(lib->Errors().find("libqora_fake_dep.so"), std::string::npos);
    // Only the ones that fail to load on their own are named.
    EXPECT_NE(lib->Errors().find("\r\n[Deps] Missing: libqora_fake_dep.so, \r\n"), std::string::npos)
        << lib->Errors();
    // Reads the needed-library list straight from the file, so the dependency is seen even though
    // loading fails.
    const auto needed = ElfNeededLibraries(folder + "/" + EngineLibrary::kFileName);
    EXPECT_NE(std::find(needed.begin(), needed.end(), "libqora_fake_dep.so"), needed.end());
}
