// The duties of an accepted board-socket connection besides the event delivery: game context,
// board state, media uplink and WebRTC worker, remote commands, stream and correction requests,
// and the game-state proofs that release waiting round boundaries.
#include "cloud/board_connection.h"

#include "cloud/threads.h"
#include "cloud/transport_context.h"
#include "delivery/binding.h"
#include "delivery/envelope.h"
#include "journal/given_up.h"

#include <thread>

namespace orv::cloud {
namespace {

using namespace std::chrono_literals;
using core::json::strictly_equal;

constexpr auto kStatePushEvery = 1s;
constexpr std::chrono::milliseconds kProofAnswerMaxAge = 2s;
constexpr auto kProofRepeatAfter = 5s;
constexpr std::size_t kWorkerMessagesPerRound = 32;

bool same_pair(const board_status::BoardStatePair& a, const board_status::BoardStatePair& b) {
  return strictly_equal(a.board_state, b.board_state) && strictly_equal(a.cam_state, b.cam_state);
}

}  // namespace

CloudStatus BoardConnection::start_media_and_worker(const Json& auth_ok) {
  if (ctx_.ports.start_media_uplink) {
    Json auth = board_auth_message(ctx_.check.token, ctx_.transport_session);
    auth["transportGrant"] = delivery::envelope_member(auth_ok, "boardTransportGrant");
    auto started = ctx_.ports.start_media_uplink(auth);
    uplink_ = std::move(started);  // the previous uplink stops once the new one runs
  }
  const Json& relay_only = delivery::envelope_member(auth_ok, "webRTCRelayOnly");
  relay_only_ = relay_only.is_boolean() && relay_only.get<bool>();
  const Json& version = delivery::envelope_member(auth_ok, "webRTCVersion");
  if (version.is_number_integer() && version == 1 && ctx_.ports.start_webrtc_worker) {
    if (auto worker = ctx_.ports.start_webrtc_worker()) {
      worker_ = std::move(*worker);
      return send(Json{{"type", "rtc_publisher_ready"}, {"version", 1}});
    }
  }
  return {};
}

CloudStatus BoardConnection::drain_command_results() {
  // The lock is not held while sending; a result leaves the record only once it went out.
  while (auto next = ctx_.commands.with([](auto& state) { return remote_control::next_result(state); })) {
    if (auto sent = send(next->message); !sent.ok()) return sent;
    ctx_.commands.with([&](auto& state) { remote_control::result_sent(state, next->sequence); });
  }
  return {};
}

CloudStatus BoardConnection::forward_worker_messages() {
  if (!worker_) return {};
  for (std::size_t i = 0; i < kWorkerMessagesPerRound; ++i) {
    auto message = worker_->take();
    if (!message) break;
    if (auto sent = send(*message); !sent.ok()) return sent;
  }
  return {};
}

CloudStatus BoardConnection::push_board_state() {
  // The socket's rounds come 50 times a second; the pair is copied only when it was replaced.
  const std::uint64_t revision = ctx_.board_state.revision();
  const bool due = now() - last_state_push_at_ >= kStatePushEvery;
  if (last_pushed_state_ && revision == seen_state_revision_ && !due) return {};
  const board_status::BoardStatePair pair = ctx_.board_state.snapshot();
  seen_state_revision_ = revision;
  if (last_pushed_state_ && same_pair(pair, *last_pushed_state_) && !due) return {};
  const core::SteadyTime pushing_at = now();
  if (auto sent = send(*board_status::cloud_state_reply(pair, "get_state")); !sent.ok()) return sent;
  if (!last_pushed_state_ || !strictly_equal(last_pushed_state_->cam_state, pair.cam_state)) {
    if (auto sent = send(*board_status::cloud_state_reply(pair, "get_cam_state")); !sent.ok()) return sent;
  }
  last_pushed_state_ = pair;
  last_state_push_at_ = pushing_at;
  return {};
}

CloudStatus BoardConnection::on_context(const Json& message) {
  delivery::SharedCloudState& shared = *ctx_.session.state;
  ContextChange change;
  {
    std::lock_guard<std::mutex> lock(shared.mutex());
    // A session that ended (refused or released) under the lock takes no more contexts.
    if (ctx_.session.stop->load()) return {};
    change = take_transport_context(shared.locked(), message);
  }
  // The journal's work for the context runs without the lock: a slow disk stalls no reader. A
  // journal error ends the connection, and the next one settles the context as a new one.
  if (auto settled = settle_transport_context(ctx_.journal, change); !settled.ok()) {
    std::lock_guard<std::mutex> lock(shared.mutex());
    forget_unsettled_context(shared.locked(), change);
    return CloudError(settled.error());
  }
  std::lock_guard<std::mutex> lock(shared.mutex());
  if (ctx_.session.stop->load()) return {};
  delivery::CloudState& state = shared.locked();
  mark_context_received(state, change, now());
  state.state_text = state.game_session_id.is_null() ? "Angemeldet · warte auf Web-Spiel" : "Mit Web-Spiel verbunden";
  return {};
}

CloudStatus BoardConnection::on_signal(const Json& message) {
  if (!worker_) return {};
  Json copy = message;
  if (delivery::envelope_member(message, "type") == "rtc_start") {
    const Json& asked = delivery::envelope_member(message, "relayOnly");
    copy["relayOnly"] = relay_only_ || (asked.is_boolean() && asked.get<bool>());
  }
  if (worker_->offer(std::move(copy))) return {};
  return send(Json{{"type", "rtc_stop"},
                   {"sessionId", delivery::envelope_member(message, "sessionId")},
                   {"reason", "native_signaling_backpressure"}});
}

void BoardConnection::on_correction_request(const Json& message) {
  if (ctx_.ports.queue_correction_request) ctx_.ports.queue_correction_request(message, ctx_.user_id);
}

CloudStatus BoardConnection::on_other(const Json& message) {
  if (auto acknowledged = remote_control::answer_command(ctx_.commands, message, ctx_.user_id, *ctx_.session.setup.clock,
                                                         [&](const Json& ack) { return send(ack); });
      !acknowledged.ok()) {
    return acknowledged;
  }
  const Json& type = delivery::envelope_member(message, "type");
  const auto reply =
      board_status::cloud_state_reply(ctx_.board_state.snapshot(), core::json::text_or(type));
  if (reply) {
    if (auto sent = send(*reply); !sent.ok()) return sent;
  }
  return answer_stream_request(message);
}

CloudStatus BoardConnection::answer_stream_request(const Json& message) {
  if (!ctx_.ports.handle_stream_request) return {};
  if (auto reply = ctx_.ports.handle_stream_request(message)) return send(*reply);
  return {};
}

CloudStatus BoardConnection::collect_proof() {
  if (!proof_channel_) return {};
  auto [result, ended] = proof_channel_->poll_for(0ms);
  if (result || ended) proof_channel_.reset();
  if (!result || !last_proof_request_) return {};
  delivery::SharedCloudState& shared = *ctx_.session.state;
  // What the journal needs is taken under the lock; it is written without it, so that a slow disk
  // stalls no reader of the cloud state, and the proof is published once the journal holds what
  // it says. A journal error ends the connection: the next one asks again.
  std::optional<ProofTaken> taken;
  {
    std::lock_guard<std::mutex> lock(shared.mutex());
    taken = take_game_proof(shared.locked(), *result, last_proof_request_->game_session_id,
                            last_proof_request_->turn_id, last_proof_request_->takeout_ack_count, now(),
                            kProofAnswerMaxAge);
  }
  if (!taken) return {};
  if (core::Status settled = settle_game_proof(ctx_.journal, *taken, given_up_darts_); !settled.ok()) {
    return CloudError(settled.error());
  }
  given_up_darts_ = false;
  std::lock_guard<std::mutex> lock(shared.mutex());
  mark_proof_accepted(shared.locked(), *taken);
  return {};
}

CloudStatus BoardConnection::request_proof() {
  if (proof_channel_ || !ctx_.ports.fetch_game_proof) return {};
  const delivery::CloudState snapshot = ctx_.session.state->snapshot();
  const auto at = now();
  if (!delivery::context_fresh(snapshot, at)) return {};
  // A proof also tells which darts of the turn the game took before a restart. A journal error
  // ends the connection, as on the rest of the proof's way: the next one looks them up again.
  const std::pair<Json, Json> context{snapshot.game_session_id, snapshot.turn_id};
  if (given_up_checked_for_ != context) {
    auto open = journal::has_given_up_turn_darts(ctx_.journal, snapshot.owner, snapshot.board_id,
                                                 snapshot.game_session_id, snapshot.turn_id);
    if (!open.ok()) return CloudError(open.error());
    given_up_checked_for_ = context;
    given_up_darts_ = *open;
  }
  if (!snapshot.boundary_waiting && !snapshot.review_waiting && !snapshot.proof_wanted && !snapshot.proof_now &&
      !given_up_darts_) {
    return {};
  }
  if (!snapshot.proof_now && last_proof_request_ &&
      strictly_equal(last_proof_request_->game_session_id, snapshot.game_session_id) &&
      strictly_equal(last_proof_request_->turn_id, snapshot.turn_id) &&
      last_proof_request_->takeout_ack_count == snapshot.takeout_ack_count &&
      at - last_proof_request_->requested_at < kProofRepeatAfter) {
    return {};
  }
  last_proof_request_ = ProofRequest{snapshot.game_session_id, snapshot.turn_id, snapshot.takeout_ack_count, at};
  if (snapshot.proof_now) ctx_.session.state->with([](delivery::CloudState& s) { s.proof_now = false; });
  auto [sender, receiver] = core::make_oneshot<ProofResult>();
  proof_channel_.emplace(std::move(receiver));
  announce_detached_thread();
  try {
    std::thread([fetch = ctx_.ports.fetch_game_proof, snapshot, token = ctx_.check.token,
                 sender = std::move(sender)]() mutable {
      DetachedThreadScope counted;
      fetch(std::move(snapshot), std::move(token), std::move(sender));
    }).detach();
  } catch (const std::system_error&) {
    cancel_detached_thread();  // the dropped sender closes the channel; the next round forgets it
  }
  return {};
}

}  // namespace orv::cloud
