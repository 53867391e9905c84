#include "service/service_context.h"

namespace orv::service {

Json ServiceContext::to_json() const {
  Json binding_json = nullptr;
  if (binding) {
    binding_json = {{"owner", binding->owner}, {"board", binding->board}, {"game", binding->game},
                    {"turn", binding->turn}};
  }
  return {{"run", run},
          {"local_test", local_test},
          {"round_bound", round_bound},
          {"takeout_id", takeout_id ? Json(*takeout_id) : Json(nullptr)},
          {"physical_round", physical_round ? *physical_round : Json(nullptr)},
          {"physical_run", physical_run},
          {"binding", std::move(binding_json)}};
}

}  // namespace orv::service
