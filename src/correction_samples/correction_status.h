// The counters of the correction-sample queue as the cloud status shows them under
// "correction_samples": requests received, packages uploaded, messages ignored, requests queued
// and the last error. Plain values; the queue that keeps them reads them under its own lock.
#pragma once

#include "core/json.h"

#include <cstdint>
#include <string>

namespace orv::correction_samples {

struct CorrectionCounters {
  std::uint64_t received = 0;
  std::uint64_t uploaded = 0;
  std::uint64_t ignored = 0;
  std::uint64_t queued = 0;
  std::string last_error;
};

// {ignored, last_error, queued, received, uploaded}.
core::json::Json status_json(const CorrectionCounters& counters);

}  // namespace orv::correction_samples
