/*
 * Keeps at most one loopback API server in the state, bound to the signed-in account: a request
 * starts or reuses it, and the standing work drops it when that account is gone.
 */
#include "service/local_api_commands.h"

#include "service/command_handler.h"

namespace orv::service {

core::Result<Json> classic_api_info(ServiceState& state, const delivery::CloudState& cloud) {
  if (!state.local_api || state.local_api->owner() != cloud.owner) {
    core::Result<std::unique_ptr<classic_local_api::LocalApiServer>> started = classic_local_api::start(state.requests, cloud.owner);
    // A failed start leaves the server held so far in place.
    if (!started.ok()) return started.error();
    // The server of the other account stops with its handle.
    state.local_api = std::move(started).value();
  }
  return state.local_api->connection_info();
}

void follow_local_api_account(ServiceState& state) {
  if (!state.local_api) return;
  const delivery::CloudState cloud = cloud_snapshot(state);
  if (!state.cloud || !cloud.authenticated || cloud.owner != state.local_api->owner()) state.local_api.reset();
}

}  // namespace orv::service
