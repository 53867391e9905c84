// The WebRTC signalling messages of the board socket, read and written as plain values: the web
// game is always the offerer, the board the answerer, and ICE candidates trickle both ways as
// "rtc_ice". These are pure functions; any thread may call them.
#pragma once

#include "core/error.h"
#include "core/json.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::rtc {

using Json = core::json::Json;

inline constexpr std::size_t kMaxSessions = 3;
inline constexpr std::size_t kMaxIceServers = 8;
inline constexpr std::size_t kMaxSessionIdBytes = 64;
inline constexpr std::size_t kMinSdpBytes = 3;
inline constexpr std::size_t kMaxSdpBytes = 65536;
inline constexpr std::size_t kMaxCandidateBytes = 2048;
inline constexpr std::size_t kMaxQueuedCandidates = 160;
inline constexpr std::uint32_t kDefaultFps = 20;
inline constexpr std::uint32_t kMinFps = 5;
inline constexpr std::uint32_t kMaxFps = 24;
// The warped view the answer describes: 640 pixels square, 225 mm around the bull.
inline constexpr std::uint32_t kVideoSize = 640;
inline constexpr double kVideoRadiusMm = 225.0;

// W3C RTCIceCandidateInit; an unset member is absent.
struct IceCandidateInit {
  std::string candidate;
  std::optional<std::string> sdp_mid;
  std::optional<std::uint16_t> sdp_mline_index;
  std::optional<std::string> username_fragment;
};

// W3C RTCIceServer as the web game sends it: every member required (a STUN server comes with an
// empty user name and credential).
struct IceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
};

// The key a message is handled under: its "sessionId" when that is a text, else "".
std::string session_key(const Json& message);

// True when an "rtc_start" has a sessionId of 1 to 64 bytes of A-Z, a-z, 0-9 and "-", a camera
// that is the JSON integer 0, 1 or 2, a view "raw" or "warped" and an iceServers array of at most
// eight elements (not decoded here).
bool start_fields(const Json& message);

// The frame source of a checked "rtc_start": the camera, plus 3 for the warped view.
std::size_t start_source(const Json& message);
// "fps": a non-negative integer clamped to 5..24; anything else gives 20.
std::uint32_t start_fps(const Json& message);
// "relayOnly": only the JSON value true counts.
bool start_relay_only(const Json& message);

// True when "sdp" of an "rtc_offer" is a text of 3 to 65,536 bytes beginning with "v=0".
bool offer_sdp_acceptable(const Json& sdp);

// Reads an RTCIceCandidateInit: "candidate" a required text; "sdpMid" and "usernameFragment"
// texts, "sdpMLineIndex" an integer 0..65535, each also null or absent. Errors name the member.
core::Result<IceCandidateInit> candidate_from_json(Json value);
// All four members, unset ones as null.
Json candidate_to_json(const IceCandidateInit& candidate);

// Reads one RTCIceServer: "urls" an array of texts, "username" and "credential" texts.
core::Result<IceServer> ice_servers(const Json& value);
// The whole "iceServers" array, element by element; the first element that fails fails it.
core::Result<std::vector<IceServer>> ice_server_list(const Json& value);
// True when some URL of some server begins with "turn:" or "turns:" (case-sensitive).
bool relay_configured(const std::vector<IceServer>& servers);

// The outgoing messages.
Json answer_message(const std::string& key, const std::string& sdp, std::size_t source);
Json stop_message(const std::string& key, const char* reason);
Json local_candidate_message(const std::string& key, const IceCandidateInit& candidate);

}  // namespace orv::rtc
