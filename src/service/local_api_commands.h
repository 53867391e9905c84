// The service's side of the loopback API (classic_local_api/): classic_api_info starts the server
// for the signed-in account, or reuses the one that runs for that account, and answers its
// connection info; the standing work stops the server once its account is no longer signed in.
// Service thread only.
#pragma once

#include "delivery/cloud_state.h"
#include "core/error.h"
#include "core/json.h"
#include "service/service_state.h"

namespace orv::service {

core::Result<Json> classic_api_info(ServiceState& state, const delivery::CloudState& cloud);

// Stops the loopback API when no account is signed in or another one is.
void follow_local_api_account(ServiceState& state);

}  // namespace orv::service
