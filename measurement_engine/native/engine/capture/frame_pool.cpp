#include "capture/frame_pool.h"

#include "common/picture_memory.h"

#include <sys/mman.h>

#include <new>

namespace orv::capture {
namespace {

// Buffers mapped from the system for themselves: unmapped when the last holder lets go, so a
// pool that lets its buffers go gives their memory back at once, whatever the allocator keeps.
class MappedAllocator final : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, std::size_t* step, cv::AccessFlag,
                         cv::UMatUsageFlags) const override {
    const std::size_t total = runtime::picture_bytes(dims, sizes, type, data, step);
    void* memory = data;
    if (memory == nullptr) {
      memory = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (memory == MAP_FAILED) throw std::bad_alloc();  // Mat::create falls back to its own allocator
    }
    auto* u = new cv::UMatData(this);
    u->data = u->origdata = static_cast<uchar*>(memory);
    u->size = total;
    if (data != nullptr) u->flags |= cv::UMatData::USER_ALLOCATED;
    return u;
  }

  bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }

  void deallocate(cv::UMatData* u) const override {
    if (u == nullptr) return;
    if (!(u->flags & cv::UMatData::USER_ALLOCATED) && u->origdata != nullptr) ::munmap(u->origdata, u->size);
    delete u;
  }
};

// Never destroyed (buffers may outlive every static object), and in static storage, so that an
// unloaded library leaves nothing behind.
MappedAllocator* mapped_allocator() {
  alignas(MappedAllocator) static unsigned char storage[sizeof(MappedAllocator)];
  static MappedAllocator* const allocator = new (storage) MappedAllocator();
  return allocator;
}

}  // namespace

cv::Mat mapped_mat(int rows, int cols, int type) {
  cv::Mat m;
  m.allocator = mapped_allocator();
  m.create(rows, cols, type);
  return m;
}

}  // namespace orv::capture
