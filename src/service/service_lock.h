// The service's lock file: the journal's path with its extension replaced by "service.lock"
// (events.sqlite gives events.service.lock beside it). Held for a whole service run through an
// exclusive flock on one open file description, so a second service on the same data folder is
// refused whether it runs in this process or another. The file holds nothing and stays on disk.
#pragma once

#include "core/error.h"
#include "platform/single_instance.h"

#include <filesystem>

namespace orv::service {

std::filesystem::path lock_file_path(const std::filesystem::path& journal);

// Errors: "cannot open <path>: ...", "cannot lock <path>: ..." (EWOULDBLOCK while another
// service holds it).
core::Result<platform::InstanceLock> acquire_service_lock(const std::filesystem::path& journal);

}  // namespace orv::service
