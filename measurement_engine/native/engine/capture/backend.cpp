#include "capture/backend.h"

#include <mutex>

namespace orv::capture {
namespace {

// Built at load (the system back-end itself on first use), so that it outlives the exit hook
// that stops the camera readers.
std::mutex backend_mutex;
std::shared_ptr<CameraBackend> installed_backend;  // guarded by backend_mutex

std::shared_ptr<CameraBackend>& installed() {
  if (!installed_backend) installed_backend = system_backend();
  return installed_backend;
}

}  // namespace

std::shared_ptr<CameraBackend> camera_backend() {
  std::lock_guard<std::mutex> lock(backend_mutex);
  return installed();
}

void set_camera_backend(std::shared_ptr<CameraBackend> backend) {
  std::lock_guard<std::mutex> lock(backend_mutex);
  installed() = backend ? std::move(backend) : system_backend();
}

}  // namespace orv::capture
