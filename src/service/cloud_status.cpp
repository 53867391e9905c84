#include "service/cloud_status.h"

#include "service/service_context.h"

namespace orv::service {

core::json::Json cloud_status_document(const cloud::CloudSession& session, core::SteadyTime now) {
  if (!session.state()) return core::json::Json::object();
  const cloud::CloudState s = session.state()->snapshot();
  const bool game_connected = s.connected && fresh_binding(s, std::nullopt, false, now).has_value();
  return {{"authenticated", s.authenticated},
          {"auth_pending", s.auth_pending},
          {"board_id", s.board_id},
          {"connected", s.connected},
          {"game_connected", game_connected},
          {"last_delivery", s.last_delivery},
          {"owner", s.owner},
          {"server_ms", s.server_ms ? core::json::Json(*s.server_ms) : core::json::Json(nullptr)},
          {"state", s.state_text},
          {"takeover_available", s.takeover_available && !s.authenticated},
          {"username", s.username}};
}

}  // namespace orv::service
