#include "service/review_command.h"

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

// The visit's darts and, when it is the open one, the round follow `binding`.
void rebind_visit(ServiceState& state, const std::string& key, const cloud::CloudState& binding) {
  RecognitionLoopState& visit = state.visit;
  const std::string prefix = key + ":";
  for (auto& [dart, context] : visit.darts.dart_contexts) {
    if (dart.rfind(prefix, 0) == 0) context = binding;
  }
  if (visit.physical_round && is_open_visit(key, visit.physical_run, *visit.physical_round)) {
    visit.darts.visit_context = binding;
    visit.darts.binding_missing = false;
  }
}

void clear_game_proof(ServiceState& state) {
  if (!state.cloud || !state.cloud->state()) return;
  state.cloud->state()->with([](cloud::CloudState& s) { s.accepted_proof.reset(); });
}

}  // namespace

bool is_open_visit(const std::string& key, const std::string& physical_run, const Json& physical_round) {
  return key == physical_run + ":" + core::json::write_compact(physical_round);
}

Result<Json> transport_review_command(ServiceState& state, const Json& request, const cloud::CloudState& cloud) {
  if (!cloud.authenticated) return Error(kSignInFirst);
  const Json& key_value = member(request, "key");
  if (!key_value.is_string()) return Error("REVIEW_KEY_MISSING");
  const Json& action_value = member(request, "action");
  if (action_value != "discard" && action_value != "send") return Error("REVIEW_ACTION_INVALID");
  const std::string key = key_value.get<std::string>();
  const std::string action = action_value.get<std::string>();
  const bool discard = action == "discard";

  if (core::Status applied = transport_recovery::apply_review(*state.journal, cloud, key, discard, true, state.run_id);
      !applied.ok()) {
    return applied.error();
  }
  if (state.review) state.review->raise_request_number();
  state.transport_review = Json::object();
  if (!discard) {
    clear_game_proof(state);
    const std::string_view prefix = transport_recovery::kDeferredKeyPrefix;
    const std::string visit_key = key.rfind(prefix, 0) == 0 ? key.substr(prefix.size()) : key;
    rebind_visit(state, visit_key, cloud);
  }
  state.last_review_check = state.now() - 2s;
  return Json{{"action", action}, {"retained", true}};
}

void take_review_answer(ServiceState& state) {
  if (!state.review) return;
  std::optional<transport_recovery::ReviewAnswer> answer = state.review->take_review_answer();
  if (!answer || !state.cloud) return;
  const cloud::CloudState fresh = cloud_snapshot(state);
  const cloud::CloudState& asked = answer->state;
  if (answer->run != state.run_id || asked.owner != fresh.owner || asked.board_id != fresh.board_id ||
      asked.game_session_id != fresh.game_session_id || asked.turn_id != fresh.turn_id) {
    return;
  }
  if (!answer->summary.ok()) {
    std::fprintf(stderr, "transport overview retry: %s\n", answer->summary.error().full().c_str());
    return;
  }
  state.transport_review = std::move(answer->summary).value();
  // The review's decisions need the game-state proof of the turn: the board socket asks for it.
  const bool waiting = core::json::is_true(state.transport_review, "requires_review");
  state.cloud->state()->with([&](cloud::CloudState& s) { s.review_waiting = waiting; });
}

core::Status refresh_transport_review(ServiceState& state, cloud::CloudState copy) {
  Result<std::vector<std::string>> rebound = transport_recovery::auto_rebind(*state.journal, copy, state.run_id);
  if (!rebound.ok()) return rebound.error();
  for (const std::string& key : *rebound) {
    if (state.review) state.review->raise_request_number();
    clear_game_proof(state);
    copy.accepted_proof.reset();
    rebind_visit(state, key, copy);
  }
  if (state.review) (void)state.review->send_state_copy(copy, state.run_id);
  return {};
}

}  // namespace orv::service
