#pragma once
// Hands out recording indexes and finds the recording behind one. The
// registry lock is held only to look up; work on a recording happens under
// the recording's own lock, so recordings run side by side.

#include "VideoRecording.h"

#include <map>
#include <memory>
#include <mutex>

namespace qora::rec {

class RecordingRegistry {
public:
    // QORA_VREC_* codes. Indexes start at 1 and are never reused, so a stale
    // index cannot reach a newer recording.
    int create(int* index);
    int destroy(int index);
    std::shared_ptr<VideoRecording> find(int index);
    // Finishes and releases every recording.
    void destroyAll();

private:
    std::mutex mutex_;
    std::map<int, std::shared_ptr<VideoRecording>> recordings_;
    int nextIndex_ = 1;
};

} // namespace qora::rec
