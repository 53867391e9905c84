/*
 * Checks, decodes and builds signalling messages without keeping any state. start_fields and
 * offer_sdp_acceptable only give a verdict, the start_ getters turn odd values into usable
 * defaults, and the ICE readers return an error for the first thing wrong. The getters and
 * ice_server_list do not repeat the checks of start_fields, such as the limit on the number of
 * servers, so that check has to come first. The _message builders make what goes back out.
 */
#include "rtc/signal.h"

#include "media/media_state.h"

#include <algorithm>

namespace orv::rtc {
namespace {

using core::json::member;

bool id_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// A member that is a text, null or absent: the text or nothing; another type is an error.
core::Result<std::optional<std::string>> optional_text(const Json& object, const char* key) {
  const Json& value = member(object, key);
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return core::Error(std::string("invalid type for ") + key + ": expected a string");
  return std::optional<std::string>(value.get<std::string>());
}

core::Result<std::string> required_text(const Json& object, const char* key) {
  // Absent and null are told apart here: no key gives the missing field error, while a null value
  // falls through to the type error.
  if (!object.is_object() || !object.contains(key)) return core::Error(std::string("missing field ") + key);
  const Json& value = object.at(key);
  if (!value.is_string()) return core::Error(std::string("invalid type for ") + key + ": expected a string");
  return value.get<std::string>();
}

}  // namespace

std::string session_key(const Json& message) {
  // A message without a text id gets the key "", which start_fields refuses, so no session is
  // stored under it and lookups find nothing.
  return core::json::string_or(message, "sessionId");
}

bool start_fields(const Json& message) {
  const Json& id = member(message, "sessionId");
  if (!id.is_string()) return false;
  const auto& text = id.get_ref<const std::string&>();
  // The size is in bytes and the allowed bytes are plain ASCII, so no multi-byte character passes.
  // An id of 64 bytes is accepted, one of 65 is not.
  if (text.empty() || text.size() > kMaxSessionIdBytes || !std::all_of(text.begin(), text.end(), id_byte)) return false;
  const auto camera = core::json::unsigned_value(member(message, "camera"));
  if (!camera || *camera > 2) return false;
  const Json& view = member(message, "view");
  if (!core::json::is_text(view, "raw") && !core::json::is_text(view, "warped")) return false;
  const Json& servers = member(message, "iceServers");
  return servers.is_array() && servers.size() <= kMaxIceServers;
}

std::size_t start_source(const Json& message) {
  const auto camera = core::json::unsigned_value(member(message, "camera")).value_or(0);
  const auto view = core::json::is_text(member(message, "view"), "warped") ? media::View::Warped : media::View::Raw;
  // The fallback to 0 and the cap at 2 keep the camera in range even for an unchecked message. A
  // warped camera 1 gives source 4.
  return media::source_of(view, static_cast<std::size_t>(std::min<std::uint64_t>(camera, 2)));
}

std::uint32_t start_fps(const Json& message) {
  const auto fps = core::json::unsigned_value(member(message, "fps"));
  if (!fps) return kDefaultFps;
  // Clamped as 64 bits before the cast, so a huge value cannot wrap into the range: 4294967306
  // gives 24, not 10. Zero gives 5; the default of 20 is only for a missing or unusable value.
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*fps, kMinFps, kMaxFps));
}

bool start_relay_only(const Json& message) { return core::json::is_true(message, "relayOnly"); }

bool offer_sdp_acceptable(const Json& sdp) {
  if (!sdp.is_string()) return false;
  const auto& text = sdp.get_ref<const std::string&>();
  return text.size() >= kMinSdpBytes && text.size() <= kMaxSdpBytes && text.compare(0, 3, "v=0") == 0;
}

core::Result<IceCandidateInit> candidate_from_json(Json value) {
  if (!value.is_object()) return core::Error("invalid type: expected a candidate object");
  IceCandidateInit out;
  auto candidate = required_text(value, "candidate");
  if (!candidate.ok()) return candidate.error();
  out.candidate = std::move(*candidate);
  auto mid = optional_text(value, "sdpMid");
  if (!mid.ok()) return mid.error();
  out.sdp_mid = std::move(*mid);
  auto fragment = optional_text(value, "usernameFragment");
  if (!fragment.ok()) return fragment.error();
  out.username_fragment = std::move(*fragment);
  const Json& index = member(value, "sdpMLineIndex");
  if (!index.is_null()) {
    const auto n = core::json::unsigned_value(index);
    // Checked before the narrowing cast, which would turn 65536 into 0, the index of a different
    // media line.
    if (!n || *n > UINT16_MAX) return core::Error("invalid value for sdpMLineIndex: expected an integer 0..65535");
    out.sdp_mline_index = static_cast<std::uint16_t>(*n);
  }
  return out;
}

Json candidate_to_json(const IceCandidateInit& candidate) {
  // The tests ask whether a member is set, not what it holds, so index 0 is written as 0 and an
  // empty text as ""; only unset ones become null.
  return Json{{"candidate", candidate.candidate},
              {"sdpMid", candidate.sdp_mid ? Json(*candidate.sdp_mid) : Json()},
              {"sdpMLineIndex", candidate.sdp_mline_index ? Json(*candidate.sdp_mline_index) : Json()},
              {"usernameFragment", candidate.username_fragment ? Json(*candidate.username_fragment) : Json()}};
}

core::Result<IceServer> ice_servers(const Json& value) {
  if (!value.is_object()) return core::Error("invalid type: expected an ice server object");
  IceServer out;
  if (!value.contains("urls")) return core::Error("missing field urls");
  const Json& urls = value.at("urls");
  if (!urls.is_array()) return core::Error("invalid type for urls: expected a sequence");
  for (const Json& url : urls) {
    if (!url.is_string()) return core::Error("invalid type for urls: expected a string");
    out.urls.push_back(url.get<std::string>());
  }
  auto username = required_text(value, "username");
  if (!username.ok()) return username.error();
  auto credential = required_text(value, "credential");
  if (!credential.ok()) return credential.error();
  out.username = std::move(*username);
  out.credential = std::move(*credential);
  return out;
}

core::Result<std::vector<IceServer>> ice_server_list(const Json& value) {
  if (!value.is_array()) return core::Error("invalid type: expected a sequence");
  std::vector<IceServer> out;
  for (const Json& element : value) {
    auto server = ice_servers(element);
    if (!server.ok()) return server.error();
    out.push_back(std::move(*server));
  }
  return out;
}

bool relay_configured(const std::vector<IceServer>& servers) {
  for (const IceServer& server : servers) {
    for (const std::string& url : server.urls) {
      // rfind with position 0 can match only at the start, which makes it a prefix test. "turns:"
      // needs its own test because its fifth character is an s, where "turn:" demands the colon.
      if (url.rfind("turn:", 0) == 0 || url.rfind("turns:", 0) == 0) return true;
    }
  }
  return false;
}

Json answer_message(const std::string& key, const std::string& sdp, std::size_t source) {
  // Only a warped source carries geometry. A raw one sends an explicit null, so the key is present
  // in both cases.
  return Json{{"type", "rtc_answer"},
              {"sessionId", key},
              {"sdp", sdp},
              {"geometry", media::view_of(source) == media::View::Warped ? media::geometry_json(kVideoSize, kVideoRadiusMm)
                                                                         : Json()}};
}

Json stop_message(const std::string& key, const char* reason) {
  return Json{{"type", "rtc_stop"}, {"sessionId", key}, {"reason", reason}};
}

Json local_candidate_message(const std::string& key, const IceCandidateInit& candidate) {
  return Json{{"type", "rtc_ice"}, {"sessionId", key}, {"candidate", candidate_to_json(candidate)}};
}

}  // namespace orv::rtc
