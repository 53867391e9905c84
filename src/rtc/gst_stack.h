// The WebRTC stack on GStreamer: one pipeline per peer connection, appsrc → h264parse →
// rtph264pay → webrtcbin (ICE by libnice, DTLS-SRTP), fed with the worker's own H.264 access
// units, timestamped from the capture times. The payload type is the one the browser offers for
// H.264 with packetization mode 1 (profile-level-id 42e01f preferred), set on the payloader
// before the offer is applied; the answer names 42e01f in its format line (the encoder's stream
// is constrained baseline, which any such decoder takes). A second offer on a connection is
// refused. The text forms it uses are in sdp_text.h. Only gst_stack.cpp includes GStreamer.
#pragma once

#include "rtc/stack.h"

#include <memory>

namespace orv::rtc {

// Initialises GStreamer once per process and checks that its WebRTC elements are installed.
// Errors: GStreamer's start-up error, "RTC_GSTREAMER_ELEMENT_MISSING: <element>".
core::Result<std::shared_ptr<Stack>> gstreamer_stack();

}  // namespace orv::rtc
