// FramePool: the frame buffers one reader thread decodes into and recycles. A buffer is handed
// out again only when nothing but the pool holds it any more (the slot, the start-up check and
// every caller that took the frame have let go), so a published frame is never written and a
// steady stream of frames allocates nothing. The buffers are mapped for themselves (mapped_mat).
// Reader thread only.
#pragma once

#include <cstddef>
#include <opencv2/core.hpp>
#include <vector>

#include "common/owned_image.h"

namespace orv::capture {

// A rows x cols buffer of `type` in memory mapped for it alone and unmapped with its last holder
// (the allocator's own memory when mapping fails). Copies and clones use the allocator as usual.
cv::Mat mapped_mat(int rows, int cols, int type);

class FramePool {
 public:
  explicit FramePool(std::size_t capacity = 8) : capacity_(capacity) {}

  // A rows x cols buffer of `type` that no one else holds; its pixels are those of an earlier
  // frame. When every pooled buffer is still held, a new one takes the place of the oldest.
  cv::Mat& take(int rows, int cols, int type) {
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer every frame gets a fresh buffer: the other holders let go inside
    // OpenCV, where the sanitizer cannot see it, so each recycled buffer would be reported (and
    // suppressed) as a race; those reports stall a reader for many seconds, past a close's wait.
    buffers_.assign(1, mapped_mat(rows, cols, type));
    return buffers_.back();
#else
    for (cv::Mat& buffer : buffers_) {
      if (runtime::solely_held(buffer) && buffer.rows == rows && buffer.cols == cols && buffer.type() == type) {
        return buffer;
      }
    }
    if (buffers_.size() < capacity_) {
      buffers_.push_back(mapped_mat(rows, cols, type));
      return buffers_.back();
    }
    cv::Mat& replaced = buffers_[next_replaced_];
    next_replaced_ = (next_replaced_ + 1) % buffers_.size();
    replaced = mapped_mat(rows, cols, type);  // other holders keep the old buffer alive
    return replaced;
#endif
  }

  std::size_t size() const { return buffers_.size(); }

  // Lets go of all but the first `count` buffers (holders keep theirs).
  void shrink(std::size_t count) {
    if (buffers_.size() <= count) return;
    buffers_.resize(count);
    next_replaced_ = 0;
  }

  // Lets go of every buffer (holders keep theirs).
  void clear() {
    buffers_.clear();
    next_replaced_ = 0;
  }

 private:
  std::size_t capacity_;
  std::size_t next_replaced_ = 0;
  std::vector<cv::Mat> buffers_;
};

}  // namespace orv::capture
