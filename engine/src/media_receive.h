// Decoding chains for the media a remote peer sends: video ends in tight
// BGRA frames handed to the track's renderer, audio in the chosen output.
#pragma once

#include <memory>
#include <string>

#include "gst_common.h"
#include "objects.h"

namespace qora {

bool link_video_receiver(GstElement* pipe, GstPad* pad, const std::string& encoding,
                         const std::shared_ptr<Track>& track);
bool link_audio_receiver(GstElement* pipe, GstPad* pad, const std::shared_ptr<Track>& track,
                         const std::string& output_factory);
void link_discard(GstElement* pipe, GstPad* pad);

// An audio output that can be opened here: "pulsesink", "alsasink" or
// "fakesink" when neither works (or QORA_AUDIO_OUTPUT=null).
std::string probe_audio_output();

}  // namespace qora
