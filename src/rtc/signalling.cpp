// The inbound signalling of the WebRTC worker: rtc_start, rtc_offer and rtc_ice.
#include "rtc/session_loop.h"

namespace orv::rtc {
namespace {

using core::json::member;

core::Status start(const Json& message, SessionTable& sessions, const std::string& key, WorkerContext& context) {
  if (!start_fields(message) || sessions.size() >= kMaxSessions || sessions.count(key) != 0) {
    return core::Error("INVALID_RTC_SOURCE");
  }
  auto session = start_session(message, context.outgoing, {*context.stack, context.hops, *context.clock});
  if (!session.ok()) return session.error();
  sessions.emplace(key, std::move(*session));
  return {};
}

core::Status offer(const Json& message, VideoSession& session, const std::string& key, WorkerContext& context) {
  const Json& sdp = member(message, "sdp");
  if (!offer_sdp_acceptable(sdp)) return core::Error("INVALID_RTC_SDP");
  PeerConnection& peer = *session.peer_connection;
  if (auto set = peer.set_remote_offer(sdp.get<std::string>()); !set.ok()) return set;
  const std::vector<IceCandidateInit> queued = std::exchange(session.remote_candidates, {});
  for (const IceCandidateInit& candidate : queued) {
    if (auto added = peer.add_ice_candidate(candidate); !added.ok()) return added;
  }
  auto answer = peer.create_answer();
  if (!answer.ok()) return answer.error();
  if (auto set = peer.set_local_answer(*answer); !set.ok()) return set;
  const auto sent = context.outgoing.try_send(answer_message(key, *answer, session.source));
  if (sent == Mailbox::SendResult::Full) return core::Error("RTC_OUTGOING_QUEUE_FULL");
  if (sent == Mailbox::SendResult::Closed) return core::Error("RTC_OUTGOING_QUEUE_CLOSED");
  return {};
}

core::Status ice(const Json& message, VideoSession& session) {
  const Json& given = member(message, "candidate");
  const Json& text = member(given, "candidate");
  if (!text.is_string() || text.get_ref<const std::string&>().size() > kMaxCandidateBytes) {
    return core::Error("INVALID_RTC_ICE");
  }
  auto candidate = candidate_from_json(given);
  if (!candidate.ok()) return candidate.error();
  PeerConnection& peer = *session.peer_connection;
  if (!peer.has_remote_description()) {
    if (session.remote_candidates.size() >= kMaxQueuedCandidates) return core::Error("RTC_ICE_LIMIT");
    session.remote_candidates.push_back(std::move(*candidate));
    return {};
  }
  return peer.add_ice_candidate(*candidate);
}

}  // namespace

core::Status handle_signal(const Json& message, SessionTable& sessions, const std::string& session_key,
                           WorkerContext& context) {
  const Json& type = member(message, "type");
  if (core::json::is_text(type, "rtc_start")) return start(message, sessions, session_key, context);
  const auto found = sessions.find(session_key);
  if (found == sessions.end()) return {};
  if (core::json::is_text(type, "rtc_offer")) return offer(message, found->second, session_key, context);
  if (core::json::is_text(type, "rtc_ice")) return ice(message, found->second);
  return {};
}

}  // namespace orv::rtc
