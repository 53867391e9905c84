// The WebRTC stack on GStreamer: one pipeline per peer connection, appsrc → h264parse →
// rtph264pay → webrtcbin (ICE by libnice, DTLS-SRTP), fed with the worker's own H.264 access
// units, timestamped from the capture times. The payload type is the one the browser offers for
// H.264 with packetization mode 1 (profile-level-id 42e01f preferred), set on the payloader
// before the offer is applied; the answer names 42e01f in its format line (the encoder's stream
// is constrained baseline, which any such decoder takes). webrtcbin takes one STUN server: the
// first "stun:" URL is used, further ones are left out. Only this unit includes GStreamer.
#pragma once

#include "rtc/stack.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orv::rtc {

// Initialises GStreamer once per process and checks that its WebRTC elements are installed.
// Errors: GStreamer's start-up error, "RTC_GSTREAMER_ELEMENT_MISSING: <element>".
core::Result<std::shared_ptr<Stack>> gstreamer_stack();

// The ICE servers in webrtcbin's form: "stun://host:port" and, for each TURN URL,
// "turn://user:credential@host:port[?transport=udp|tcp]" ("turns://" for TLS), user and credential
// percent-encoded. Errors: "RTC_ICE_URL_INVALID: <url>" for a URL of another scheme or with
// anything but a host name or address, a port and a transport.
struct GstIceUris {
  std::optional<std::string> stun;
  std::vector<std::string> turn;
};
core::Result<GstIceUris> gstreamer_ice_uris(const std::vector<IceServer>& servers);

// The payload type of the first video section's H.264 format with packetization mode 1 that an
// offer's text names, profile-level-id 42e01f preferred over the rest of the baseline family
// (profile 42); nothing when there is none.
std::optional<int> offered_h264_payload_type(const std::string& sdp);

}  // namespace orv::rtc
