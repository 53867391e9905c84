// V4L2 devices as the capture sees them: the sorted capture nodes of /dev with their stable
// path, the formats, sizes and frame intervals a node offers, device resolution by index or
// path, and the exposure description. Stateless; any thread may call these with its own fds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/backend.h"
#include "capture/v4l2/io.h"

namespace orv::mf_capture {

struct DeviceInfo {
  std::string node;         // /dev/videoN
  std::string device_path;  // the /dev/v4l/by-path/ link to the node, else the node
  std::string name;         // the driver's card name
};

// Capture nodes (metadata and output nodes skipped; nodes that cannot be opened or queried
// are left out) sorted by their number. Throws "MF_DS_ENUM errno …" when /dev cannot be read.
std::vector<DeviceInfo> list_devices(V4l2Io& io);

// The device of an index (no path) or of a path (index ignored): a path matches a device whose
// normalised device path or node equals the normalised request. Throws "MF_DEVICE_NOT_FOUND",
// "CAMERA_PATH_NOT_FOUND" or "CAMERA_PATH_AMBIGUOUS".
DeviceInfo resolve_device(V4l2Io& io, int index, const std::string& path);

// A frame rate offer of one format and size: a discrete interval (fastest == slowest) or a
// stepwise/continuous range. Intervals are seconds per frame as numerator/denominator.
struct RateOffer {
  std::uint32_t fastest_num = 0, fastest_den = 0;  // shortest interval
  std::uint32_t slowest_num = 0, slowest_den = 0;  // longest interval
  double highest_fps() const;
  double lowest_fps() const;
};

struct FormatSize {
  std::uint32_t pixelformat = 0;
  std::string code;  // the capture's four-character code ("YUY2" for YUYV, "RGB3" for BGR3, …)
  int width = 0;
  int height = 0;
  std::vector<RateOffer> rates;  // empty when the driver lists no usable interval
};

// The capture code of a V4L2 pixel format: MJPG/JPEG "MJPG", YUYV "YUY2", UYVY "UYVY",
// NV12 "NV12", BGR3 "RGB3", BGR4/XR24 "RGB4"; any other its printable name.
std::string code_of_pixelformat(std::uint32_t pixelformat);

// Every format and size of an open capture node with its frame rates, in the driver's order.
// Stepwise and continuous sizes contribute their smallest and largest size.
std::vector<FormatSize> enumerate_formats(V4l2Io& io, int fd);

// Mode list of one device: one mode per format and size, with its frame-rate range.
bool probe_modes(V4l2Io& io, int index, capture::CameraBackend::ModeProbe& probe);

// Device objects of the device list document.
nlohmann::json device_objects(V4l2Io& io);

// The exposure description of an open node ("exposure=auto", "exposure=manual(-6)", …).
std::string describe_device_exposure(V4l2Io& io, int fd);

}  // namespace orv::mf_capture
