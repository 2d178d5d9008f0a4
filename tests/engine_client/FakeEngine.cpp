// A stand-in engine library for binding tests: every bound name exists as an
// empty function, except the one the build renames away (-D<name>=<name>_absent).
// Nothing here is ever called except rtc_get_version.
#include "session/engine/EngineEntryPoints.h"

#ifndef FAKE_ENGINE_MAJOR
#define FAKE_ENGINE_MAJOR 9
#endif

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#define FAKE_STUB(name) FAKE_EXPORT void name(void) {}

#define rtc_get_version rtc_get_version_stub_unused
QORA_ENGINE_REQUIRED(FAKE_STUB)
#ifndef FAKE_ENGINE_NO_AUDIO
QORA_ENGINE_AUDIO(FAKE_STUB)
#endif
#undef rtc_get_version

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
