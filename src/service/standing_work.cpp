// The standing work of every pass of the service loop, in its fixed order. Most jobs are paced by
// the instants of the service state; an instant set back makes its job run in the next pass.
#include "service/loop.h"
#include "service/auto_dump.h"
#include "service/board_run.h"

#include "board_status/board_state.h"
#include "board_status/status_texts.h"
#include "journal/given_up.h"
#include "journal/queries.h"
#include "preferences/preferences.h"
#include "recognition_fault/recognition_fault.h"
#include "service/command_handler.h"
#include "service/update_commands.h"
#include "service/upkeep.h"
#include "service/cloud_status.h"
#include "service/inbox_replay.h"
#include "service/interrupted_visit.h"
#include "service/local_api_commands.h"
#include "service/media_feed.h"
#include "service/remote_work.h"
#include "service/review_command.h"
#include "transport_recovery/takeout.h"
#include "visit/visit.h"

#include <array>
#include <cstdio>
#include <thread>

namespace orv::service {
namespace {

using core::Error;
using core::Result;
using core::json::member;
using namespace std::chrono_literals;

constexpr auto kBoardStatePeriod = 250ms;
constexpr auto kDeferredPeriod = 100ms;
constexpr auto kInterruptedPeriod = 200ms;
constexpr auto kReviewPeriod = 1s;
constexpr auto kExpiryPeriod = 60s;

// Whether a paced job is due; when it is, its instant becomes now.
bool due(core::SteadyTime& last, std::chrono::milliseconds period, core::SteadyTime now) {
  if (now - last < period) return false;
  last = now;
  return true;
}

// 1. The recognition thread may poll flat out again once nothing needs the runtime.
void release_poll_hold(ServiceState& state, bool shutdown_pending) {
  if (shutdown_pending || state.parked || state.active_remote || state.in_flight) return;
  publish_service_context(state);
  state.pump->set_poll_hold(false);
}

// 3. A new turn of the cloud game while darts are being pulled resets the runtime's turn.
void reset_turn_on_new_context(ServiceState& state) {
  if (!state.board_started || state.local_test || !state.cloud || !state.cloud->state()) return;
  // Read under the lock: this runs in every pass, and needs two values of the state.
  std::pair<Json, Json> context = state.cloud->state()->with(
      [](const delivery::CloudState& cloud) { return std::pair<Json, Json>{cloud.game_session_id, cloud.turn_id}; });
  if (context.second.is_null()) return;
  if (!state.last_game_context) {
    state.last_game_context = std::move(context);
    return;
  }
  if (*state.last_game_context != context) {
    if (Result<Json> status = state.pump->request(kStatusCommand); status.ok()) {
      const Json& last = member(*status, "last_result");
      const std::string result = core::json::string_or(last, "status");
      const bool pulling = member(*status, "hand_confirmed") == true ||
                           member(member(last, "engine_flags"), "takeout") == true ||
                           result == "TAKEOUT_IN_PROGRESS" || result == "EMPTY_PENDING" || result == "DART_REMOVED";
      // Sent without waiting; its outcome is not needed.
      if (pulling) (void)state.pump->submit({{"command", "turn_reset"}});
    }
  }
  state.last_game_context = std::move(context);
}

// 5. A running board without a signed-in account is stopped.
core::Status stop_without_sign_in(ServiceState& state) {
  if (!state.board_started || state.in_flight) return {};
  if (state.cloud && state.cloud->state() &&
      state.cloud->state()->with([](const delivery::CloudState& cloud) { return cloud.authenticated; })) {
    return {};
  }
  Result<recognition_pump::PendingReply<Json>> pending = state.pump->submit({{"command", "stop"}});
  if (!pending.ok()) return pending.error();
  PumpCall call;
  call.command = std::move(pending).value();
  call.replies = false;
  call.errors_end_service = true;
  call.finish = [](ServiceState& s, Result<Json> stopped) -> Result<Json> {
    if (!stopped.ok()) return stopped.error();
    s.board_started = false;
    s.cached_status = {{"status", "AUTH_REQUIRED"}};
    return Json::object();
  };
  state.in_flight = std::move(call);
  return {};
}

// 7. The derived board state with the latest remote-command message and the transport review,
// into the session's slot that the board socket serves.
void publish_board_state(ServiceState& state) {
  board_status::BoardStatePair pair;
  state.pump->read_status(
      [&](const Json& status) { pair = board_status::derive_board_state(status, state.local_test); });
  pair.board_state["control"] = state.cloud->commands()->with([](auto& shared) { return shared.latest_result; });
  pair.board_state["transportReview"] = state.transport_review;
  state.cloud->board_state()->replace(std::move(pair));
}

// A recognition fault of the current run becomes a fault record of the signed-in account,
// written by the fault writer; a fault already recorded (same sequence) is not recorded again.
void record_fault(ServiceState& state, const Json& packet) {
  const Json& sequence = member(member(packet, "recognition_fault"), "sequence");
  const std::optional<std::uint64_t> n = core::json::unsigned_value(sequence);
  if (n && *n != 0 && *n <= state.last_fault_sequence) return;
  state.last_fault_sequence = n.value_or(0);
  if (!state.cloud || !state.fault_writer) return;
  const Json cloud = cloud_status_document(*state.cloud, state.now());
  Result<std::filesystem::path> profile = preferences::profile_dir(state.data_dir, core::json::string_or(cloud, "owner"));
  if (!profile.ok()) return;
  Result<Json> status = state.pump->request(kStatusCommand);
  Json document = recognition_fault::health_document(state.run_id, packet, status.ok() ? *status : Json(nullptr),
                                                     cloud, state.last_detection, *state.clock);
  (void)state.fault_writer->offer({std::move(profile).value(), std::move(document)});
}

// The packet processing's view of the service.
PacketSink packet_sink(ServiceState& state) {
  PacketSink sink{*state.journal, *state.inbox, state.run_id, nullptr, state.local_test, state.readiness,
                  state.pending_reset ? &*state.pending_reset : nullptr, {}, {}};
  if (state.cloud) {
    sink.cloud = state.cloud->state();
    sink.throws_recorded = [bell = state.cloud->delivery()] { bell->ring(); };
  }
  sink.push = [&state](const journal::Event& event) {
    return emit(state.sink, state.loopback, local_event(journal::event_json(event)));
  };
  return sink;
}

// 13. One recognition packet of the pump: the fault record, the latest detection, the cached
// status, the readiness for the next throw, then its journal events; the packet is consumed
// once all of that succeeded. A packet of an earlier run goes to the inbox replay of that run.
core::Status process_recognition_packet(ServiceState& state) {
  Result<Json> polled = state.pump->request({{"command", "poll"}});
  const Json packet = polled.ok() ? std::move(polled).value() : board_status::recognition_error_status(polled.error().full());
  const std::string status = core::json::string_or(packet, "status");
  const Json& scope_run = member(member(member(packet, "recognition_inbox"), "scope"), "run");
  if (scope_run.is_string() && scope_run != state.run_id) {
    Result<Json> replayed =
        process_inbox_round(*state.journal, *state.inbox, scope_run.get<std::string>(), &state.set_aside_rows);
    record_set_aside_rows(state);
    if (!replayed.ok()) return replayed.error();
    state.journal_recovery = std::move(replayed).value();
    return {};
  }
  if (status == "RECOGNITION_ERROR") record_fault(state, packet);
  auto_dump_after_packet(state, packet);

  const Json& result = member(packet, "result");
  const std::string result_status = core::json::string_or(result, "status");
  // A new reference brings the running board's calibrations with it.
  const Json& calibrations = member(result, "calibrations");
  if ((result_status == "STARTUP_READY" || core::json::is_true(result, "restart_reference_refreshed")) &&
      calibrations.is_array() && calibrations.size() == 3 && state.service_config.is_object()) {
    state.service_config["calibrations"] = calibrations;
  }
  // The loopback API's event streams.
  if (state.local_api) state.local_api->publish_events(packet);
  if (status == "DETECTION" && result_status != "IGNORED_MOTION" && result_status != "CANDIDATE_CHECKING") {
    state.last_detection = result;
  }
  if (status != "WAIT_NEW_FRAMES" && status != "WAIT_INTERVAL") {
    state.cached_status = packet;
    state.cached_status["last_detection"] = state.last_detection;
    if (state.journal_fault) state.cached_status["journal_fault"] = *state.journal_fault;
    state.last_board_state = state.now() - 1s;
  }
  state.readiness.track_run(state.run_id);
  recognition_pump::ready_for_next_throw(state.readiness, packet, state.now());
  PacketSink sink = packet_sink(state);
  core::Status recorded = record_packet_events(sink, state.visit, packet);
  // What the packet recorded goes to the game in the board socket's next round, not after its
  // read wait (its throws rang already, as soon as they were in the journal). A waiting report
  // recorded nothing: ringing for it would wake the socket in every pass of this loop.
  if (recorded.ok() && state.cloud && may_record_events(packet)) state.cloud->delivery()->ring();
  return recorded;
}

// The turn's darts given up at a restart go first, then its takeout. Each that can go as the same
// copy (its number in the turn stays) goes again as soon as the game's fresh context shows its
// turn still open, without waiting for the game's state: a game that holds the copy answers it
// as a duplicate, one that does not applies it in its turn. What only the game-state proof can
// decide (a dart whose number cannot stay) waits for the proof, and the turn's takeout with it:
// no turn ends before its darts are at the game or named in the window. A takeout the previous
// run could not deliver goes to the game when its context shows that the game still waits for
// it, looked for once per game and turn.
void resend_given_up_turn(ServiceState& state, const delivery::CloudState& snapshot) {
  if (!snapshot.authenticated || snapshot.turn_id.is_null()) return;
  std::pair<Json, Json> context{snapshot.game_session_id, snapshot.turn_id};
  if (state.takeout_resend_context == context) return;
  if (state.given_up_resumed_for != context && delivery::context_fresh(snapshot, state.now()) &&
      snapshot.board_may_throw != false) {
    Result<std::int64_t> resumed = journal::resume_given_up_turn_darts(*state.journal, snapshot.owner,
                                                                       snapshot.board_id, snapshot.game_session_id,
                                                                       snapshot.turn_id);
    if (!resumed.ok()) {
      std::fprintf(stderr, "service: given-up darts of the turn kept for retry: %s\n", resumed.error().full().c_str());
      return;
    }
    state.given_up_resumed_for = context;
    if (*resumed > 0) {
      std::fprintf(stderr, "service: %lld darts given up at the restart go into their turn again as they were\n",
                   static_cast<long long>(*resumed));
      state.cloud->delivery()->ring();
    }
  }
  // A journal error keeps the takeout for a later pass, which looks again: it is said, not dropped.
  const auto kept_for_retry = [](const core::Error& error) {
    std::fprintf(stderr, "service: awaited takeout kept for retry: %s\n", error.full().c_str());
  };
  Result<bool> darts_first = journal::has_given_up_turn_darts(*state.journal, snapshot.owner, snapshot.board_id,
                                                              snapshot.game_session_id, snapshot.turn_id);
  if (!darts_first.ok()) return kept_for_retry(darts_first.error());
  if (*darts_first) return;
  Result<bool> resent = transport_recovery::resend_awaited_takeout(*state.journal, delivery::transport_context(snapshot));
  if (!resent.ok()) return kept_for_retry(resent.error());
  state.takeout_resend_context = std::move(context);
  if (*resent) {
    std::fprintf(stderr, "service: takeout the game still waits for sent again\n");
    state.cloud->delivery()->ring();
  }
}

// 8. The hold of a user's reset ends once the cloud sent a context after it (or signed out);
// then the oldest deferred round is looked at. A round of the current visit that was released
// binds the visit.
void check_deferred_rounds(ServiceState& state) {
  RecognitionLoopState& visit = state.visit;
  if (!state.cloud || !state.cloud->state()) {
    visit.last_user_reset_at.reset();
    return;
  }
  const delivery::CloudState snapshot = state.cloud->state()->snapshot();
  resend_given_up_turn(state, snapshot);
  if (visit.last_user_reset_at &&
      (!snapshot.authenticated ||
       (snapshot.context_received_at && *snapshot.context_received_at > *visit.last_user_reset_at))) {
    visit.last_user_reset_at.reset();
  }
  if (!snapshot.owner.empty()) {
    Result<bool> waiting = journal::has_waiting_boundary(*state.journal, snapshot.owner, snapshot.board_id);
    if (waiting.ok()) state.cloud->state()->with([&](delivery::CloudState& s) { s.boundary_waiting = *waiting; });
  }
  if (visit.last_user_reset_at || visit.interrupted) return;
  // A round parked before the board stopped is read on the board before it is released.
  Result<bool> parked_unread = look_for_parked_visit(state);
  if (!parked_unread.ok()) {
    std::fprintf(stderr, "service: parked round not looked up: %s\n", parked_unread.error().full().c_str());
    return;
  }
  if (*parked_unread) return;
  Result<std::optional<visit::ReleasedRound>> released = visit.release_parked(*state.journal, snapshot);
  if (!released.ok()) {
    std::fprintf(stderr, "service: deferred round kept for retry: %s\n", released.error().full().c_str());
    return;
  }
  if (*released) state.cloud->delivery()->ring();
}

// 12. After a failed pass the current run's pending packets are replayed while the board runs,
// again every 2 s while that fails.
void retry_leftover_packets(ServiceState& state) {
  if (!state.board_started || !state.leftover_retry || state.now() < *state.leftover_retry) return;
  Result<Json> replayed = process_inbox_round(*state.journal, *state.inbox, state.run_id, &state.set_aside_rows);
  record_set_aside_rows(state);
  if (!replayed.ok()) {
    const std::string text = replayed.error().full();
    state.journal_fault = text;
    if (state.cached_status.is_object()) state.cached_status["journal_fault"] = text;
    state.leftover_retry = state.now() + 2s;
    return;
  }
  state.journal_recovery = std::move(replayed).value();
  state.journal_fault.reset();
  state.leftover_retry.reset();
}

}  // namespace

core::Status standing_work(ServiceState& state, bool shutdown_pending) {
  const core::SteadyTime now = state.now();
  release_poll_hold(state, shutdown_pending);
  follow_updates(state);
  reset_turn_on_new_context(state);
  // 4. The loopback API stops when its account is no longer the signed-in one.
  follow_local_api_account(state);
  if (core::Status stopped = stop_without_sign_in(state); !stopped.ok()) return stopped;
  // 6. Remote board commands; no step while a request waits for the runtime.
  const bool hold_steps = shutdown_pending || state.parked.has_value() || state.in_flight.has_value();
  if (core::Status remote = remote_command_work(state, hold_steps); !remote.ok()) return remote;

  // 7. The board state for the cloud, every 250 ms with a cloud session.
  if (due(state.last_board_state, kBoardStatePeriod, now) && state.cloud) publish_board_state(state);
  // 8. Deferred rounds, every 100 ms.
  if (due(state.last_deferred_check, kDeferredPeriod, now)) check_deferred_rounds(state);
  // An interrupted visit's decision, every 200 ms.
  if (due(state.last_interrupted_check, kInterruptedPeriod, now)) {
    if (core::Status followed = follow_interrupted_visit(state); !followed.ok()) {
      std::fprintf(stderr, "service: interrupted visit kept for retry: %s\n", followed.error().full().c_str());
    }
  }
  // 9. The review thread's answer.
  take_review_answer(state);
  // 10. The review refresh, every second with a cloud session.
  if (due(state.last_review_check, kReviewPeriod, now) && state.cloud) {
    if (core::Status refreshed = refresh_transport_review(state, cloud_snapshot(state)); !refreshed.ok()) {
      const std::string text = refreshed.error().full();
      state.transport_review = {{"counters", Json::object()}, {"error", text}, {"requires_review", true},
                                {"reviews", Json::array()}};
      std::fprintf(stderr, "transport review retained: %s\n", text.c_str());
    }
  }
  // 11. Expiry of old undelivered events, every 60 s (first in the first pass).
  if (due(state.last_expiry, kExpiryPeriod, now)) expire_old_deliveries(state);
  // 12. The replay after a failed pass.
  retry_leftover_packets(state);

  if (state.board_started) {
    core::Status processed = process_recognition_packet(state);
    if (!processed.ok()) {
      if (processed.error().text() == kApplicationClosed) return processed;
      const std::string text = processed.error().full();
      std::fprintf(stderr, "service: throw processing deferred: %s\n", text.c_str());
      state.journal_fault = text;
      if (state.cached_status.is_object()) state.cached_status["journal_fault"] = text;
      state.leftover_retry = state.now() + 500ms;
      std::this_thread::sleep_for(100ms);
    } else if (!state.journal_fault && state.cached_status.is_object() &&
               state.cached_status.contains("journal_fault") && !state.cached_status["journal_fault"].is_null()) {
      state.cached_status["journal_fault"] = nullptr;
    }
  }
  // 14. The newest frames for the board pictures, at most every 33 ms.
  feed_media_frames(state);
  return {};
}

}  // namespace orv::service
