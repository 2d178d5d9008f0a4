/*
 * Binds the engine shared library with dlopen and resolves each name from the X-macro lists into
 * its member pointer. When dlopen fails, the file's ELF dynamic section is parsed for DT_NEEDED
 * names, and each one is test-loaded to name those that do not load. Every required entry point,
 * plus the audio ones for version 8 or later, must resolve or the whole binding is undone;
 * optional ones may stay null.
 */
#include "session/engine/EngineLibrary.h"

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace qrtc {

namespace {

const char* kBitnessTip = " (tip: verifica che il bitness della DLL corrisponda al processo: x86<>x86, x64<>x64)";

bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

template <typename T>
bool ReadAt(const std::vector<char>& data, uint64_t offset, T& out)
{
    // The offset is checked before subtracting, so offset + sizeof(T) is never computed and cannot
    // wrap. Example: with 100 bytes, offset 96 and an 8-byte T leave 4 < 8, so the read fails.
    if (offset > data.size() || data.size() - offset < sizeof(T))
        return false;
    std::memcpy(&out, data.data() + offset, sizeof(T));
    return true;
}

// Reads DT_NEEDED names through the section headers: the dynamic section
// links to its string table, so no address translation is needed.
template <typename Ehdr, typename Shdr, typename Dyn>
std::vector<std::string> NeededFrom(const std::vector<char>& data)
{
    std::vector<std::string> names;
    Ehdr eh{};
    // A section header size that differs from the struct would misread every entry, so a mismatch
    // yields an empty list.
    if (!ReadAt(data, 0, eh) || eh.e_shentsize != sizeof(Shdr))
        return names;
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Shdr sh{};
        if (!ReadAt(data, eh.e_shoff + uint64_t(i) * sizeof(Shdr), sh) || sh.sh_type != SHT_DYNAMIC)
            continue;
        Shdr strtab{};
        // sh_link is the index of the dynamic section's string table; an index out of range ends
        // the search with nothing found.
        if (sh.sh_link >= eh.e_shnum || !ReadAt(data, eh.e_shoff + uint64_t(sh.sh_link) * sizeof(Shdr), strtab))
            return names;
        const uint64_t count = sh.sh_size / sizeof(Dyn);
        for (uint64_t k = 0; k < count; ++k) {
            Dyn d{};
            if (!ReadAt(data, sh.sh_offset + k * sizeof(Dyn), d) || d.d_tag == DT_NULL)
                break;
            if (d.d_tag != DT_NEEDED)
                continue;
            const uint64_t at = uint64_t(strtab.sh_offset) + d.d_un.d_val;
            // Skips a name offset that lies outside the string table or the file.
            if (d.d_un.d_val >= strtab.sh_size || at >= data.size())
                continue;
            // Reading stops at a NUL, at the end of the string table or at the end of the file,
            // whichever comes first, so an unterminated name stays in bounds.
            const uint64_t limit = std::min<uint64_t>(data.size(), uint64_t(strtab.sh_offset) + strtab.sh_size);
            std::string name;
            for (uint64_t p = at; p < limit && data[p] != '\0'; ++p)
                name += data[p];
            if (!name.empty())
                names.push_back(name);
        }
        // Only the first dynamic section is read.
        break;
    }
    return names;
}

} // namespace

std::vector<std::string> ElfNeededLibraries(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    // Engine libraries are a few MB; refuse anything absurd rather than read it.
    in.seekg(0, std::ios::end);
    const auto size = static_cast<long long>(in.tellg());
    // A failed tellg gives -1, which also falls below EI_NIDENT. Files above 512 MiB are refused.
    if (size < EI_NIDENT || size > (512LL << 20))
        return {};
    in.seekg(0);
    std::vector<char> data(static_cast<size_t>(size));
    if (!in.read(data.data(), size))
        return {};
    // Only little-endian files are accepted, since header fields are copied as they lie in the
    // file.
    if (std::memcmp(data.data(), ELFMAG, SELFMAG) != 0 || data[EI_DATA] != ELFDATA2LSB)
        return {};
    if (data[EI_CLASS] == ELFCLASS64)
        return NeededFrom<Elf64_Ehdr, Elf64_Shdr, Elf64_Dyn>(data);
    if (data[EI_CLASS] == ELFCLASS32)
        return NeededFrom<Elf32_Ehdr, Elf32_Shdr, Elf32_Dyn>(data);
    return {};
}

std::string MissingDependenciesText(const std::string& path)
{
    std::string missing;
    for (const auto& name : ElfNeededLibraries(path)) {
        // Test-load and free at once, the way the system loader would look it up.
        if (void* h = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL))
            ::dlclose(h);
        else
            missing += name + ", ";
    }
    // The trailing separator is kept, for example "[Deps] Missing: liba.so, libb.so, " followed by
    // CRLF.
    return missing.empty() ? std::string() : "[Deps] Missing: " + missing + "\r\n";
}

std::shared_ptr<EngineLibrary> EngineLibrary::Load(const std::string& folder)
{
    std::string path = folder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    return LoadFile(path + kFileName);
}

std::shared_ptr<EngineLibrary> EngineLibrary::LoadFile(const std::string& path)
{
    // Plain new is used because the constructor is private. The object is returned even when
    // binding fails; callers check Ok().
    std::shared_ptr<EngineLibrary> lib(new EngineLibrary());
    lib->Bind(path);
    return lib;
}

EngineLibrary::~EngineLibrary()
{
    // Entry pointers are nulled before the handle is closed.
    ClearEntries();
    if (m_handle)
        ::dlclose(m_handle);
}

void EngineLibrary::ClearEntries()
{
#define QORA_CLEAR_ENTRY(name) name = nullptr;
    QORA_ENGINE_REQUIRED(QORA_CLEAR_ENTRY)
    QORA_ENGINE_AUDIO(QORA_CLEAR_ENTRY)
    QORA_ENGINE_OPTIONAL(QORA_CLEAR_ENTRY)
#undef QORA_CLEAR_ENTRY
}

void EngineLibrary::Bind(const std::string& path)
{
    m_path = path;
    m_errors.clear();
    if (!FileExists(path)) {
        m_errors = "Can not find dll in " + path;
        return;
    }
    // RTLD_NODELETE: the engine runs threads of its own (and GStreamer cannot
    // be unloaded), so its code stays mapped after our handle is closed.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        const char* err = ::dlerror();
        std::string text = err ? err : "unknown error";
        // The bitness hint is added only when the loader reports an ELF class mismatch.
        if (text.find("wrong ELF class") != std::string::npos)
            text += kBitnessTip;
        m_errors = "[LoadLibraryEx] Can not load dll from " + path + ":" + text + "\r\n";
        m_errors += MissingDependenciesText(path);
        return;
    }

    std::string missing;
    // Casts each symbol to the slot's own pointer type and collects the names that fail to
    // resolve, comma-separated.
    auto resolve = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(handle, name));
        if (!slot)
            missing += (missing.empty() ? "" : ", ") + std::string(name);
    };
#define QORA_RESOLVE(name) resolve(name, #name);
    QORA_ENGINE_REQUIRED(QORA_RESOLVE)
#undef QORA_RESOLVE
    if (rtc_get_version)
        rtc_get_version(&m_version.Major, &m_version.Minor, &m_version.Release, &m_version.Build);
    // m_version stays zero when rtc_get_version did not resolve, so audio names are then not
    // demanded; that binding already fails as missing.
    if (m_version.Major >= 8) {
#define QORA_RESOLVE(name) resolve(name, #name);
        QORA_ENGINE_AUDIO(QORA_RESOLVE)
#undef QORA_RESOLVE
    }
// Optional names are looked up without recording misses.
#define QORA_RESOLVE_OPTIONAL(name) name = reinterpret_cast<name##_fn>(::dlsym(handle, #name));
    QORA_ENGINE_OPTIONAL(QORA_RESOLVE_OPTIONAL)
#undef QORA_RESOLVE_OPTIONAL

    if (!missing.empty()) {
        // On any missing name, every pointer (optional ones included) is nulled, the version is
        // reset and the handle is closed, so Ok() is false and nothing can be called.
        m_errors += " MissingModules: " + missing;
        ClearEntries();
        m_version = {};
        ::dlclose(handle);
        return;
    }
    // The handle is kept only on full success, and Ok() tests exactly this.
    m_handle = handle;
}

} // namespace qrtc
