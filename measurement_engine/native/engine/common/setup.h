// Process-wide one-time set-up of OpenCV: every image operation runs on the calling thread, and
// the image codecs' table (which OpenCV builds on first use, unguarded) is built here once, so
// camera readers that decode their first pictures at the same moment never build it together.
// Safe against concurrent first calls.
#pragma once

namespace orv::runtime {

void ensure_single_threaded_opencv();

}  // namespace orv::runtime
