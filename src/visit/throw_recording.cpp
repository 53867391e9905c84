#include "visit/throw_recording.h"

#include <algorithm>

#include "cloud/throw_payload.h"
#include "delivery/envelope.h"
#include "journal/queries.h"
#include "journal/recording.h"
#include "journal/transport_event.h"
#include "journal/turn_darts.h"
#include "delivery/binding.h"

namespace orv::visit {
namespace {

using core::Error;
using core::Result;
using core::json::is_true;
using core::json::member;
using core::json::strictly_equal;
using journal::Event;
using journal::RoundStateKey;

bool any_unresolved(const std::vector<Json>& entries) {
  for (const Json& entry : entries) {
    if (is_true(entry, "unresolved_score")) return true;
  }
  return false;
}

Json field_text(const Json& entry) {
  const Json& field = member(entry, "field");
  const Json& selected = member(field, "selected_field");
  if (selected.is_string()) return selected;
  const Json& nominal = member(field, "nominal_field");
  if (nominal.is_string()) return nominal;
  return nullptr;
}

// The local dart event of one entry at `revision`.
Event local_dart_event(const ThrowInput& input, const std::string& id, const Json& entry,
                       const Json& observation, std::uint64_t revision, bool scoring_held) {
  Json payload = observation;
  payload["scoring_held"] = scoring_held;
  payload["recognition_timing"] = member(input.result, "runtime_timing");
  payload["recognition_packet_id"] = member(input.result, "recognition_packet_id");
  std::string kind(is_true(entry, "unresolved_score") ? journal::kind::kDartUnresolved
                   : revision != 1                         ? journal::kind::kDartCorrected
                                                           : journal::kind::kDartObserved);
  return Event{std::string(journal::kLocalOwner), std::string(journal::kLocalPreviewBoard), input.run, id, revision,
               std::move(kind), std::move(payload)};
}

// A new visit goes into a turn of its own: while the game's turn holds darts of another visit (at
// the game, on their way, or given up at a restart and not decided yet) or another visit's takeout
// ended it, the round waits. A round whose earlier darts are bound goes on in their turn.
Result<bool> turn_of_another_visit(journal::Connection& journal, const ThrowInput& input) {
  const delivery::CloudState& binding = *input.binding;
  if (input.entries.empty() || binding.game_session_id.is_null() || binding.turn_id.is_null() ||
      !delivery::context_fresh(binding, journal.clock().now())) {
    return false;
  }
  const Json& round = member(input.entries.front(), "round");
  Result<std::optional<delivery::CloudState>> earlier = round_turn(journal, binding, input.run, round);
  if (!earlier.ok()) return earlier.error();
  if (*earlier) return false;
  Result<journal::TurnDarts> turn =
      journal::turn_darts(journal, binding.owner, binding.board_id, binding.game_session_id, binding.turn_id);
  if (!turn.ok()) return turn.error();
  static const std::set<std::string> kNone;
  return turn->holds_other_visit(round_key(input.run, round), input.continues ? *input.continues : kNone);
}

// The call parks the round: a binding that could deliver, but the board must not deliver now.
Result<bool> parks(journal::Connection& journal, const ThrowInput& input, const Binding& visit) {
  const std::optional<delivery::CloudState>& binding = input.binding;
  if (!binding || input.local_test || visit.binding_missing || visit.visit_context) return false;
  if (binding->owner.empty() || binding->board_id.empty()) return false;
  // Signed out by the cloud mid-run (an expired session): the round waits for the account it was
  // thrown for, as it would while the cloud is out of reach.
  if (!binding->authenticated || input.turn_hold || binding->board_may_throw == false) return true;
  Result<bool> waiting = journal::has_waiting_boundary(journal, binding->owner, binding->board_id);
  if (!waiting.ok() || *waiting) return waiting;
  // A round never overtakes one that is parked: it would take that round's turn.
  Result<std::optional<journal::DeferredRound>> parked =
      journal::first_waiting_round(journal, binding->owner, binding->board_id);
  if (!parked.ok()) return parked.error();
  if (parked->has_value()) return true;
  Result<bool> already = round_already_parked(journal, input.run, input.entries);
  if (!already.ok() || *already) return already;
  return turn_of_another_visit(journal, input);
}

// The cloud throw of a bound dart when its throw data is new or changed; none otherwise.
Result<std::optional<Event>> cloud_throw(journal::Connection& journal, const ThrowInput& input,
                                         const std::string& id, const Json& entry,
                                         const delivery::CloudState& context) {
  Result<Json> data = cloud::throw_payload(entry, id);
  if (!data.ok()) return data.error();
  Result<std::optional<Event>> latest = journal::latest_throw(journal, context.owner, context.board_id, id);
  if (!latest.ok()) return latest.error();
  if (*latest) {
    // A correction names the dart by the number it was sent with.
    Json stored = delivery::envelope_member((*latest)->payload, delivery::kDataKey);
    if (stored.is_object()) {
      stored.erase("recognition_timing");
      (*data)["dartNumber"] = member(stored, "dartNumber");
    }
    if (strictly_equal(stored, *data)) return std::optional<Event>();
  } else if (core::Status numbered = number_in_its_turn(journal, context, id, *data); !numbered.ok()) {
    return numbered.error();
  }
  const std::uint64_t revision = *latest ? (*latest)->revision + 1 : 1;
  const std::string_view kind = *latest ? journal::kind::kCorrection : journal::kind::kThrow;
  (*data)["recognition_timing"] = member(input.result, "runtime_timing");
  Event identity;
  identity.dart_id = id;
  identity.revision = revision;
  Event event = journal::build_transport_envelope(delivery::transport_context(context), identity, *data, kind,
                                                journal.clock());
  Result<Event> preferred = prefer_stored_event(journal, std::move(event));
  if (!preferred.ok()) return preferred.error();
  return std::optional<Event>(std::move(preferred).value());
}

// The darts under the planned contexts (each dart's context is decided once, in the tables).
Result<std::vector<Event>> record_main(journal::Connection& journal, const ThrowInput& input, ThrowTables& tables,
                                       const ThrowPlan& plan) {
  std::vector<Event> written;
  const bool held = any_unresolved(input.entries);
  for (const Json& entry : input.entries) {
    const std::string id = dart_id(input.run, entry);
    if (core::Status warmed = warm_throw_cache(journal, input.run, id, tables); !warmed.ok()) return warmed.error();
    Json observation = dart_observation(entry);
    const auto cached = tables.throw_cache.find(id);
    const bool changed = cached == tables.throw_cache.end() || !strictly_equal(cached->second.observation, observation);
    const std::uint64_t revision =
        cached == tables.throw_cache.end() ? 1 : cached->second.revision + (changed ? 1 : 0);
    Event local = local_dart_event(input, id, entry, observation, revision, held);

    auto known = tables.dart_contexts.find(id);
    if (known == tables.dart_contexts.end()) {
      const auto planned = plan.contexts.find(id);
      known = tables.dart_contexts.emplace(id, planned == plan.contexts.end() ? std::nullopt : planned->second).first;
    }
    const std::optional<delivery::CloudState> context = known->second;

    journal::RecordRequest request;
    if (changed) request.events.push_back(local);
    if (!held && context) {
      Result<std::optional<Event>> bound = cloud_throw(journal, input, id, entry, *context);
      if (!bound.ok()) return bound.error();
      if (*bound) request.events.push_back(std::move(**bound));
    }
    if (!request.events.empty()) {
      if (Result<bool> recorded = journal::record(journal, request); !recorded.ok()) return recorded.error();
    }
    if (changed) {
      tables.throw_cache[id] = CachedDart{revision, std::move(observation)};
      written.push_back(std::move(local));
    }
  }
  return written;
}

Result<std::vector<Event>> record_parked(journal::Connection& journal, const ThrowInput& input,
                                         ThrowTables& tables) {
  std::vector<Event> kept;
  if (input.entries.empty()) return kept;
  const delivery::CloudState& binding = *input.binding;
  Result<std::optional<Json>> boundary_game = journal::latest_boundary(journal, binding.owner, binding.board_id);
  if (!boundary_game.ok()) return boundary_game.error();

  const bool held = any_unresolved(input.entries);
  std::vector<std::pair<std::string, CachedDart>> updates;
  for (const Json& entry : input.entries) {
    const std::string id = dart_id(input.run, entry);
    if (core::Status warmed = warm_throw_cache(journal, input.run, id, tables); !warmed.ok()) return warmed.error();
    Json observation = dart_observation(entry);
    const auto cached = tables.throw_cache.find(id);
    if (cached != tables.throw_cache.end() && strictly_equal(cached->second.observation, observation)) continue;
    const std::uint64_t revision = cached == tables.throw_cache.end() ? 1 : cached->second.revision + 1;
    kept.push_back(local_dart_event(input, id, entry, observation, revision, held));
    updates.emplace_back(id, CachedDart{revision, std::move(observation)});
  }
  if (kept.empty()) return kept;

  const Json& round = member(input.entries.front(), "round");
  journal::DeferredRound parked;
  parked.key = round_key(input.run, round);
  Result<std::optional<std::int64_t>> since = journal::round_state_value(journal, parked.key, RoundStateKey::ParkedSinceMs);
  if (!since.ok()) return since.error();
  bool foreign = binding.board_may_throw == false;
  if (!foreign) {
    Result<std::optional<std::int64_t>> mark = journal::round_state_value(journal, parked.key, RoundStateKey::ForeignTurn);
    if (!mark.ok()) return mark.error();
    foreign = *mark == std::optional<std::int64_t>(1);
  }
  parked.owner = binding.owner;
  parked.board = binding.board_id;
  parked.game = *boundary_game ? **boundary_game : binding.game_session_id;
  parked.run = input.run;
  parked.round = round;
  parked.state = input.result.is_object() ? input.result : Json::object();
  parked.state["entries"] = Json(input.entries);
  parked.state[journal::state_key_name(RoundStateKey::ParkedSinceMs)] = since->value_or(journal.now_ms());
  if (foreign) parked.state[journal::state_key_name(RoundStateKey::ForeignTurn)] = 1;
  parked.finish_id = "takeout:deferred:" + parked.key;
  if (input.continues && !input.continues->empty()) {
    Json continues = Json::array();
    for (const std::string& key : *input.continues) continues.push_back(key);
    parked.state["orv_continues"] = std::move(continues);
  }

  journal::RecordRequest request;
  request.events = kept;
  request.round = std::move(parked);
  if (Result<bool> recorded = journal::record(journal, request); !recorded.ok()) return recorded.error();
  for (auto& [id, dart] : updates) {
    tables.dart_contexts.emplace(id, std::nullopt);
    tables.throw_cache[id] = std::move(dart);
  }
  return kept;
}

// A visit's darts go to the turn its cloud throws were bound to, whatever turn the game shows
// when a later dart of it is seen: after a full disk the first darts of a visit may have been
// stored late, under the turn they were seen in, while the game has moved on since. There the
// delivery holds them for review; they are never numbered into the next turn. (A round parked
// while a boundary waits is bound as a whole when it is released.) True when the darts' contexts
// are to be decided again under that turn.
Result<bool> keep_round_turn(journal::Connection& journal, const ThrowInput& input, Binding& binding_of_visit) {
  if (!input.binding || input.local_test || input.entries.empty()) return false;
  const delivery::CloudState& binding = *input.binding;
  Result<std::optional<delivery::CloudState>> earlier =
      round_turn(journal, binding, input.run, member(input.entries.front(), "round"));
  if (!earlier.ok()) return earlier.error();
  if (!*earlier) return false;
  const Json& game = (*earlier)->game_session_id;
  const Json& turn = (*earlier)->turn_id;
  const std::optional<delivery::CloudState>& visit = binding_of_visit.visit_context;
  const bool same_board = visit && visit->owner == binding.owner && visit->board_id == binding.board_id;
  if (same_board && strictly_equal(visit->game_session_id, game) && strictly_equal(visit->turn_id, turn)) return false;
  delivery::CloudState kept = same_board ? *visit : binding;
  kept.game_session_id = game;
  kept.turn_id = turn;
  binding_of_visit.visit_context = std::move(kept);
  return true;
}

}  // namespace

std::string dart_id(const std::string& run, const Json& entry) {
  return run + ":" + journal::json_text(member(entry, "round")) + ":" + journal::json_text(member(entry, "event"));
}

Json payload_observation(Json payload) {
  if (payload.is_object()) {
    for (const char* key : {"scoring_held", "recognition_timing", "recognition_packet_id"}) payload.erase(key);
  }
  return payload;
}

std::string round_key(const std::string& run, const Json& round) { return run + ":" + journal::json_text(round); }

Json dart_observation(const Json& entry) {
  return Json{{"id", member(entry, "id")},
              {"event", member(entry, "event")},
              {"round", member(entry, "round")},
              {"field", field_text(entry)},
              {"board_xy_mm", member(entry, "board_xy_nominal_mm")},
              {"unresolved_score", is_true(entry, "unresolved_score")},
              {"estimated", is_true(entry, "estimated")},
              {"bouncer", is_true(entry, "bouncer")},
              {"bounceout", is_true(entry, "bounceout")},
              {"falseTakeout", is_true(entry, "falseTakeout")},
              {"contact_position_valid", member(entry, "contact_position_valid")}};
}

Result<std::optional<delivery::CloudState>> round_turn(journal::Connection& journal, const delivery::CloudState& binding,
                                                    const std::string& run, const Json& round) {
  Result<std::optional<Event>> thrown =
      journal::latest_round_throw(journal, binding.owner, binding.board_id, round_key(run, round) + ":");
  if (!thrown.ok()) return thrown.error();
  if (!*thrown) return std::optional<delivery::CloudState>();
  delivery::CloudState turn = binding;
  turn.game_session_id = delivery::envelope_member((*thrown)->payload, delivery::kGameSessionIdKey);
  turn.turn_id = delivery::envelope_member((*thrown)->payload, delivery::kTurnIdKey);
  return std::optional<delivery::CloudState>(std::move(turn));
}

std::optional<delivery::CloudState> binding_from_scope(const Json& scope, core::SteadyTime now) {
  const Json& binding = member(scope, "binding");
  const Json& owner = member(binding, "owner");
  const Json& board = member(binding, "board");
  if (!owner.is_string() || !board.is_string()) return std::nullopt;
  delivery::CloudState state;
  state.state_text.clear();
  state.auth_pending = false;
  state.owner = owner.get<std::string>();
  state.board_id = board.get<std::string>();
  state.game_session_id = member(binding, "game");
  state.turn_id = member(binding, "turn");
  // Whether the game let this board throw then (another player's turn parks the round).
  if (const Json& may_throw = member(binding, "may_throw"); may_throw.is_boolean()) {
    state.board_may_throw = may_throw.get<bool>();
  }
  state.context_received_at = now;
  state.connected = true;
  state.authenticated = true;
  return state;
}

core::Status warm_throw_cache(journal::Connection& journal, const std::string& run, const std::string& id,
                              ThrowTables& tables) {
  if (tables.throw_cache.count(id) != 0) return {};
  Result<std::optional<Event>> stored = journal::local_dart(journal, run, id);
  if (!stored.ok()) return stored.error();
  if (*stored) tables.throw_cache[id] = CachedDart{(*stored)->revision, payload_observation((*stored)->payload)};
  return {};
}

Result<Event> prefer_stored_event(journal::Connection& journal, Event event) {
  Result<std::optional<Event>> stored = journal::event_body(journal, event);
  if (!stored.ok()) return stored.error();
  if (*stored) return std::move(**stored);
  return event;
}

void keep_recent_rounds(ThrowTables& tables, const std::string& run, const Json& round) {
  const std::string key = round_key(run, round);
  if (std::find(tables.recent_rounds.begin(), tables.recent_rounds.end(), key) != tables.recent_rounds.end()) return;
  tables.recent_rounds.push_back(key);
  if (tables.recent_rounds.size() > kRecentRounds) tables.recent_rounds.pop_front();
  const auto stale = [&](const std::string& id) {
    return std::none_of(tables.recent_rounds.begin(), tables.recent_rounds.end(),
                        [&](const std::string& kept) { return id.size() > kept.size() && id.compare(0, kept.size(), kept) == 0 && id[kept.size()] == ':'; });
  };
  std::erase_if(tables.throw_cache, [&](const auto& item) { return stale(item.first); });
  std::erase_if(tables.dart_contexts, [&](const auto& item) { return stale(item.first); });
}

Binding Binding::of_scope(std::optional<delivery::CloudState> context, bool missing) {
  Binding binding;
  binding.visit_context = std::move(context);
  binding.binding_missing = missing;
  return binding;
}

Result<ThrowPlan> plan_throw(journal::Connection& journal, const ThrowInput& input, const ThrowTables& tables,
                             const Binding& binding) {
  ThrowPlan plan;
  plan.binding = binding;
  Result<bool> park = parks(journal, input, binding);
  if (!park.ok()) return park.error();
  plan.park = *park;
  plan.binding.round_parked = *park;
  if (plan.park) return plan;
  Result<bool> rebound = keep_round_turn(journal, input, plan.binding);
  if (!rebound.ok()) return rebound.error();
  plan.decide_again = *rebound;
  Binding& visit = plan.binding;
  for (const Json& entry : input.entries) {
    const std::string id = dart_id(input.run, entry);
    std::optional<delivery::CloudState> context;
    const auto known = tables.dart_contexts.find(id);
    if (known != tables.dart_contexts.end() && !plan.decide_again) {
      context = known->second;
    } else {
      if (input.binding) {
        context = delivery::fresh_transport_context(*input.binding, visit.visit_context,
                                                    visit.binding_missing || input.local_test, journal.clock().now());
      }
      plan.contexts.emplace(id, context);
    }
    if (!context && !input.local_test) visit.binding_missing = true;
    if (context && !visit.visit_context) visit.visit_context = context;
  }
  return plan;
}

Result<std::vector<Event>> record_planned(journal::Connection& journal, const ThrowInput& input,
                                          ThrowTables& tables, const ThrowPlan& plan) {
  if (!input.entries.empty()) keep_recent_rounds(tables, input.run, member(input.entries.front(), "round"));
  if (plan.park) return record_parked(journal, input, tables);
  if (plan.decide_again) {
    for (const Json& entry : input.entries) tables.dart_contexts.erase(dart_id(input.run, entry));
  }
  return record_main(journal, input, tables, plan);
}

Result<std::vector<Event>> record_throw(journal::Connection& journal, const ThrowInput& input, ThrowTables& tables,
                                        Binding& binding) {
  Result<ThrowPlan> plan = plan_throw(journal, input, tables, binding);
  if (!plan.ok()) return plan.error();
  binding = plan->binding;
  return record_planned(journal, input, tables, *plan);
}

core::Status number_in_its_turn(journal::Connection& journal, const delivery::CloudState& context,
                                const std::string& dart, Json& data) {
  const std::optional<std::uint64_t> own = core::json::unsigned_value(member(data, "dartNumber"));
  if (!own) return {};
  Result<journal::TurnDarts> turn =
      journal::turn_darts(journal, context.owner, context.board_id, context.game_session_id, context.turn_id);
  if (!turn.ok()) return turn.error();
  data["dartNumber"] = journal::number_in_turn(*turn, dart, *own);
  return {};
}

Result<bool> round_already_parked(journal::Connection& journal, const std::string& run,
                                  const std::vector<Json>& entries) {
  if (entries.empty()) return false;
  Result<std::optional<std::string>> status = journal::round_status(journal, run, member(entries.front(), "round"));
  if (!status.ok()) return status.error();
  return *status && (**status == journal::deferred_status::kWaiting ||
                     **status == journal::deferred_status::kHeldForeignTurn);
}

}  // namespace orv::visit
