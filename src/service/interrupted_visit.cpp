#include "service/interrupted_visit.h"

#include <cstdio>

#include "cloud/throw_payload.h"
#include "delivery/binding.h"
#include "journal/given_up.h"
#include "journal/queries.h"
#include "journal/recording.h"
#include "service/command_handler.h"
#include "service/service_state.h"
#include "visit/throw_recording.h"
#include "transport_recovery/takeout.h"

namespace orv::service {
namespace {

using core::Error;
using core::Result;
using core::json::Json;
using core::json::member;
using core::json::strictly_equal;
using namespace std::chrono_literals;
using visit::dart_id;

// How long a board that never stands still, or a runtime that does not answer, is waited for
// before the user is asked.
constexpr auto kBoardWait = 20s;

// The dart positions the visit's throws carry.
Json positions(const journal::OpenVisit& visit) {
  Json out = Json::array();
  for (const journal::OpenVisitDart& dart : visit.darts) {
    const Json& xy = dart.board_xy_mm;
    if (xy.is_array() && xy.size() == 2 && xy[0].is_number() && xy[1].is_number()) out.push_back(xy);
  }
  return out;
}

delivery::CloudState snapshot_of(const ServiceState& state) {
  if (!state.cloud || !state.cloud->state()) return {};
  return state.cloud->state()->snapshot();
}

// Whether the board socket fetches the turn's game-state proof for the interrupted visit.
void want_proof(ServiceState& state, bool wanted) {
  if (state.cloud && state.cloud->state()) state.cloud->state()->with([&](delivery::CloudState& s) { s.proof_wanted = wanted; });
}

void report_settled(const ServiceState& state, const char* outcome) {
  std::fprintf(stderr, "service: the visit interrupted in turn %s %s\n",
               core::json::write_compact(state.visit.interrupted->visit.turn).c_str(), outcome);
}

// Nothing is decided for the visit: it is left as it stands.
void settled(ServiceState& state, const char* outcome) {
  report_settled(state, outcome);
  state.visit.left();
  want_proof(state, false);
}

// The first round of this run parked while the board was read: the darts thrown on since the
// board started, which go on with the visit when its darts are still in.
Result<std::optional<std::string>> round_parked_since_start(ServiceState& state, const delivery::CloudState& snapshot) {
  Result<std::optional<journal::DeferredRound>> first =
      journal::first_waiting_round_of_run(*state.journal, snapshot.owner, snapshot.board_id, state.run_id);
  if (!first.ok()) return first.error();
  if (!*first) return std::optional<std::string>();
  return std::optional<std::string>((*first)->key);
}

// The darts are still in the board: the visit goes on in its turn, so its next darts and its
// takeout go there. A round parked meanwhile keeps its later darts and its takeout: it goes to
// the visit's turn as a whole when it is released, numbered after the visit's darts. The runtime
// counts the visit's darts as its own, so that their pull is the visit's takeout; a runtime that
// cannot leaves the visit to end with its next takeout.
core::Status goes_on(ServiceState& state, const delivery::CloudState& snapshot) {
  RecognitionLoopState& visit = state.visit;
  const bool parked = visit.interrupted->parked.has_value();
  std::optional<std::string> parked_since;
  if (!visit.binding.visit_context) {
    Result<std::optional<std::string>> since = round_parked_since_start(state, snapshot);
    if (!since.ok()) return since.error();
    parked_since = std::move(*since);
  }
  if (!parked) report_settled(state, "goes on: its darts are still in the board");
  const Json darts = positions(visit.interrupted->visit);
  if (core::Status s = visit.goes_on(*state.journal, snapshot, parked_since); !s.ok()) return s;
  if (!darts.empty() && state.pump) {
    Result<Json> carried = state.pump->request({{"command", "visit_goes_on"}, {"darts", darts}});
    if (!carried.ok()) {
      std::fprintf(stderr, "service: the runtime does not count the visit's darts: %s\n", carried.error().full().c_str());
    }
  }
  if (parked) {
    std::fprintf(stderr, "service: the round parked before the start goes on: its darts are still in the board\n");
    return {};
  }
  want_proof(state, false);
  return {};
}

// The darts were pulled while nobody looked: the visit's takeout ends its turn. Its round
// boundary keeps the next visit parked until the game has moved on, so that it gets a turn of
// its own.
core::Status ended(ServiceState& state, const delivery::CloudState& snapshot) {
  const bool parked = state.visit.interrupted->parked.has_value();
  const std::string turn = core::json::write_compact(state.visit.interrupted->visit.turn);
  if (core::Status s = state.visit.ended_unseen(*state.journal, snapshot); !s.ok()) return s;
  if (parked) {
    std::fprintf(stderr, "service: the round parked before the start ended while the board was not looking\n");
    return {};
  }
  if (state.cloud) state.cloud->delivery()->ring();
  std::fprintf(stderr, "service: the visit interrupted in turn %s %s\n", turn.c_str(),
               "ended while the board was not looking: its takeout ends the turn");
  want_proof(state, false);
  return {};
}

void ask_user(visit::InterruptedVisit& interrupted, std::string reason) {
  if (!interrupted.ask_user) std::fprintf(stderr, "service: interrupted visit left to the user: %s\n", reason.c_str());
  interrupted.ask_user = true;
  interrupted.reason = std::move(reason);
}

// Whether the visit's turn is still the game's turn now; none while the game's context is not
// fresh. A game that left the turn ended the visit itself.
std::optional<bool> turn_still_open(const visit::InterruptedVisit& interrupted, const delivery::CloudState& snapshot,
                                    core::SteadyTime now) {
  if (!delivery::context_fresh(snapshot, now)) return std::nullopt;
  return strictly_equal(snapshot.game_session_id, interrupted.visit.game) &&
         strictly_equal(snapshot.turn_id, interrupted.visit.turn);
}

// Darts given up at a restart go again as they were where their number stays (the standing work
// sends them at the game's first fresh context); those that cannot are settled by a game-state
// proof of the turn taken since the board started (the board socket fetches one while it is
// wanted), so that the turn's numbering goes on after the darts the game holds.
Result<bool> proof_settled(ServiceState& state, visit::InterruptedVisit& interrupted, const delivery::CloudState& snapshot) {
  if (interrupted.proof_in) return true;
  Result<bool> given_up = journal::has_given_up_turn_darts(*state.journal, snapshot.owner, snapshot.board_id,
                                                           interrupted.visit.game, interrupted.visit.turn);
  if (!given_up.ok()) return given_up.error();
  const std::optional<delivery::GameProof>& proof = snapshot.accepted_proof;
  interrupted.proof_in = !*given_up || (proof && strictly_equal(proof->game, interrupted.visit.game) &&
                                        strictly_equal(proof->turn, interrupted.visit.turn) &&
                                        proof->requested_at >= interrupted.since);
  want_proof(state, !interrupted.proof_in);
  return interrupted.proof_in;
}

}  // namespace

core::Status look_for_interrupted_visit(ServiceState& state) {
  RecognitionLoopState& visit = state.visit;
  want_proof(state, false);
  // The runs before are over: what was open of their visit is in the journal.
  visit.start_run();
  visit.reference_reset = false;
  const delivery::CloudState snapshot = snapshot_of(state);
  if (state.local_test || !snapshot.authenticated || snapshot.owner.empty() || snapshot.board_id.empty()) return {};
  Result<std::optional<journal::OpenVisit>> open = journal::open_visit(*state.journal, snapshot.owner, snapshot.board_id);
  if (!open.ok()) return open.error();
  if (!*open) return {};
  visit::InterruptedVisit found;
  found.visit = std::move(**open);
  found.since = state.now();
  visit.found_interrupted(std::move(found));
  std::fprintf(stderr, "service: the board starts with %zu darts of turn %s and no takeout: reading the board\n",
               visit.interrupted->visit.darts.size(), core::json::write_compact(visit.interrupted->visit.turn).c_str());
  return {};
}

Result<bool> look_for_parked_visit(ServiceState& state) {
  RecognitionLoopState& visit = state.visit;
  if (visit.interrupted) return true;
  const delivery::CloudState snapshot = snapshot_of(state);
  if (state.local_test || !snapshot.authenticated || snapshot.owner.empty() || snapshot.board_id.empty()) return false;
  Result<std::optional<journal::DeferredRound>> first =
      journal::first_waiting_round(*state.journal, snapshot.owner, snapshot.board_id);
  if (!first.ok()) return first.error();
  if (!*first) return false;
  journal::DeferredRound& round = **first;
  if (round.closed || round.run == state.run_id || visit.parked_goes_on.contains(round.key)) return false;
  const Json& entries = member(round.state, "entries");
  if (!entries.is_array() || entries.empty()) return false;
  // Not before the board runs and can be read.
  if (!state.board_started) return true;
  visit::InterruptedVisit interrupted;
  for (const Json& entry : entries) {
    const std::string dart = dart_id(round.run, entry);
    Result<Json> data = cloud::throw_payload(entry, dart);
    if (!data.ok()) continue;
    interrupted.visit.darts.push_back({dart, member(*data, "board_xy_mm"), member(*data, "segment")});
  }
  interrupted.visit.game = round.game;
  interrupted.since = state.now();
  std::fprintf(stderr, "service: the board starts with %zu darts of a parked round and no takeout: reading the board\n",
               interrupted.visit.darts.size());
  interrupted.parked = std::move(round);
  visit.found_interrupted(std::move(interrupted));
  return true;
}

core::Status follow_interrupted_visit(ServiceState& state) {
  if (!state.visit.interrupted) return {};
  visit::InterruptedVisit& interrupted = *state.visit.interrupted;
  const delivery::CloudState snapshot = snapshot_of(state);
  if (!snapshot.authenticated) {
    settled(state, "is left: the board was signed out");
    return {};
  }
  // A parked round has no turn yet: only the board decides.
  if (!interrupted.parked) {
    const std::optional<bool> open = turn_still_open(interrupted, snapshot, state.now());
    if (!open) return {};
    if (!*open) {
      settled(state, "was ended by the game");
      return {};
    }
    Result<bool> proof = proof_settled(state, interrupted, snapshot);
    if (!proof.ok()) return proof.error();
    if (!*proof) return {};
  }
  if (interrupted.ask_user || !state.board_started) return {};

  const Json darts = positions(interrupted.visit);
  if (darts.empty()) {
    ask_user(interrupted, "NO_DART_POSITIONS");
    return {};
  }
  Result<Json> reading = state.pump->request({{"command", "check_darts"}, {"darts", darts}});
  const bool waited_long = state.now() - interrupted.since > kBoardWait;
  if (!reading.ok()) {
    if (waited_long) ask_user(interrupted, reading.error().text());
    return {};
  }
  interrupted.reading = *reading;
  const std::string status = core::json::string_or(*reading, "status");
  if (status == "DARTS_IN_BOARD") {
    return goes_on(state, snapshot);
  } else if (status == "BOARD_EMPTY") {
    return ended(state, snapshot);
  } else if (status == "UNREADABLE") {
    ask_user(interrupted, status);
  } else if (waited_long) {
    ask_user(interrupted, status.empty() ? std::string("NO_ANSWER") : status);
  }
  return {};
}

Result<Json> answer_interrupted_visit(ServiceState& state, const Json& request) {
  const std::string action = core::json::string_or(request, "action");
  if (action != "in_board" && action != "empty") return Error("INTERRUPTED_VISIT_ACTION");
  // Only the question asked takes an answer: while the station still reads the board, and once it
  // (or the game) decided, the answer changes nothing and the reply says why.
  const auto answered = [&](const char* outcome) {
    return Json{{"outcome", outcome}, {"interrupted_visit", interrupted_visit_json(state)}};
  };
  if (!state.visit.interrupted) return answered("already_decided");
  if (!state.visit.interrupted->ask_user) return answered("still_checking");
  const delivery::CloudState snapshot = snapshot_of(state);
  const std::optional<bool> open = state.visit.interrupted->parked
                                       ? std::optional<bool>(true)
                                       : turn_still_open(*state.visit.interrupted, snapshot, state.now());
  if (open == false) {
    settled(state, "was ended by the game");
    return answered("ended_by_game");
  }
  if (action == "in_board") {
    if (core::Status s = goes_on(state, snapshot); !s.ok()) return s.error();
    return answered("goes_on");
  }
  if (core::Status s = ended(state, snapshot); !s.ok()) return s.error();
  return answered("ended");
}

Json interrupted_visit_json(const ServiceState& state) {
  if (!state.visit.interrupted) return nullptr;
  const visit::InterruptedVisit& interrupted = *state.visit.interrupted;
  Json fields = Json::array();
  for (const journal::OpenVisitDart& dart : interrupted.visit.darts) fields.push_back(dart.segment);
  return {{"darts", interrupted.visit.darts.size()},
          {"fields", std::move(fields)},
          {"reason", interrupted.reason},
          {"state", interrupted.ask_user ? "ask" : "checking"}};
}

}  // namespace orv::service
