#include "common/setup.h"

#include "common/picture_memory.h"

#include <malloc.h>

#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <vector>

namespace orv::runtime {

void ensure_single_threaded_opencv() {
  static std::once_flag once;
  std::call_once(once, [] {
    cv::setNumThreads(1);
    // A one-pixel picture through the JPEG encoder and decoder builds the codecs' table.
    std::vector<uchar> encoded;
    if (cv::imencode(".jpg", cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(0)), encoded)) cv::imdecode(encoded, cv::IMREAD_COLOR);
  });
}

void keep_picture_memory() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A 720p picture is 2.7 MB and a mask 0.9 MB: left to itself, the allocator maps the first of
    // each size fresh, then raises its thresholds as they are freed and gives a thread's free
    // memory back as soon as a few pictures' worth lies at the end of its arena. An event
    // decision then pays for every mask it makes with page faults (and the unmapping with a pause
    // of every thread). Fixed thresholds keep what is not a picture in the arenas and its memory
    // at hand between events; the runtime hands free memory back while the board is quiet.
    // Pictures live in mappings of their own (common/picture_memory.h).
    mallopt(M_MMAP_THRESHOLD, kPictureMemoryThreshold);
    mallopt(M_TRIM_THRESHOLD, kPictureMemoryThreshold);
  });
  pool_picture_memory();
}

}  // namespace orv::runtime
