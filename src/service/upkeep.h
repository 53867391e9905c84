// The journal upkeep of the service loop (fault records of quarantined rows, expiry of old
// deliveries), and the cloud setup of the sessions the service starts.
// Service thread only.
#pragma once

#include "cloud/setup.h"
#include "core/error.h"
#include "core/json.h"
#include "service/service_state.h"

namespace orv::service {

// The cloud endpoint and key file for a new session of this service's data folder.
core::Result<cloud::CloudSetup> cloud_setup_for(const ServiceState& state);

// The fault records of the rows start-up recovery quarantined, one per row, handed to the fault
// writer for the profile folder of the row's account; rows whose account has no profile folder
// (local rows) keep only their audit row. Clears the list.
void record_quarantined_rows(ServiceState& state);

// The fault records of the inbox rows set aside, for the profile folder of the account the row's
// scope names, else of the signed-in account; without either a row keeps only its audit row.
// Clears the list.
void record_set_aside_rows(ServiceState& state);

// Starts a cloud session of this service: its board socket delivers this service's journal,
// asks the cloud for game-state proofs while a round boundary waits, and starts the media uplink
// (loading this service's library) on a fresh media record, which replaces `state.media`.
cloud::CloudSession spawn_session(ServiceState& state, std::optional<cloud::SignInRequest> request,
                                  cloud::CloudSetup setup);

// Every 60 s (first in the first pass): gives up deliveries pending for twelve hours. A positive
// count and a failure are one line on standard error each; the loop goes on either way.
void expire_old_deliveries(ServiceState& state);

}  // namespace orv::service
