#include "service/upkeep.h"

namespace orv::service {

core::Result<cloud::CloudSetup> cloud_setup_for(const ServiceState& state) {
  if (!state.cloud_setup) return cloud::CloudSetup::for_data_dir(state.data_dir);
  cloud::CloudSetup setup = *state.cloud_setup;
  setup.data_dir = state.data_dir;
  return setup;
}

cloud::CloudSession spawn_session(const ServiceState& state, std::optional<cloud::SignInRequest> request,
                                  cloud::CloudSetup setup) {
  cloud::SessionOptions options;
  options.journal_file = state.journal_path;
  options.native_library = state.library;
  return cloud::spawn_cloud_session_thread(std::move(request), std::move(setup), std::move(options));
}

core::Result<Json> process_leftover_packets(ServiceState&) {
  // The throw recording turns leftover packets into journal events; until it is part of the
  // service they stay pending in the inbox (nothing is consumed) and the report says so.
  return Json{{"conflicts", Json::array()}, {"recovered", 0}, {"review_required", false}};
}

core::Result<Json> recover_after_restart(ServiceState&) {
  // Restart recovery of the journal (discarding the previous run's undelivered work) is not
  // part of this build yet: nothing is discarded.
  return Json(nullptr);
}

}  // namespace orv::service
