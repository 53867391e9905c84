// CameraBackend: the platform's camera readers behind one interface. The reader thread asks it
// to run a camera in the Media Foundation role (native MJPG, reopened after stalls) or in the
// DirectShow role (any format), and the device list asks it for devices and modes. A scripted
// fake implements the same interface in tests; virtual cameras (video files) bypass it.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace orv::capture {

struct CameraSlot;

// Report of one Media Foundation-role run.
struct ReaderResult {
  bool delivered = false;  // the run published at least one frame
  std::string error;       // empty when the run ended because stop was requested
};

struct ReaderRequest {
  int index = 0;            // device index in the enumeration
  int width = 0;
  int height = 0;
  int fps = 0;
  std::string fourcc;       // requested four-character code text
  std::string device_path;  // stable device path, may be empty
};

class CameraBackend {
 public:
  virtual ~CameraBackend() = default;

  // Runs until the slot's stop flag is set or the stream fails; never throws. Publishes frames
  // through slot.publish_frame and sets the slot's open fields on the first frame.
  virtual ReaderResult run_media_foundation(CameraSlot& slot, const ReaderRequest& request) = 0;

  // Runs until the slot's stop flag is set; throws std::runtime_error with the failure text.
  virtual void run_directshow(CameraSlot& slot, const ReaderRequest& request) = 0;

  // Device objects {controls, device_path?, dshow_index, moniker?, name?} in enumeration order.
  // Throws std::runtime_error with the document's error text when enumeration fails.
  virtual nlohmann::json devices() = 0;

  // Mode list of one device: fills `modes` (objects {fourcc, fps_max, fps_min, height, width})
  // and the counters; false when the index names no device.
  struct ModeProbe {
    nlohmann::json modes = nlohmann::json::array();
    int pins_seen = 0;
    int types_seen = 0;
    int unknown_timing = 0;
  };
  virtual bool modes(int index, ModeProbe& probe) = 0;
};

// The back-end of this system over the real devices, defined with its readers in
// capture/system/ (which includes this interface, not the other way round).
std::shared_ptr<CameraBackend> system_backend();

// The process's back-end: the system back-end unless replaced.
std::shared_ptr<CameraBackend> camera_backend();

// Replaces the process's back-end (tests); null restores the default. Call only while no
// camera is open.
void set_camera_backend(std::shared_ptr<CameraBackend> backend);

}  // namespace orv::capture
