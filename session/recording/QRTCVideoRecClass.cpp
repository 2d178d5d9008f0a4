/*
 * Binds the recorder library at run time and wraps one of its recordings per instance. A
 * process-wide Binding holds the dlopen handle and resolved entry points behind a shared_mutex:
 * InitializeWrapper and FinalizeWrapper take it exclusively to load, initialise, finalise and
 * unload, while the constructor, destructor and recording calls take it shared, so a call in
 * progress keeps the library loaded. InitializeWrapper must succeed before an instance is built,
 * since the constructor throws while CreateVideoRec is unbound. The library's log lines go through
 * writeLibraryLine to the log of the newest instance that keeps one.
 */
#include "session/recording/QRTCVideoRecClass.h"

#include <cerrno>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

namespace qrtc {
namespace {

using InitializeFn = int (*)();
using FinalizeFn = int (*)();
using CreateVideoRecFn = int (*)(int*);
using DestroyVideoRecFn = int (*)(int);
using StartRecordingFn = int (*)(int, const char*, int, int, int, int);
using AppendFrameFn = int (*)(int, const uint8_t*);
using StopRecordingFn = int (*)(int);
using LogSinkFn = void (*)(void*, int, const char*);
using SetLogSinkFn = int (*)(LogSinkFn, void*);

// Class-wide binding. Instance calls hold the lock shared, binding and
// release hold it exclusively, so the library cannot be unloaded under a
// running call.
struct Binding {
    std::shared_mutex mutex;
    std::string folder;
    void* handle = nullptr;
    bool complete = false;
    // Set alongside a handle whose required names were not all found, so later InitializeWrapper
    // calls repeat the same message.
    std::string error; // why the binding stopped, while `handle` is set
    InitializeFn Initialize = nullptr;
    FinalizeFn Finalize = nullptr;
    CreateVideoRecFn CreateVideoRec = nullptr;
    DestroyVideoRecFn DestroyVideoRec = nullptr;
    StartRecordingFn VideoRecStartRecordingVideo = nullptr;
    AppendFrameFn VideoRecAppendFrame = nullptr;
    StopRecordingFn VideoRecStopRecordingVideo = nullptr;
    // Looked up only after every required name resolved.
    SetLogSinkFn VideoRecSetLogSink = nullptr; // optional

    // Returns to the unbound state after dlclose; `folder` is kept.
    void clear() {
        handle = nullptr;
        complete = false;
        error.clear();
        Initialize = nullptr;
        Finalize = nullptr;
        CreateVideoRec = nullptr;
        DestroyVideoRec = nullptr;
        VideoRecStartRecordingVideo = nullptr;
        VideoRecAppendFrame = nullptr;
        VideoRecStopRecordingVideo = nullptr;
        VideoRecSetLogSink = nullptr;
    }
};

// The log the library's lines (FFmpeg's warnings among them) are written
// to: that of the newest recording that keeps one.
struct LibraryLog {
    std::mutex mutex;
    TTxtFileLog* log = nullptr;
};

LibraryLog& libraryLog() {
    // Allocated and never freed, like the binding, so a library callback during exit still finds
    // it.
    static auto* l = new LibraryLog();
    return *l;
}

// The sink handed to the library; the level argument is ignored, and writing under the mutex keeps
// a constructor or destructor from swapping or freeing the log mid-line.
void writeLibraryLine(void*, int, const char* line) {
    LibraryLog& l = libraryLog();
    std::lock_guard lock(l.mutex);
    if (l.log && line)
        l.log->Log(line);
}

// Never destroyed: recording threads may still call in while the process exits.
Binding& binding() {
    static auto* b = new Binding();
    return *b;
}

template <typename Fn>
bool resolve(void* handle, const char* name, Fn& slot, std::string& error) {
    // Clears any pending dlerror state before the lookup.
    dlerror();
    // A symbol whose address is null counts as missing.
    slot = reinterpret_cast<Fn>(dlsym(handle, name));
    if (slot)
        return true;
    // Names the entry point, e.g. "Finalize : Load Finalize failed!".
    error = std::string(name) + " : " + "Load " + name + " failed!";
    return false;
}

// Loads and resolves in the table's order; stops at the first missing name,
// keeping the names already resolved. Returns the error text, empty on success.
std::string bindLibrary(Binding& b) {
    const std::string path = TVideoRecClass::LibraryPathFor(b.folder);
    // errno is reset so the reported code comes from this dlopen, or stays 0 when it set none.
    errno = 0;
    // RTLD_NOW resolves the library's own symbols at load, so a missing dependency fails here;
    // RTLD_LOCAL keeps its symbols from libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Nothing is stored on failure, so the handle stays null and the next InitializeWrapper tries
    // again.
    if (!handle) {
        const int code = errno;
        const char* text = dlerror();
        return "Can not load : " + path + " MSG: " + " Codice: " + std::to_string(code) + " " +
               (text ? text : "");
    }
    // Kept even when a name is missing, so later InitializeWrapper calls answer with b.error until
    // FinalizeWrapper releases it.
    b.handle = handle;
    std::string error;
    // && stops at the first missing name; the names resolved before it stay set.
    const bool ok = resolve(handle, "Initialize", b.Initialize, error) &&
                    resolve(handle, "Finalize", b.Finalize, error) &&
                    resolve(handle, "CreateVideoRec", b.CreateVideoRec, error) &&
                    resolve(handle, "DestroyVideoRec", b.DestroyVideoRec, error) &&
                    resolve(handle, "VideoRecStartRecordingVideo", b.VideoRecStartRecordingVideo, error) &&
                    resolve(handle, "VideoRecAppendFrame", b.VideoRecAppendFrame, error) &&
                    resolve(handle, "VideoRecStopRecordingVideo", b.VideoRecStopRecordingVideo, error);
    b.complete = ok;
    b.error = error;
    if (ok) // older libraries lack it and log nothing
        b.VideoRecSetLogSink = reinterpret_cast<SetLogSinkFn>(dlsym(handle, "VideoRecSetLogSink"));
    return error;
}

} // namespace

std::string TVideoRecClass::LibraryPathFor(const std::string& folder) {
    // Only an empty folder looks in the current directory; when the file is not there, the empty
    // folder gives "/" followed by the file name.
    if (folder.empty()) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(kLibraryFileName, ec))
            return std::filesystem::absolute(kLibraryFileName, ec).string();
    }
    // "dir/" and "dir" both give "dir/" followed by the file name.
    if (!folder.empty() && folder.back() == '/')
        return folder + kLibraryFileName;
    return folder + "/" + kLibraryFileName;
}

bool TVideoRecClass::InitializeWrapper(const std::string& dllPath, std::string& msgErr) {
    try {
        Binding& b = binding();
        std::unique_lock lock(b.mutex);
        // Replaced on every call, but used only when binding.
        b.folder = dllPath;
        // Binds only once; a later call reuses the bound library.
        if (!b.handle) {
            const std::string error = bindLibrary(b);
            if (!error.empty()) {
                msgErr = error;
                return false;
            }
        } else if (!b.complete) {
            // Still bound to a library lacking an entry point: same answer.
            msgErr = b.error;
            return false;
        }
        // Initialize runs on every successful call, including when the library was already bound.
        const int result = b.Initialize();
        if (result != 0) {
            msgErr = "Initialize : Initialize returned " + std::to_string(result);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        msgErr = e.what();
        return false;
    }
}

void TVideoRecClass::FinalizeWrapper() {
    try {
        Binding& b = binding();
        std::unique_lock lock(b.mutex);
        // Nothing bound, nothing to release.
        if (!b.handle)
            return;
        // An incomplete binding was never initialised: nothing to finalise,
        // and keeping it loaded would block binding a good library later.
        if (b.complete && b.Finalize() != 0)
            return;
        // Reached only when Finalize returned 0 or the binding was incomplete; a failing Finalize
        // leaves everything bound.
        dlclose(b.handle);
        // Clears every entry point, so instance calls return kNotBound and the next
        // InitializeWrapper binds anew.
        b.clear();
    } catch (...) {
    }
}

TVideoRecClass::TVideoRecClass(const std::string& logPath, bool logActive)
    : m_logActive(logActive), m_logPath(logPath) {
    // logPath is joined directly to the prefix, so a folder needs its trailing separator.
    if (m_logActive)
        m_log = std::make_unique<TTxtFileLog>(m_logPath + "QRTC_VideoRec", ".log", true);
    Binding& b = binding();
    // Held for the whole constructor, so the library cannot be unloaded between the check and the
    // calls.
    std::shared_lock lock(b.mutex);
    if (!b.CreateVideoRec) {
        LogLine("[Create] : CreateVideoRec failed");
        throw std::runtime_error("[Create] : recorder library not loaded");
    }
    // A failed create does not throw: the index stays -1 and later calls pass -1 to the library.
    if (b.CreateVideoRec(&m_index) != 0) {
        m_index = -1;
        LogLine("[Create] : CreateVideoRec failed");
    }
    // The newest instance that keeps a log takes the library's lines; the pointer is swapped under
    // the log mutex.
    if (m_log && b.VideoRecSetLogSink) {
        {
            std::lock_guard logLock(libraryLog().mutex);
            libraryLog().log = m_log.get();
        }
        // Registers the sink on every such construction, with no context.
        b.VideoRecSetLogSink(&writeLibraryLine, nullptr);
    }
}

TVideoRecClass::~TVideoRecClass() {
    try {
        Binding& b = binding();
        std::shared_lock lock(b.mutex);
        // Destroy is called even for an index of -1; a missing entry point is logged like a
        // failure.
        if (!b.DestroyVideoRec || b.DestroyVideoRec(m_index) != 0)
            LogLine("[Destroy] : DestroyVideoRec failed");
    } catch (...) {
    }
    {
        std::lock_guard logLock(libraryLog().mutex);
        // Cleared only when it is still this instance's log, so a newer instance keeps its own;
        // done before m_log is freed so the sink cannot write to a freed log.
        if (libraryLog().log == m_log.get())
            libraryLog().log = nullptr;
    }
    m_log.reset();
}

int TVideoRecClass::StartRecordingVideo(const std::string& nf, int width, int height, int fps,
                                        int bitrate) {
    // Stored even when the start fails.
    m_fps = fps;
    Binding& b = binding();
    std::shared_lock lock(b.mutex);
    // kNotBound once FinalizeWrapper has cleared the binding.
    if (!b.VideoRecStartRecordingVideo)
        return kNotBound;
    return b.VideoRecStartRecordingVideo(m_index, nf.c_str(), width, height, fps, bitrate);
}

int TVideoRecClass::AppendFrame(const uint8_t* src) {
    Binding& b = binding();
    std::shared_lock lock(b.mutex);
    if (!b.VideoRecAppendFrame)
        return kNotBound;
    // The library reads the started width·height·4 bytes from `src`.
    return b.VideoRecAppendFrame(m_index, src);
}

int TVideoRecClass::StopRecordingVideo() {
    Binding& b = binding();
    std::shared_lock lock(b.mutex);
    if (!b.VideoRecStopRecordingVideo)
        return kNotBound;
    return b.VideoRecStopRecordingVideo(m_index);
}

void TVideoRecClass::LogLine(const std::string& text) {
    if (m_log)
        m_log->Log(text);
}

} // namespace qrtc
