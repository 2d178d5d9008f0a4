// The engine library bound by name at run time: every entry point the
// viewer uses is resolved one by one, and a failed binding leaves nothing
// usable, with an error text that says what went wrong.
#pragma once

#include "QuorvelQORA.h"
#include "session/engine/EngineEntryPoints.h"

#include <memory>
#include <string>
#include <vector>

namespace qrtc {

struct TEngineVersion {
    int Major = 0, Minor = 0, Release = 0, Build = 0;
};

class EngineLibrary {
public:
    static constexpr const char* kFileName = "libQuorvelQORA.so";

    // Binds folder/libQuorvelQORA.so. Never throws; check Ok() and Errors().
    static std::shared_ptr<EngineLibrary> Load(const std::string& folder);
    // Binds a library by its full path (tests bind fakes with other names).
    static std::shared_ptr<EngineLibrary> LoadFile(const std::string& path);

    ~EngineLibrary();
    EngineLibrary(const EngineLibrary&) = delete;
    EngineLibrary& operator=(const EngineLibrary&) = delete;

    bool Ok() const { return m_handle != nullptr; }
    const std::string& Errors() const { return m_errors; }
    const std::string& Path() const { return m_path; }
    TEngineVersion Version() const { return m_version; }
    bool HasAudio() const { return Ok() && m_version.Major >= 8; }

#define QORA_DECLARE_ENTRY(name) name##_fn name = nullptr;
    QORA_ENGINE_REQUIRED(QORA_DECLARE_ENTRY)
    QORA_ENGINE_AUDIO(QORA_DECLARE_ENTRY)
    QORA_ENGINE_OPTIONAL(QORA_DECLARE_ENTRY)
#undef QORA_DECLARE_ENTRY

private:
    EngineLibrary() = default;
    void Bind(const std::string& path);
    void ClearEntries();

    void* m_handle = nullptr;
    std::string m_path;
    std::string m_errors;
    TEngineVersion m_version;
};

// The shared libraries an ELF file names as needed (DT_NEEDED), in order;
// empty for anything that is not a readable ELF file.
std::vector<std::string> ElfNeededLibraries(const std::string& path);

// Which of those fail to load on their own, as "[Deps] Missing: a, b, " + CRLF,
// or empty when all load.
std::string MissingDependenciesText(const std::string& path);

} // namespace qrtc
