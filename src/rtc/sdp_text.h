// The text forms the GStreamer stack reads and writes, kept apart from GStreamer itself: ICE
// server URLs as webrtcbin takes them, the H.264 payload type of a browser's offer, and the
// syntax of a remote ICE candidate (webrtcbin's add-ice-candidate reports nothing, so candidates
// are checked before it sees them). Pure functions; any thread may call them.
#pragma once

#include "core/error.h"
#include "rtc/signal.h"

#include <optional>
#include <string>
#include <vector>

namespace orv::rtc {

// The ICE servers in webrtcbin's form: "stun://host:port" and, for each TURN URL,
// "turn://user:credential@host:port[?transport=udp|tcp]" ("turns://" for TLS), user and credential
// percent-encoded. webrtcbin takes one STUN server: the first "stun:" URL is used, further ones
// and "stuns:" URLs are left out. Errors: "RTC_ICE_URL_INVALID: <url>" for a URL of another
// scheme or with anything but a host name or address, a port and a transport.
struct GstIceUris {
  std::optional<std::string> stun;
  std::vector<std::string> turn;
};
core::Result<GstIceUris> gstreamer_ice_uris(const std::vector<IceServer>& servers);

// The payload type of the first video section's H.264 format with packetization mode 1 that an
// offer's text names, profile-level-id 42e01f preferred over the rest of the baseline family
// (profile 42); nothing when there is none.
std::optional<int> offered_h264_payload_type(const std::string& sdp);

// True for "candidate:<foundation> <component> <udp|tcp> <priority> <address> <port> typ <type>
// [<name> <value>]..." (the "candidate:" prefix optional) in printable ASCII.
bool ice_candidate_syntax(const std::string& text);

// Small pieces of SDP reading: ASCII lower case, and the words of a text split at white space.
std::string ascii_lower(std::string text);
std::vector<std::string> sdp_words(const std::string& text);

}  // namespace orv::rtc
