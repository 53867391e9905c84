/*
 * Adapts the V4L2 and VideoCapture readers to the CameraBackend interface. One shared V4l2Io
 * serves device listing, mode probing and both readers, so they all see the same set of cameras.
 * system_backend() wires in the real system calls, while make_v4l2_backend() accepts any other
 * pair of device access and frame source factory.
 */
#include "capture/system/backend.h"

#include "capture/v4l2/devices.h"
#include "capture/v4l2/reader.h"
#include "capture/videoio/reader.h"

namespace orv::capture {
namespace {

class V4l2Backend final : public CameraBackend {
 public:
  V4l2Backend(std::shared_ptr<orv::mf_capture::V4l2Io> io,
              std::function<std::unique_ptr<orv::ds_capture::FrameSource>()> sources)
      : io_(std::move(io)), sources_(std::move(sources)) {}

  ReaderResult run_media_foundation(CameraSlot& slot, const ReaderRequest& request) override {
    return orv::mf_capture::run_source_reader(*io_, slot, request);
  }
  void run_directshow(CameraSlot& slot, const ReaderRequest& request) override {
    // This run owns its source, which is destroyed when run_graph returns or throws.
    const std::unique_ptr<orv::ds_capture::FrameSource> source = sources_();
    orv::ds_capture::run_graph(*io_, *source, slot, request);
  }
  nlohmann::json devices() override { return orv::mf_capture::device_objects(*io_); }
  bool modes(int index, ModeProbe& probe) override {
    return orv::mf_capture::probe_modes(*io_, index, probe);
  }

 private:
  std::shared_ptr<orv::mf_capture::V4l2Io> io_;
  std::function<std::unique_ptr<orv::ds_capture::FrameSource>()> sources_;
};

}  // namespace

std::shared_ptr<CameraBackend> make_v4l2_backend(
    std::shared_ptr<orv::mf_capture::V4l2Io> io,
    std::function<std::unique_ptr<orv::ds_capture::FrameSource>()> sources) {
  return std::make_shared<V4l2Backend>(std::move(io), std::move(sources));
}

// Each call builds a new back-end object, but they share the one V4l2Io that system_io() keeps.
std::shared_ptr<CameraBackend> system_backend() {
  return make_v4l2_backend(orv::mf_capture::system_io(), orv::ds_capture::make_videocapture_source);
}

}  // namespace orv::capture
