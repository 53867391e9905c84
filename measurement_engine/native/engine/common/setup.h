// Process-wide one-time set-up: OpenCV runs every image operation on the calling thread.
// Safe against concurrent first calls.
#pragma once

namespace orv::runtime {

void ensure_single_threaded_opencv();

}  // namespace orv::runtime
