// The inbound signalling of the WebRTC worker: rtc_start, rtc_offer and rtc_ice.
#include "rtc/session_loop.h"

namespace orv::rtc {
namespace {

using core::json::member;

core::Status start(const Json& message, SessionTable& sessions, const std::string& key, WorkerContext& context) {
  // start_session relies on these checks, so they come first. A key in use is refused, which also
  // means the emplace below always inserts.
  if (!start_fields(message) || sessions.size() >= kMaxSessions || sessions.count(key) != 0) {
    return core::Error("INVALID_RTC_SOURCE");
  }
  auto session = start_session(message, context.outgoing, {*context.stack, context.hops, *context.clock});
  if (!session.ok()) return session.error();
  sessions.emplace(key, std::move(*session));
  return {};
}

// A reply of the stack for the session under `key`, hopped onto the worker: `step` runs there
// with the session, unless it ended (or another took its key) meanwhile.
template <typename Value>
std::function<void(Value)> on_worker(WorkerContext& context, const std::string& key, const VideoSession& session,
                                     std::function<void(VideoSession&, Value)> step) {
  // The weak pointer tells this session from a later one under the same key without keeping a
  // closed connection alive: once it is gone, lock() gives null, which matches no stored
  // connection. ctx is a plain pointer, so the context must outlive the posted tasks.
  return [hops = context.hops, ctx = &context, key, peer = std::weak_ptr<PeerConnection>(session.peer_connection),
          step = std::move(step)](Value value) {
    // Even a reply given within the stack's call is only queued, so step cannot erase the session
    // while the caller still holds a reference to it.
    hops->post([ctx, key, peer, step, value = std::move(value)] {
      const auto found = ctx->sessions.find(key);
      if (found == ctx->sessions.end() || found->second.peer_connection != peer.lock()) return;
      step(found->second, value);
    });
  };
}

void send_answer(VideoSession& session, const std::string& key, const std::string& answer, WorkerContext& context) {
  const auto sent = context.outgoing.try_send(answer_message(key, answer, session.source));
  // An answer that could not be queued would leave the viewer waiting, so the session ends. The
  // session reference is dangling after this call.
  if (sent != Mailbox::SendResult::Sent) end_failed_negotiation(context, key);
}

void set_answer(VideoSession& session, const std::string& key, core::Result<std::string> answer,
                WorkerContext& context) {
  if (!answer.ok()) return end_failed_negotiation(context, key);
  // Used twice: set now as the local description, and kept in the callback, which sends it only
  // after the stack has accepted it.
  const std::string text = std::move(*answer);
  session.peer_connection->set_local_answer(
      text, on_worker<core::Status>(context, key, session, [&context, key, text](VideoSession& s, core::Status set) {
        if (!set.ok()) return end_failed_negotiation(context, key);
        send_answer(s, key, text, context);
      }));
}

void answer_offer(VideoSession& session, const std::string& key, const core::Status& set, WorkerContext& context) {
  if (!set.ok()) return end_failed_negotiation(context, key);
  // From here on ice hands candidates straight to the connection. Emptying the queue in the same
  // task leaves no gap in which a candidate could be queued and forgotten, or overtake older ones.
  session.remote_set = true;
  PeerConnection& peer = *session.peer_connection;
  const std::vector<IceCandidateInit> queued = std::exchange(session.remote_candidates, {});
  for (const IceCandidateInit& candidate : queued) {
    if (!peer.add_ice_candidate(candidate).ok()) return end_failed_negotiation(context, key);
  }
  peer.create_answer(on_worker<core::Result<std::string>>(
      context, key, session, [&context, key](VideoSession& s, core::Result<std::string> answer) {
        set_answer(s, key, std::move(answer), context);
      }));
}

// The offer, then its queued candidates, the answer and the local description, each step once
// the stack has done the one before; the loop goes on meanwhile. A failing step ends the session.
core::Status offer(const Json& message, VideoSession& session, const std::string& key, WorkerContext& context) {
  const Json& sdp = member(message, "sdp");
  if (!offer_sdp_acceptable(sdp)) return core::Error("INVALID_RTC_SDP");
  // Success means only that the offer was handed over. For a first offer remote_set stays false
  // until the reply, so candidates keep queueing; a later failure goes through
  // end_failed_negotiation, not through this status.
  session.peer_connection->set_remote_offer(
      sdp.get<std::string>(),
      on_worker<core::Status>(context, key, session, [&context, key](VideoSession& s, core::Status set) {
        answer_offer(s, key, set, context);
      }));
  return {};
}

core::Status ice(const Json& message, VideoSession& session) {
  const Json& given = member(message, "candidate");
  const Json& text = member(given, "candidate");
  // The length is tested before decoding, so an oversized text is turned away without being
  // copied.
  if (!text.is_string() || text.get_ref<const std::string&>().size() > kMaxCandidateBytes) {
    return core::Error("INVALID_RTC_ICE");
  }
  auto candidate = candidate_from_json(given);
  if (!candidate.ok()) return candidate.error();
  PeerConnection& peer = *session.peer_connection;
  if (!session.remote_set) {
    // With 160 waiting, the next one fails, and the loop then ends the session.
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
  // Handled before the lookup, since a start is for a key not yet in the table. Other types with
  // an unknown key succeed, so candidates that arrive after a session's end cause no rtc_stop.
  if (core::json::is_text(type, "rtc_start")) return start(message, sessions, session_key, context);
  const auto found = sessions.find(session_key);
  if (found == sessions.end()) return {};
  if (core::json::is_text(type, "rtc_offer")) return offer(message, found->second, session_key, context);
  if (core::json::is_text(type, "rtc_ice")) return ice(message, found->second);
  return {};
}

}  // namespace orv::rtc
