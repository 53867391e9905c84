// The cloud setup of the sessions the service starts.
// Service thread only.
#pragma once

#include "cloud/setup.h"
#include "core/error.h"
#include "core/json.h"
#include "service/service_state.h"

namespace orv::service {

// The cloud endpoint and key file for a new session of this service's data folder.
core::Result<cloud::CloudSetup> cloud_setup_for(const ServiceState& state);

}  // namespace orv::service
