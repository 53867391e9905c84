#include "capture/backend.h"

#include <mutex>
#include <stdexcept>

namespace orv::capture {
namespace {

class NoCameras final : public CameraBackend {
 public:
  ReaderResult run_media_foundation(CameraSlot&, const ReaderRequest&) override {
    return ReaderResult{false, "MF_DEVICE_NOT_FOUND"};
  }
  void run_directshow(CameraSlot&, const ReaderRequest&) override {
    throw std::runtime_error("MF_DEVICE_NOT_FOUND");
  }
  nlohmann::json devices() override { return nlohmann::json::array(); }
  bool modes(int, ModeProbe&) override { return false; }
};

std::mutex backend_mutex;
std::shared_ptr<CameraBackend>& installed() {
  static std::shared_ptr<CameraBackend> backend = std::make_shared<NoCameras>();
  return backend;
}

}  // namespace

std::shared_ptr<CameraBackend> camera_backend() {
  std::lock_guard<std::mutex> lock(backend_mutex);
  return installed();
}

void set_camera_backend(std::shared_ptr<CameraBackend> backend) {
  std::lock_guard<std::mutex> lock(backend_mutex);
  installed() = backend ? std::move(backend) : std::make_shared<NoCameras>();
}

}  // namespace orv::capture
