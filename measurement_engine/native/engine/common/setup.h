// Process-wide one-time set-up of OpenCV: every image operation runs on the calling thread, and
// the image codecs' table (which OpenCV builds on first use, unguarded) is built here once, so
// camera readers that decode their first pictures at the same moment never build it together.
// Safe against concurrent first calls.
#pragma once

namespace orv::runtime {

void ensure_single_threaded_opencv();

// Process-wide allocator settings for a process that streams camera pictures: OpenCV's pictures
// come from the picture pool (common/picture_memory.h); other allocations up to
// kPictureMemoryThreshold come from the allocator's arenas, and up to as much free memory at the
// end of an arena stays there. Safe against concurrent first calls.
inline constexpr int kPictureMemoryThreshold = 32 * 1024 * 1024;
void keep_picture_memory();

}  // namespace orv::runtime
