/*
 * Keeps recordings in a map keyed by increasing indexes. Lookups and removals happen under the
 * registry mutex, while stopping a recording happens after the lock is released. Callers get
 * shared pointers, so a recording outlives its removal while in use.
 */
#include "RecordingRegistry.h"

#include "QORAVideoRec.h"

#include <climits>

namespace qora::rec {

int RecordingRegistry::create(int* index) {
    if (!index)
        return QORA_VREC_ERR_BAD_ARGUMENT;
    // Allocated before taking the lock, to keep allocation out of the locked section.
    auto recording = std::make_shared<VideoRecording>();
    std::lock_guard lock(mutex_);
    // Once INT_MAX is reached, create fails instead of wrapping around to a reused index.
    if (nextIndex_ == INT_MAX)
        return QORA_VREC_ERR_INTERNAL;
    const int id = nextIndex_++;
    recordings_.emplace(id, std::move(recording));
    *index = id;
    return QORA_VREC_OK;
}

int RecordingRegistry::destroy(int index) {
    std::shared_ptr<VideoRecording> recording;
    {
        std::lock_guard lock(mutex_);
        auto it = recordings_.find(index);
        if (it == recordings_.end())
            return QORA_VREC_ERR_BAD_INDEX;
        recording = std::move(it->second);
        recordings_.erase(it);
    }
    // Finish outside the registry lock: other recordings keep running. A
    // call still holding the recording only finds it stopped.
    recording->stop(VideoRecording::Clock::now());
    return QORA_VREC_OK;
}

std::shared_ptr<VideoRecording> RecordingRegistry::find(int index) {
    std::lock_guard lock(mutex_);
    auto it = recordings_.find(index);
    // The copy keeps the recording alive even if it is destroyed meanwhile.
    return it == recordings_.end() ? nullptr : it->second;
}

void RecordingRegistry::destroyAll() {
    std::map<int, std::shared_ptr<VideoRecording>> all;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties the registry at once; the recordings are then stopped without the lock.
        all.swap(recordings_);
    }
    for (auto& [index, recording] : all)
        recording->stop(VideoRecording::Clock::now());
}

} // namespace qora::rec
