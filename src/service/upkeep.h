// The journal work of the service's start-up, and the cloud setup of the sessions it starts.
// Service thread only.
#pragma once

#include "cloud/setup.h"
#include "core/error.h"
#include "core/json.h"
#include "service/service_state.h"

namespace orv::service {

// The cloud endpoint and key file for a new session of this service's data folder.
core::Result<cloud::CloudSetup> cloud_setup_for(const ServiceState& state);

// Starts a cloud session of this service: its board socket delivers this service's journal.
cloud::CloudSession spawn_session(const ServiceState& state, std::optional<cloud::SignInRequest> request,
                                  cloud::CloudSetup setup);

// The packets the previous run left pending in the inbox: the report {"conflicts",
// "recovered", "review_required"} of turning them into journal events.
core::Result<Json> process_leftover_packets(ServiceState& state);

// The journal's restart recovery: its report of the previous run's discarded deliveries.
core::Result<Json> recover_after_restart(ServiceState& state);

}  // namespace orv::service
