/*
 * Finds the cameras under /dev and asks the driver what each one offers. list_devices() is the
 * base: resolve_device(), probe_modes() and device_objects() call it afresh, so an index means a
 * position in the list at that moment and can shift when a camera is plugged in or removed.
 * enumerate_formats() walks formats, then sizes, then intervals on an open descriptor, and both
 * the mode probe and the reader's negotiation build on its result.
 */
#include "capture/v4l2/devices.h"

#include <fcntl.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "capture/device_path.h"
#include "capture/formats.h"

namespace orv::mf_capture {
namespace {

constexpr const char* kByPath = "/dev/v4l/by-path";

// N of "videoN", or -1 for any other name.
int video_number(const std::string& name) {
  // The length limit of 14 leaves at most nine digits after "video", so the value stays below 10^9
  // and cannot overflow an int. A bare "video" has no number and is refused as well.
  if (name.rfind("video", 0) != 0 || name.size() == 5 || name.size() > 14) return -1;
  int value = 0;
  for (std::size_t i = 5; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    value = value * 10 + (name[i] - '0');
  }
  return value;
}

std::string card_name(const v4l2_capability& cap) {
  // The card field is a fixed-size array, so the length is bounded in case no terminating zero
  // fits.
  const char* text = reinterpret_cast<const char*>(cap.card);
  return std::string(text, strnlen(text, sizeof(cap.card)));
}

bool is_capture_node(const v4l2_capability& cap) {
  // With V4L2_CAP_DEVICE_CAPS set, capabilities describes the whole physical device and
  // device_caps just this node. Testing the former would let a camera's metadata node pass as a
  // capture node.
  const std::uint32_t caps =
      (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
  return (caps & V4L2_CAP_VIDEO_CAPTURE) != 0 && (caps & V4L2_CAP_STREAMING) != 0;
}

double fps_of(std::uint32_t num, std::uint32_t den) {
  // Frames per second is the inverse of the interval: 1/30 s gives 30. A zero numerator yields 0,
  // which enumerate_rates() takes as unusable.
  return num == 0 ? 0.0 : static_cast<double>(den) / static_cast<double>(num);
}

std::vector<RateOffer> enumerate_rates(V4l2Io& io, int fd, std::uint32_t pixelformat, int width,
                                       int height) {
  std::vector<RateOffer> rates;
  // The driver ends the list by failing the ioctl; the bound stops a driver that never does.
  for (std::uint32_t i = 0; i < 256; ++i) {
    v4l2_frmivalenum ival{};
    ival.index = i;
    ival.pixel_format = pixelformat;
    ival.width = static_cast<std::uint32_t>(width);
    ival.height = static_cast<std::uint32_t>(height);
    if (xioctl(io, fd, VIDIOC_ENUM_FRAMEINTERVALS, &ival) != 0) break;
    RateOffer offer;
    if (ival.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      offer.fastest_num = offer.slowest_num = ival.discrete.numerator;
      offer.fastest_den = offer.slowest_den = ival.discrete.denominator;
    } else {
      // The shortest interval is the highest rate, so the stepwise minimum fills the fastest
      // fields.
      offer.fastest_num = ival.stepwise.min.numerator;
      offer.fastest_den = ival.stepwise.min.denominator;
      offer.slowest_num = ival.stepwise.max.numerator;
      offer.slowest_den = ival.stepwise.max.denominator;
    }
    if (offer.highest_fps() > 0 && offer.lowest_fps() > 0) rates.push_back(offer);
    // A stepwise or continuous range is described completely by its first entry.
    if (ival.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
  }
  return rates;
}

nlohmann::json mode_json(const std::string& fourcc, int width, int height, int fps_min,
                         int fps_max) {
  return {{"fourcc", fourcc}, {"fps_max", fps_max}, {"fps_min", fps_min},
          {"height", height}, {"width", width}};
}

}  // namespace

double RateOffer::highest_fps() const { return fps_of(fastest_num, fastest_den); }
double RateOffer::lowest_fps() const { return fps_of(slowest_num, slowest_den); }

std::string code_of_pixelformat(std::uint32_t pixelformat) {
  switch (pixelformat) {
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG: return "MJPG";
    case V4L2_PIX_FMT_YUYV: return "YUY2";
    case V4L2_PIX_FMT_UYVY: return "UYVY";
    case V4L2_PIX_FMT_NV12: return "NV12";
    case V4L2_PIX_FMT_BGR24: return "RGB3";
    case V4L2_PIX_FMT_BGR32:
    case V4L2_PIX_FMT_XBGR32: return "RGB4";
    // V4L2 pixel formats are four-character codes packed into an integer, so the number itself can
    // be turned into a name.
    default: return capture::fourcc_text(static_cast<double>(pixelformat));
  }
}

std::vector<DeviceInfo> list_devices(V4l2Io& io) {
  std::vector<std::string> names;
  if (!io.list_directory("/dev", names)) {
    throw std::runtime_error(capture::errno_error_text("MF_", "DS_ENUM", errno));
  }
  std::vector<std::pair<int, std::string>> nodes;
  for (const std::string& name : names) {
    const int number = video_number(name);
    if (number >= 0) nodes.emplace_back(number, "/dev/" + name);
  }
  // Pairs sort by number first, which puts video2 before video10; sorting the names would not.
  std::sort(nodes.begin(), nodes.end());

  std::vector<std::string> links;
  // Sorting makes the choice repeatable when several links lead to one node. A missing by-path
  // folder is no error: links stays empty and the node serves as the path.
  if (!nodes.empty() && io.list_directory(kByPath, links)) std::sort(links.begin(), links.end());

  std::vector<DeviceInfo> devices;
  for (const auto& [number, node] : nodes) {
    const int fd = io.open(node, O_RDONLY | O_NONBLOCK);
    if (fd < 0) continue;
    // Closes the descriptor at the end of this iteration, also on the continue below.
    DeviceFd device(io, fd);
    v4l2_capability cap{};
    if (xioctl(io, fd, VIDIOC_QUERYCAP, &cap) != 0 || !is_capture_node(cap)) continue;
    DeviceInfo info{node, node, card_name(cap)};
    for (const std::string& link : links) {
      const std::string path = std::string(kByPath) + "/" + link;
      // The first link in sorted order that leads to this node wins.
      if (io.resolve_path(path) == node) {
        info.device_path = path;
        break;
      }
    }
    devices.push_back(std::move(info));
  }
  return devices;
}

DeviceInfo resolve_device(V4l2Io& io, int index, const std::string& path) {
  const std::vector<DeviceInfo> devices = list_devices(io);
  if (path.empty()) {
    if (index < 0 || index >= static_cast<int>(devices.size())) {
      throw std::runtime_error("MF_DEVICE_NOT_FOUND");
    }
    return devices[static_cast<std::size_t>(index)];
  }
  const std::string wanted = capture::normalize_device_path(path);
  // Every device is compared, instead of stopping at the first hit, so that a path matching two
  // cameras is reported rather than silently opening one of them.
  int matches = 0;
  DeviceInfo found;
  for (const DeviceInfo& device : devices) {
    if (capture::normalize_device_path(device.device_path) == wanted ||
        capture::normalize_device_path(device.node) == wanted) {
      ++matches;
      found = device;
    }
  }
  if (matches == 0) throw std::runtime_error("CAMERA_PATH_NOT_FOUND");
  if (matches > 1) throw std::runtime_error("CAMERA_PATH_AMBIGUOUS");
  return found;
}

std::vector<FormatSize> enumerate_formats(V4l2Io& io, int fd) {
  std::vector<FormatSize> all;
  for (std::uint32_t f = 0; f < 64; ++f) {
    v4l2_fmtdesc desc{};
    desc.index = f;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(io, fd, VIDIOC_ENUM_FMT, &desc) != 0) break;
    std::vector<std::pair<int, int>> sizes;
    for (std::uint32_t s = 0; s < 256; ++s) {
      v4l2_frmsizeenum size{};
      size.index = s;
      size.pixel_format = desc.pixelformat;
      if (xioctl(io, fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.emplace_back(size.discrete.width, size.discrete.height);
      } else {
        // A range of sizes has no list to walk, so its two ends stand for it and the loop stops
        // after this single entry.
        sizes.emplace_back(size.stepwise.min_width, size.stepwise.min_height);
        sizes.emplace_back(size.stepwise.max_width, size.stepwise.max_height);
        break;
      }
    }
    for (const auto& [width, height] : sizes) {
      if (width <= 0 || height <= 0) continue;
      FormatSize entry;
      entry.pixelformat = desc.pixelformat;
      entry.code = code_of_pixelformat(desc.pixelformat);
      entry.width = width;
      entry.height = height;
      entry.rates = enumerate_rates(io, fd, desc.pixelformat, width, height);
      all.push_back(std::move(entry));
    }
  }
  return all;
}

bool probe_modes(V4l2Io& io, int index, capture::CameraBackend::ModeProbe& probe) {
  const std::vector<DeviceInfo> devices = list_devices(io);
  if (index < 0 || index >= static_cast<int>(devices.size())) return false;
  const int fd = io.open(devices[static_cast<std::size_t>(index)].node, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  DeviceFd device(io, fd);
  probe.pins_seen = 1;
  for (const FormatSize& entry : enumerate_formats(io, fd)) {
    ++probe.types_seen;
    // A size without usable intervals is counted but gets no mode, since no frame-rate range could
    // be stated for it.
    if (entry.rates.empty()) {
      ++probe.unknown_timing;
      continue;
    }
    double lowest = entry.rates.front().lowest_fps();
    double highest = entry.rates.front().highest_fps();
    for (const RateOffer& rate : entry.rates) {
      lowest = std::min(lowest, rate.lowest_fps());
      highest = std::max(highest, rate.highest_fps());
    }
    // Adding 0.5 before the cast rounds to the nearest integer: 29.97 becomes 30 and 7.5 becomes
    // 8.
    nlohmann::json mode =
        mode_json(entry.code, entry.width, entry.height, static_cast<int>(lowest + 0.5),
                  static_cast<int>(highest + 0.5));
    // Different pixel formats can share a code, as MJPEG and JPEG do, and would otherwise list the
    // same mode twice.
    if (std::find(probe.modes.begin(), probe.modes.end(), mode) == probe.modes.end()) {
      probe.modes.push_back(std::move(mode));
    }
  }
  return true;
}

nlohmann::json device_objects(V4l2Io& io) {
  nlohmann::json devices = nlohmann::json::array();
  int index = 0;
  for (const DeviceInfo& device : list_devices(io)) {
    // The index counts positions in list_devices(), the same numbering resolve_device() and
    // probe_modes() use; it is not the N of videoN.
    devices.push_back({{"controls", nlohmann::json::array()},
                       {"device_path", device.device_path},
                       {"dshow_index", index++},
                       {"moniker", "v4l2:" + device.node},
                       {"name", device.name}});
  }
  return devices;
}

std::string describe_device_exposure(V4l2Io& io, int fd) {
  v4l2_queryctrl query{};
  query.id = V4L2_CID_EXPOSURE_AUTO;
  // The outcomes are kept apart by the arguments: no usable exposure control, a control that could
  // not be read, an automatic mode, or manual with its value.
  if (xioctl(io, fd, VIDIOC_QUERYCTRL, &query) != 0 ||
      (query.flags & V4L2_CTRL_FLAG_DISABLED) != 0) {
    return capture::describe_exposure(-1, false, 0);
  }
  v4l2_control mode{};
  mode.id = V4L2_CID_EXPOSURE_AUTO;
  if (xioctl(io, fd, VIDIOC_G_CTRL, &mode) != 0) return capture::describe_exposure(0, false, 0);
  // Anything but full manual counts as automatic, including the priority modes in which the camera
  // still picks the exposure time.
  if (mode.value != V4L2_EXPOSURE_MANUAL) return capture::describe_exposure(1, true, 0);
  v4l2_control value{};
  value.id = V4L2_CID_EXPOSURE_ABSOLUTE;
  if (xioctl(io, fd, VIDIOC_G_CTRL, &value) != 0) return capture::describe_exposure(0, false, 0);
  return capture::describe_exposure(0, true, value.value);
}

}  // namespace orv::mf_capture
