/*
 * Gives large OpenCV pictures page mappings of their own and keeps freed ones for reuse. Once the
 * allocator is installed as OpenCV's default, a new large picture draws its mapping from the pool,
 * and releasing its last reference hands the mapping back to wait in a list for its size. Limits
 * on age and total bytes are applied only inside those two calls, as there is no timer. Mappings
 * to be dropped are collected under the mutex and unmapped after it is released, so other threads
 * do not wait for the system call.
 */
#include "common/picture_memory.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <new>

namespace orv::runtime {
namespace {

// Null until the pool is installed; the release store and the acquire load in hold_pictures() make
// the constructed pool visible to the reading thread.
std::atomic<PicturePool*> process_pool{nullptr};

// Rounds up to whole pages: with 4096-byte pages, 130000 bytes become 32 pages, 131072. take() and
// give() both round, so a mapping returns to the list it can be taken from.
std::size_t whole_pages(std::size_t bytes) {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

void unmap(const std::vector<std::pair<void*, std::size_t>>& mappings) {
  for (const auto& [memory, bytes] : mappings) ::munmap(memory, bytes);
}

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void PicturePool::hold(double now, double until) {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_since_ = now;
  // A later, shorter hold does not cut an earlier one short, but hold_since_ does move on, so what
  // was freed during the earlier hold may then be evicted.
  hold_until_ = std::max(hold_until_, until);
}

// The caller holds mutex_. give() appends to each list, so the stale mappings are a run at its
// front.
void PicturePool::expire(double now, std::vector<std::pair<void*, std::size_t>>& out) {
  if (now < hold_until_) return;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    std::vector<Waiting>& list = it->second;
    std::size_t stale = 0;
    while (stale < list.size() && now - list[stale].since > idle_seconds_) ++stale;
    for (std::size_t i = 0; i < stale; ++i) out.emplace_back(list[i].memory, it->first);
    idle_bytes_ -= stale * it->first;
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(stale));
    it = list.empty() ? waiting_.erase(it) : std::next(it);
  }
  // What a hold kept beyond the idle limit: the oldest go.
  evict_beyond(idle_limit_, out);
}

// The caller holds mutex_. Empty lists are erased wherever entries are removed and idle_bytes_
// equals the sum of all waiting sizes, so while it exceeds the limit there is an oldest entry and
// front() is valid. Code that changes the lists must keep both rules.
void PicturePool::evict_beyond(std::size_t limit, std::vector<std::pair<void*, std::size_t>>& out, double before) {
  while (idle_bytes_ > limit) {
    auto oldest = waiting_.end();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (oldest == waiting_.end() || it->second.front().since < oldest->second.front().since) oldest = it;
    }
    // If even the oldest entry is too new, all others are as well, so the loop stops with more
    // than limit bytes still waiting.
    if (oldest->second.front().since >= before) return;
    out.emplace_back(oldest->second.front().memory, oldest->first);
    idle_bytes_ -= oldest->first;
    oldest->second.erase(oldest->second.begin());
    if (oldest->second.empty()) waiting_.erase(oldest);
  }
}

void* PicturePool::take(std::size_t bytes, double now) {
  const std::size_t size = whole_pages(bytes);
  std::vector<std::pair<void*, std::size_t>> expired;
  void* memory = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Runs before the search, so a mapping past its time is unmapped rather than reused.
    expire(now, expired);
    if (auto it = waiting_.find(size); it != waiting_.end()) {
      // The newest: its pages are the likeliest to be resident still.
      memory = it->second.back().memory;
      it->second.pop_back();
      idle_bytes_ -= size;
      if (it->second.empty()) waiting_.erase(it);
    }
  }
  unmap(expired);
  if (memory != nullptr) return memory;
  // A fresh anonymous mapping reads as zeros, whereas a reused one still holds the bytes of its
  // last picture.
  memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  return memory;
}

// Needs the same byte count that take() was given, since the rounded size is both the list's key
// and the length unmapped.
void PicturePool::give(void* memory, std::size_t bytes, double now) {
  const std::size_t size = whole_pages(bytes);
  std::vector<std::pair<void*, std::size_t>> expired;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    expire(now, expired);
    // While held, what was freed since the hold began is what the start prepared for the first
    // decisions: only what waited from before makes room, and a newcomer beyond the held limit
    // goes back. Otherwise the oldest make room.
    const bool held = now < hold_until_;
    // The size test also keeps the unsigned subtraction from wrapping. With a 72 MiB held limit
    // and a 3 MiB newcomer, older mappings go until 69 MiB wait; if 70 MiB were freed since the
    // hold began, they stay and the newcomer is unmapped.
    if (held && size <= held_limit_) evict_beyond(held_limit_ - size, expired, hold_since_);
    if (held ? idle_bytes_ + size <= held_limit_ : size <= idle_limit_) {
      waiting_[size].push_back({memory, now});
      idle_bytes_ += size;
      // Null marks the mapping as kept; otherwise it joins the ones unmapped below.
      memory = nullptr;
      if (!held) evict_beyond(idle_limit_, expired);
    }
  }
  if (memory != nullptr) expired.emplace_back(memory, size);
  unmap(expired);
}

std::size_t PicturePool::idle_bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_bytes_;
}

// Works from the innermost dimension outwards: 720 rows of 1280 three-byte pixels give step[1] =
// 3, step[0] = 3840 and a total of 2764800. A caller's own step replaces the computed one, so row
// padding is counted.
std::size_t picture_bytes(int dims, const int* sizes, int type, const void* data, std::size_t* step) {
  std::size_t total = CV_ELEM_SIZE(type);
  for (int i = dims - 1; i >= 0; --i) {
    if (step != nullptr) {
      if (data != nullptr && step[i] != cv::Mat::AUTO_STEP) {
        total = step[i];
      } else {
        step[i] = total;
      }
    }
    total *= static_cast<std::size_t>(sizes[i]);
  }
  return total;
}

cv::UMatData* PictureAllocator::allocate(int dims, const int* sizes, int type, void* data, std::size_t* step,
                                         cv::AccessFlag flags, cv::UMatUsageFlags usage) const {
  const std::size_t total = picture_bytes(dims, sizes, type, data, step);
  if (data != nullptr || total < kPooledBytes) {
    return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags, usage);
  }
  // Naming this allocator in the record is what brings the picture back to deallocate() below.
  auto* u = new cv::UMatData(this);
  try {
    u->data = u->origdata = static_cast<uchar*>(pool_.take(total, seconds_now()));
  } catch (...) {
    delete u;
    throw;
  }
  // deallocate() passes this size to give(), so it must stay the total that take() received.
  u->size = total;
  return u;
}

bool PictureAllocator::allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const { return u != nullptr; }

void PictureAllocator::deallocate(cv::UMatData* u) const {
  if (u == nullptr) return;
  if (u->origdata != nullptr) pool_.give(u->origdata, u->size, seconds_now());
  delete u;
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {

// OpenCV keeps the allocator for the rest of the process, so the code that holds it must stay
// mapped: the library marks itself never to be unloaded (the application loads it so anyway).
bool stay_loaded() {
  Dl_info info{};
  // Looks up the loaded object that contains this very function.
  if (::dladdr(reinterpret_cast<void*>(&pool_picture_memory), &info) == 0 || info.dli_fname == nullptr) return false;
  // Linked into the program itself (the tests): nothing to unload.
  std::error_code ec;
  if (std::filesystem::equivalent(info.dli_fname, "/proc/self/exe", ec)) return true;
  // RTLD_NOLOAD only finds the copy already loaded and RTLD_NODELETE pins it, so the dlclose below
  // drops the extra reference without unmapping the code.
  void* self = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD | RTLD_NODELETE);
  if (self == nullptr) return false;
  ::dlclose(self);
  return true;
}

}  // namespace
#endif

void pool_picture_memory() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  static std::once_flag once;
  std::call_once(once, [] {
    // Without the pin OpenCV keeps its own allocator, process_pool stays null and hold_pictures()
    // does nothing.
    if (!stay_loaded()) return;
    // Never destroyed: pictures may be freed by static destructors at exit.
    alignas(PicturePool) static unsigned char pool_storage[sizeof(PicturePool)];
    alignas(PictureAllocator) static unsigned char allocator_storage[sizeof(PictureAllocator)];
    auto* pool = new (pool_storage) PicturePool(kIdleBytes, kIdleSeconds, kHeldBytes);
    cv::Mat::setDefaultAllocator(new (allocator_storage) PictureAllocator(*pool));
    process_pool.store(pool, std::memory_order_release);
  });
#endif
}

void hold_pictures() {
  if (PicturePool* pool = process_pool.load(std::memory_order_acquire)) {
    const double now = seconds_now();
    pool->hold(now, now + kHoldSeconds);
  }
}

bool pictures_pooled() { return dynamic_cast<const PictureAllocator*>(cv::Mat::getDefaultAllocator()) != nullptr; }

}  // namespace orv::runtime
