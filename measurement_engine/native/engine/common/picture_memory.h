// Picture memory: where the process's large OpenCV pictures live. A picture of kPooledBytes or
// more gets a mapping of its own instead of a block of the allocator's heap, so that it never
// shares pages with the small allocations around it (which would keep the pages of freed
// pictures resident for as long as one small neighbour lives). A freed picture's mapping is kept
// for the next picture of the same size, as long as one is made within kIdleSeconds; when more
// than kIdleBytes wait, the oldest go back to the system, so that one size cannot keep the
// others out (a decision's masks, then the camera frames freed between decisions). For a while
// after the board's start (hold_pictures) up to kHeldBytes wait, none expires and only what
// waited from before makes room, so that the first decisions find the masks the start prepared
// resident, as later ones find what the decisions before them used.
//
// Any thread may allocate and free; the pool's lists are under one mutex.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

namespace orv::runtime {

inline constexpr std::size_t kPooledBytes = 128 * 1024;
inline constexpr double kIdleSeconds = 10.0;
inline constexpr std::size_t kIdleBytes = 32 * 1024 * 1024;
inline constexpr std::size_t kHeldBytes = 72 * 1024 * 1024;

// The mappings that wait for reuse, by size. Times are seconds on any monotonic clock.
class PicturePool {
 public:
  PicturePool(std::size_t idle_limit, double idle_seconds, std::size_t held_limit)
      : idle_limit_(idle_limit), idle_seconds_(idle_seconds), held_limit_(held_limit) {}

  // A mapping of at least `bytes` (a whole number of pages): a waiting one of that size, or a
  // fresh one; throws std::bad_alloc when the system has none.
  void* take(std::size_t bytes, double now);
  // Hands back a mapping that take() gave for `bytes`; it waits, and the oldest beyond the limit
  // go (while held, see hold()).
  void give(void* memory, std::size_t bytes, double now);

  std::size_t idle_bytes() const;

  // From `now` until `until`, freed mappings wait up to the held limit instead of the idle limit
  // and none expires; what waited from before `now` makes room for them, oldest first, what was
  // freed since does not (a newcomer beyond the held limit goes back itself). After it, the
  // oldest beyond the idle limit go back at the next call.
  void hold(double now, double until);

 private:
  struct Waiting {
    void* memory;
    double since;
  };
  // Takes out the mappings that waited too long; the caller unmaps them outside the lock.
  void expire(double now, std::vector<std::pair<void*, std::size_t>>& out);
  // Takes out the oldest waiting mappings until at most `limit` bytes wait, none freed at or
  // after `before`.
  void evict_beyond(std::size_t limit, std::vector<std::pair<void*, std::size_t>>& out,
                    double before = std::numeric_limits<double>::infinity());

  const std::size_t idle_limit_;
  const double idle_seconds_;
  const std::size_t held_limit_;
  mutable std::mutex mutex_;
  std::map<std::size_t, std::vector<Waiting>> waiting_;  // oldest first; guarded by mutex_
  std::size_t idle_bytes_ = 0;                            // guarded by mutex_
  double hold_since_ = 0.0;                               // guarded by mutex_
  double hold_until_ = 0.0;                               // guarded by mutex_
};

// OpenCV's allocator for the process's pictures: kPooledBytes and more from `pool`, the rest
// (and pictures over a caller's memory) from OpenCV's own allocator.
class PictureAllocator final : public cv::MatAllocator {
 public:
  explicit PictureAllocator(PicturePool& pool) : pool_(pool) {}
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, std::size_t* step, cv::AccessFlag flags,
                         cv::UMatUsageFlags usage) const override;
  bool allocate(cv::UMatData* u, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override;
  void deallocate(cv::UMatData* u) const override;

 private:
  PicturePool& pool_;
};

// A picture's bytes, as OpenCV's own allocator works them out; fills `step` (when given) for a
// picture of its own memory.
std::size_t picture_bytes(int dims, const int* sizes, int type, const void* data, std::size_t* step);

// Makes the pooled allocator OpenCV's default for the rest of the process (once; sanitizer
// builds keep OpenCV's own, so that they see every picture's bounds).
void pool_picture_memory();

// For kHoldSeconds from now the process's pool keeps up to kHeldBytes of what is freed (nothing
// without the pool).
inline constexpr double kHoldSeconds = 30.0;
void hold_pictures();

// Whether OpenCV's pictures come from the pool.
bool pictures_pooled();

}  // namespace orv::runtime
