#include "service/upkeep.h"

namespace orv::service {

core::Result<cloud::CloudSetup> cloud_setup_for(const ServiceState& state) {
  if (!state.cloud_setup) return cloud::CloudSetup::for_data_dir(state.data_dir);
  cloud::CloudSetup setup = *state.cloud_setup;
  setup.data_dir = state.data_dir;
  return setup;
}

}  // namespace orv::service
