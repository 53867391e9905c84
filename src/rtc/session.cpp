/*
 * Turns a start message into a ready VideoSession and supplies the sender of its ICE candidates.
 * start_session reads the servers and the policy first, then creates the peer with its callbacks,
 * and fills the session record last, so a failure at an earlier step returns with no half-built
 * session to undo.
 */
#include "rtc/session.h"

namespace orv::rtc {

core::Result<VideoSession> start_session(const Json& message, const Outgoing& outgoing, SessionServices services) {
  auto servers = ice_server_list(core::json::member(message, "iceServers"));
  if (!servers.ok()) return servers.error();
  PeerConfig config;
  config.relay_only = start_relay_only(message);
  if (config.relay_only && !relay_configured(*servers)) return core::Error("RTC_RELAY_NOT_CONFIGURED");
  config.ice_servers = std::move(*servers);

  // Starts true, so the first encode for this viewer once it is connected asks for a key frame.
  // Handler and session share ownership, so a late request still finds the flag alive.
  auto keyframe = std::make_shared<std::atomic<bool>>(true);
  PeerEvents events;
  // Both run on the stack's threads: they only hop onto the worker's queue.
  events.local_candidate = [hops = services.hops, outgoing, key = session_key(message)](
                               std::optional<IceCandidateInit> candidate) {
    hops->post([outgoing, key, candidate = std::move(candidate)] { send_local_candidate(outgoing, key, candidate); });
  };
  events.picture_loss = [hops = services.hops, flag = keyframe] {
    hops->post([flag] { flag->store(true); });
  };
  auto peer = services.stack.create_peer(config, std::move(events));
  if (!peer.ok()) return peer.error();

  VideoSession session;
  session.peer_connection = std::move(*peer);
  session.keyframe_requested = std::move(keyframe);
  session.source = start_source(message);
  session.fps = start_fps(message);
  session.started_at = services.clock.now();
  return session;
}

void send_local_candidate(const Outgoing& outgoing, const std::string& session_id,
                          const std::optional<IceCandidateInit>& candidate) {
  if (!candidate) return;
  outgoing.try_send(local_candidate_message(session_id, *candidate));
}

}  // namespace orv::rtc
