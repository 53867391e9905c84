#include "cloud/setup.h"

#include "cloud/session_store.h"

namespace orv::cloud {

core::Result<CloudSetup> CloudSetup::for_data_dir(std::filesystem::path data_dir) {
  auto endpoint = CloudEndpoint::from_environment();
  if (!endpoint.ok()) return endpoint.error();
  CloudSetup setup;
  setup.endpoint = std::move(*endpoint);
  setup.data_dir = std::move(data_dir);
  setup.key_file = session_store::default_key_file();
  // The process's clock lives as long as the process.
  setup.clock = core::unowned(core::system_clock());
  return setup;
}

}  // namespace orv::cloud
