// A stand-in engine library: every bound name exists, except the one the
// build renames away (-D<name>=<name>_absent). Each returns 1, so handles are
// non-zero and calls "succeed" enough for the client's own bookkeeping to be
// tested without a real engine; results are never filled in. (Called through
// typed pointers with arguments it ignores: harmless on this ABI, and only
// ever in tests.)
#include "session/engine/EngineEntryPoints.h"

#ifndef FAKE_ENGINE_MAJOR
#define FAKE_ENGINE_MAJOR 9
#endif

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#define FAKE_STUB(name) FAKE_EXPORT long name(void) { return 1; }

#define rtc_get_version rtc_get_version_stub_unused
#define rtc_destroy_stream rtc_destroy_stream_stub_unused
QORA_ENGINE_REQUIRED(FAKE_STUB)
#ifndef FAKE_ENGINE_NO_AUDIO
QORA_ENGINE_AUDIO(FAKE_STUB)
#endif
#undef rtc_get_version
#undef rtc_destroy_stream

#include <cstdint>
static uint64_t g_lastDestroyedStream = 0;
FAKE_EXPORT int rtc_destroy_stream(uint64_t stream)
{
    g_lastDestroyedStream = stream;
    return 0;
}
// For tests: the last stream handle destroyed.
FAKE_EXPORT uint64_t fake_last_destroyed_stream(void) { return g_lastDestroyedStream; }

#ifdef FAKE_ENGINE_NEEDS_DEP
#include <cmath>
extern "C" int qora_fake_dependency(void);
// Needs one library that is not on the search path and one that is (libm).
FAKE_EXPORT double fake_engine_uses_dependency(double x) { return qora_fake_dependency() + std::cos(x); }
#endif

FAKE_EXPORT void rtc_get_version(int* major, int* minor, int* release, int* build)
{
    *major = FAKE_ENGINE_MAJOR;
    *minor = 1;
    *release = 2;
    *build = 3;
}
