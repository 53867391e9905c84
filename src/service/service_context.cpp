/*
 * Builds a context from the loop's visit state and the cloud state, writes it as JSON and compares
 * two of them. service_context copies the visit's values and lets fresh_binding decide, inside the
 * state's lock, whether a binding applies. A new field has to go into service_context, to_json and
 * same_as together; left out of same_as, a change in it would go unnoticed by the comparison.
 */
#include "service/service_context.h"

#include "delivery/binding.h"

namespace orv::service {

Json ServiceContext::to_json() const {
  Json binding_json = nullptr;
  if (binding) {
    // may_throw keeps three states in the JSON: true, false, and null when it is not known.
    binding_json = {{"owner", binding->owner}, {"board", binding->board}, {"game", binding->game},
                    {"turn", binding->turn}, {"may_throw", binding->may_throw ? Json(*binding->may_throw) : Json()}};
  }
  return {{"run", run},
          {"local_test", local_test},
          {"round_bound", round_bound},
          {"takeout_id", takeout_id ? Json(*takeout_id) : Json(nullptr)},
          {"physical_round", physical_round ? *physical_round : Json(nullptr)},
          {"physical_run", physical_run},
          {"binding", std::move(binding_json)}};
}

bool ServiceContext::same_as(const ServiceContext& other) const {
  const auto same_json = [](const std::optional<Json>& a, const std::optional<Json>& b) {
    return a.has_value() == b.has_value() && (!a || core::json::strictly_equal(*a, *b));
  };
  const auto same_binding = [](const ContextBinding& a, const ContextBinding& b) {
    return a.owner == b.owner && a.board == b.board && core::json::strictly_equal(a.game, b.game) &&
           core::json::strictly_equal(a.turn, b.turn) && a.may_throw == b.may_throw;
  };
  // has_value() is compared before the bindings are read, so *other.binding is dereferenced only
  // when both are set; two contexts without a binding count as equal there.
  return run == other.run && local_test == other.local_test && round_bound == other.round_bound &&
         takeout_id == other.takeout_id && same_json(physical_round, other.physical_round) &&
         physical_run == other.physical_run && binding.has_value() == other.binding.has_value() &&
         (!binding || same_binding(*binding, *other.binding));
}

std::optional<delivery::CloudState> fresh_binding(const delivery::CloudState& snapshot,
                                               const std::optional<delivery::CloudState>& round_binding,
                                               bool suppress, core::SteadyTime now) {
  return delivery::fresh_transport_context(snapshot, round_binding, suppress, now);
}

ServiceContext service_context(const VisitView& visit, const cloud::CloudSession* cloud, core::SteadyTime now) {
  ServiceContext context;
  context.run = visit.run;
  context.local_test = visit.local_test;
  // Says only that the visit has a round binding; the binding below can still be empty, for
  // instance during a local test.
  context.round_bound = visit.round_binding.has_value();
  context.takeout_id = visit.open_takeout;
  context.physical_round = visit.physical_round;
  context.physical_run = visit.physical_run;
  if (cloud != nullptr && cloud->state()) {
    // Read under the state's lock instead of from a copy: the loop builds the context twice a pass.
    context.binding = cloud->state()->with([&](const delivery::CloudState& snapshot) -> std::optional<ContextBinding> {
      // A local test suppresses the binding just as a blocked one does. The result is built from
      // values, so nothing points into the snapshot once the lock is released.
      auto binding = fresh_binding(snapshot, visit.round_binding, visit.binding_blocked || visit.local_test, now);
      if (!binding) return std::nullopt;
      return ContextBinding{binding->owner, binding->board_id, binding->game_session_id, binding->turn_id,
                            binding->board_may_throw};
    });
  }
  return context;
}

}  // namespace orv::service
