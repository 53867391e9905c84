#include "service/review_command.h"

#include "journal/doubled.h"
#include "journal/queries.h"
#include "journal/turn_darts.h"
#include "service/command_handler.h"
#include "transport_recovery/decision.h"
#include "transport_recovery/review.h"

#include <chrono>
#include <cstdio>

namespace orv::service {
namespace {

using core::Error;
using core::Result;
using core::json::member;
using namespace std::chrono_literals;

// The window asks for the status twice a second; four polls missed, nobody is asking.
constexpr auto kStatusPollsLapsed = 2s;

void clear_game_proof(ServiceState& state) {
  if (!state.cloud || !state.cloud->state()) return;
  state.cloud->state()->with([](delivery::CloudState& s) { s.accepted_proof.reset(); });
}

// The visit a review key names (a held round's key names its visit too).
std::string visit_of(const std::string& key) {
  const std::string_view prefix = transport_recovery::kDeferredKeyPrefix;
  return key.rfind(prefix, 0) == 0 ? key.substr(prefix.size()) : key;
}

bool is_live_visit(const ServiceState& state, const std::string& visit_key) {
  return state.visit.physical_round && is_open_visit(visit_key, state.visit.physical_run, *state.visit.physical_round);
}

// Whether the game's current turn holds darts of another visit, or another visit is being thrown
// or ended at the board: the visit the user releases waits for the turn's end, so that it goes
// into a turn of its own.
Result<bool> turn_in_use(ServiceState& state, const delivery::CloudState& cloud, const std::string& key) {
  const std::string visit_key = visit_of(key);
  const std::optional<delivery::GameProof> proof = transport_recovery::current_proof(cloud, state.now());
  Result<journal::TurnDarts> turn =
      journal::turn_darts(*state.journal, cloud.owner, cloud.board_id, cloud.game_session_id, cloud.turn_id);
  if (!turn.ok()) return turn.error();
  if (turn->holds_other_visit(visit_key)) return true;
  if (proof && proof->cloud_darts > 0) return true;
  const bool live = is_live_visit(state, visit_key);
  if (!live && state.visit.physical_round && state.visit.physical_run == state.run_id) return true;
  Result<bool> boundary = journal::has_waiting_boundary(*state.journal, cloud.owner, cloud.board_id);
  if (!boundary.ok() || *boundary) return boundary;
  Result<std::optional<journal::DeferredRound>> parked =
      journal::first_waiting_round(*state.journal, cloud.owner, cloud.board_id);
  if (!parked.ok()) return parked.error();
  return parked->has_value();
}

// The user's send of a held visit or round into the game's current turn, then the service's record
// of it: a visit that is over ends its turn.
core::Status send_reviewed(ServiceState& state, const std::string& key, const delivery::CloudState& cloud) {
  const std::string visit_key = visit_of(key);
  const bool live = is_live_visit(state, visit_key);
  // The visit looks up its move before the journal records the send: a move it lacks writes nothing.
  if (core::Status applied = state.visit.rebind(visit_key, cloud,
                                                [&] {
                                                  return transport_recovery::apply_review(
                                                      *state.journal, cloud, key, false, true, state.run_id, !live);
                                                });
      !applied.ok()) {
    return applied;
  }
  if (state.review) state.review->raise_request_number();
  state.transport_review = Json::object();
  clear_game_proof(state);
  if (state.cloud) state.cloud->delivery()->ring();
  return {};
}

// Whether a send waits for a fresh proof only: the station knows the turn to be this board's, but
// its proof has aged beyond what a send takes. The board socket is asked for one at once.
bool waits_for_fresh_proof(ServiceState& state, const delivery::CloudState& cloud) {
  const core::SteadyTime now = state.now();
  if (!delivery::context_fresh(cloud, now) || !transport_recovery::proof_known_own_turn(cloud)) return false;
  if (transport_recovery::proof_says_own_turn(cloud, *cloud.accepted_proof, now)) return false;
  if (state.cloud && state.cloud->state()) state.cloud->state()->with([](delivery::CloudState& s) { s.proof_now = true; });
  return true;
}

// Sends that wait while the turn is in use; a refusal that time mends keeps the send waiting.
bool retry_later(const core::Error& error) {
  const std::string& code = error.text();
  return code == transport_recovery::review_error::kWaitForOwnFreshTurn ||
         code == transport_recovery::review_error::kChangedRetry ||
         code == transport_recovery::review_error::kDeliveryStillInFlight ||
         code == transport_recovery::review_error::kPreviousTakeoutPending;
}

void send_queued(ServiceState& state, const delivery::CloudState& cloud) {
  std::vector<std::string>& queued = state.queued_review_sends;
  if (queued.empty() || !cloud.authenticated) return;
  const std::string key = queued.front();
  if (state.review_confirming.contains(key) && waits_for_fresh_proof(state, cloud)) return;
  Result<bool> busy = turn_in_use(state, cloud, key);
  if (!busy.ok()) return;
  if (*busy) {
    state.review_confirming.erase(key);  // it waits for the turn's end now
    return;
  }
  if (core::Status sent = send_reviewed(state, key, cloud); !sent.ok()) {
    if (retry_later(sent.error())) return;
    std::fprintf(stderr, "transport review: the held visit %s could not be sent: %s\n", key.c_str(),
                 sent.error().full().c_str());
  }
  state.review_confirming.erase(key);
  queued.erase(queued.begin());
}

}  // namespace

Result<Json> transport_review_command(ServiceState& state, const Json& request, const delivery::CloudState& cloud) {
  if (!cloud.authenticated) return Error(kSignInFirst);
  const Json& key_value = member(request, "key");
  if (!key_value.is_string()) return Error("REVIEW_KEY_MISSING");
  const Json& action_value = member(request, "action");
  if (action_value != "discard" && action_value != "send" && action_value != "confirm_double" &&
      action_value != "confirm_discarded") {
    return Error("REVIEW_ACTION_INVALID");
  }
  const std::string key = key_value.get<std::string>();
  const std::string action = action_value.get<std::string>();
  if (action == "confirm_double" || action == "confirm_discarded") {
    // The user has read that the game holds the dart twice (the key is its dart id), or counts a
    // copy the user discarded (the key is its transport id); the window stops naming it.
    const delivery::TransportContext current = delivery::transport_context(cloud);
    Result<bool> confirmed =
        action == "confirm_double"
            ? journal::confirm_doubled_dart(*state.journal, cloud.owner, cloud.board_id, key, current)
            : journal::confirm_counted_discard(*state.journal, cloud.owner, cloud.board_id, key, current);
    if (!confirmed.ok()) return confirmed.error();
    if (!*confirmed) return Error(transport_recovery::review_error::kNotFound);
    if (state.review) state.review->raise_request_number();
    state.last_review_check = state.now() - 2s;
    return Json{{"action", action}, {"confirmed", true}};
  }
  const bool discard = action == "discard";
  std::vector<std::string>& queued = state.queued_review_sends;
  std::erase(queued, key);
  state.review_confirming.erase(key);

  if (!discard) {
    if (waits_for_fresh_proof(state, cloud)) {
      queued.push_back(key);
      state.review_confirming.insert(key);
      state.last_review_check = state.now() - 2s;
      return Json{{"action", action}, {"queued", true}, {"retained", true}};
    }
    Result<bool> busy = turn_in_use(state, cloud, key);
    if (!busy.ok()) return busy.error();
    if (*busy) {
      queued.push_back(key);
      state.last_review_check = state.now() - 2s;
      return Json{{"action", action}, {"queued", true}, {"retained", true}};
    }
    if (core::Status sent = send_reviewed(state, key, cloud); !sent.ok()) return sent.error();
  } else {
    if (core::Status applied = transport_recovery::apply_review(*state.journal, cloud, key, true, true, state.run_id);
        !applied.ok()) {
      return applied.error();
    }
    if (state.review) state.review->raise_request_number();
    state.transport_review = Json::object();
  }
  state.last_review_check = state.now() - 2s;
  return Json{{"action", action}, {"retained", true}};
}

void take_review_answer(ServiceState& state) {
  if (!state.review) return;
  std::optional<transport_recovery::ReviewAnswer> answer = state.review->take_review_answer();
  if (!answer || !state.cloud) return;
  const delivery::CloudState fresh = cloud_snapshot(state);
  const delivery::CloudState& asked = answer->state;
  if (answer->run != state.run_id || asked.owner != fresh.owner || asked.board_id != fresh.board_id ||
      asked.game_session_id != fresh.game_session_id || asked.turn_id != fresh.turn_id) {
    return;
  }
  if (!answer->summary.ok()) {
    std::fprintf(stderr, "transport overview retry: %s\n", answer->summary.error().full().c_str());
    return;
  }
  state.transport_review = std::move(answer->summary).value();
  state.review_named = std::set<std::string>(answer->named.begin(), answer->named.end());
  // The review's decisions need the game-state proof of the turn: the board socket asks for it.
  const bool waiting = core::json::is_true(state.transport_review, "requires_review");
  state.cloud->state()->with([&](delivery::CloudState& s) { s.review_waiting = waiting; });
  // Nobody has asked for the status lately (no window polls it): the summary names them itself.
  if (!state.cloud_status_answered_at || state.now() - *state.cloud_status_answered_at > kStatusPollsLapsed) {
    publish_review_named(state, state.review_named);
  }
}

void publish_review_named(ServiceState& state, const std::set<std::string>& named) {
  if (!state.cloud) return;
  const bool changed = state.cloud->state()->with([&](delivery::CloudState& s) {
    if (s.review_named == named) return false;
    s.review_named = named;
    return true;
  });
  // A takeout that waited for the naming goes now.
  if (changed) state.cloud->delivery()->ring();
}

core::Status refresh_transport_review(ServiceState& state, delivery::CloudState copy) {
  send_queued(state, copy);
  Result<std::vector<std::string>> rebound = transport_recovery::auto_rebind(*state.journal, copy, state.run_id);
  if (!rebound.ok()) return rebound.error();
  for (const std::string& key : *rebound) {
    if (state.review) state.review->raise_request_number();
    clear_game_proof(state);
    copy.accepted_proof.reset();
    // The automatic rebind recorded the send already: the visit follows it (a move the visit
    // lacks is reported there and leaves the visit as it is).
    (void)state.visit.rebind(key, copy, [] { return core::Status{}; });
  }
  if (state.review) (void)state.review->send_state_copy(copy, state.run_id);
  return {};
}

}  // namespace orv::service
