// The cloud part of the service's status documents: what the signed-in session's state says
// ("authenticated", "auth_pending", "board_id", "connected", "correction_samples",
// "game_connected", "last_delivery",
// "owner", "server_ms", "state", "takeover_available", "username"). Read under the session
// state's mutex; service thread.
#pragma once

#include "cloud/session.h"
#include "core/clock.h"
#include "core/json.h"

namespace orv::service {

core::json::Json cloud_status_document(const cloud::CloudSession& session, core::SteadyTime now);

}  // namespace orv::service
