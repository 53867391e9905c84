/*
 * Copies the counters one to one into a JSON object; it takes no lock, so the caller must keep
 * them steady meanwhile.
 */
#include "correction_samples/correction_status.h"

namespace orv::correction_samples {

core::json::Json status_json(const CorrectionCounters& counters) {
  return {{"ignored", counters.ignored},
          {"last_error", counters.last_error},
          {"queued", counters.queued},
          {"received", counters.received},
          {"uploaded", counters.uploaded}};
}

}  // namespace orv::correction_samples
