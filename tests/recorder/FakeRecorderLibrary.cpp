// Stand-ins for the recorder library in the binding tests, built several
// times with different defines: one entry point left out, or failing results.

#include <cstdint>

#ifndef FAKE_INIT_RESULT
#define FAKE_INIT_RESULT 0
#endif
#ifndef FAKE_CREATE_RESULT
#define FAKE_CREATE_RESULT 0
#endif
#ifndef FAKE_DESTROY_RESULT
#define FAKE_DESTROY_RESULT 0
#endif

#define FAKE_API extern "C" __attribute__((visibility("default")))

FAKE_API int Initialize() { return FAKE_INIT_RESULT; }
FAKE_API int Finalize() { return 0; }
FAKE_API int CreateVideoRec(int* index) {
    *index = 1;
    return FAKE_CREATE_RESULT;
}
FAKE_API int DestroyVideoRec(int) { return FAKE_DESTROY_RESULT; }
FAKE_API int VideoRecStartRecordingVideo(int, const char*, int, int, int, int) { return 0; }
#ifndef FAKE_OMIT_APPEND
FAKE_API int VideoRecAppendFrame(int, const uint8_t*) { return 0; }
#endif
FAKE_API int VideoRecStopRecordingVideo(int) { return 0; }
