/*
 * Builds two JSON documents that share one numbering: back-end devices come first, then the video
 * files in sorted order. A mode query therefore has to count the back-end's devices again to tell
 * which file an index means, and the numbers hold only while neither list changes. A back-end
 * exception is caught on its own, so the files can still be listed or probed; the outer handlers
 * return fixed text.
 */
#include "capture/enumerate.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <nlohmann/json.hpp>
#include <opencv2/videoio.hpp>

#include "capture/backend.h"
#include "capture/camera_open.h"
#include "capture/formats.h"
#include "common/json_out.h"

namespace orv::capture {
namespace {

bool has_video_extension(const std::string& name) {
  static const char* const kExtensions[] = {".avi", ".mkv", ".mp4", ".mov", ".m4v",  ".webm",
                                            ".mjpg", ".mjpeg", ".mpg", ".mpeg", ".ts"};
  const std::size_t dot = name.find_last_of('.');
  // A name whose only dot is its first character has no extension. "Clip.AVI" gives ".avi" and
  // matches.
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(std::begin(kExtensions), std::end(kExtensions), ext) != std::end(kExtensions);
}

std::string file_name(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

nlohmann::json mode_json(const std::string& fourcc, int width, int height, int fps_min,
                         int fps_max) {
  return {{"fourcc", fourcc}, {"fps_max", fps_max}, {"fps_min", fps_min},
          {"height", height}, {"width", width}};
}

// Adds at most one mode, since a file has a single size and rate. The counters record how far the
// probe came: a file that does not open leaves types_seen unchanged, and one without a usable rate
// counts in unknown_timing.
void probe_video_file(const std::string& path, CameraBackend::ModeProbe& probe) {
  probe.pins_seen = 1;
  cv::VideoCapture capture;
  if (!capture.open(path, cv::CAP_FFMPEG) || !capture.isOpened()) return;
  ++probe.types_seen;
  const int width = static_cast<int>(capture.get(cv::CAP_PROP_FRAME_WIDTH));
  const int height = static_cast<int>(capture.get(cv::CAP_PROP_FRAME_HEIGHT));
  const double fps = capture.get(cv::CAP_PROP_FPS);
  // Written as a negation so that NaN is turned away too.
  if (!(fps > 0)) {
    ++probe.unknown_timing;
    return;
  }
  if (width <= 0 || height <= 0) return;
  // Rounds to the nearest whole rate: 29.97 becomes 30. It serves as both minimum and maximum.
  const int rate = static_cast<int>(fps + 0.5);
  probe.modes.push_back(
      mode_json(fourcc_text(capture.get(cv::CAP_PROP_FOURCC)), width, height, rate, rate));
}

}  // namespace

std::vector<std::string> virtual_camera_files() {
  std::vector<std::string> files;
  const char* folder = std::getenv("ORV_VIRTUAL_CAMERAS");
  if (folder == nullptr || *folder == '\0') return files;
  DIR* dir = ::opendir(folder);
  if (dir == nullptr) return files;
  std::string base(folder);
  if (base.back() != '/') base += '/';
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // The leading-dot test also skips the "." and ".." entries.
    if (name.empty() || name[0] == '.' || !has_video_extension(name)) continue;
    const std::string path = base + name;
    if (is_video_file(path)) files.push_back(path);
  }
  ::closedir(dir);
  // readdir promises no order, and a file's position here decides its device index.
  std::sort(files.begin(), files.end());
  return files;
}

std::string enumerate_text() {
  try {
    nlohmann::json doc = {{"devices", nlohmann::json::array()},
                          {"source", "NATIVE_DIRECTSHOW"},
                          {"status", "OK"}};
    nlohmann::json& devices = doc["devices"];
    try {
      for (auto& device : camera_backend()->devices()) devices.push_back(device);
    } catch (const std::exception& e) {
      doc["error"] = e.what();
      doc["status"] = "UNKNOWN";
    }
    for (const std::string& path : virtual_camera_files()) {
      // The size is read before the entry is appended, so it equals the entry's own position:
      // after two back-end devices the first file gets 2.
      devices.push_back({{"controls", nlohmann::json::array()},
                         {"device_path", path},
                         {"dshow_index", static_cast<int>(devices.size())},
                         {"moniker", "virtual:" + path},
                         {"name", file_name(path)}});
    }
    return orv::json::write_compact(doc);
  } catch (...) {
    return R"({"status":"UNKNOWN","devices":[],"error":"ENUMERATE_DUMP_FAILED"})";
  }
}

std::string modes_text(int index) {
  try {
    CameraBackend::ModeProbe probe;
    bool found = false;
    int hardware = 0;
    try {
      std::shared_ptr<CameraBackend> backend = camera_backend();
      // Stays 0 when the back-end or its device list throws; files then count from index 0, as
      // they do in the device list.
      hardware = static_cast<int>(backend->devices().size());
      if (index >= 0 && index < hardware) found = backend->modes(index, probe);
    } catch (const std::exception&) {
      found = false;
    }
    // With two back-end devices, index 3 means files[1]. An index below the back-end's count never
    // falls through to a file, even if its mode query failed.
    if (!found && index >= hardware) {
      const std::vector<std::string> files = virtual_camera_files();
      const int position = index - hardware;
      if (position >= 0 && position < static_cast<int>(files.size())) {
        probe_video_file(files[static_cast<std::size_t>(position)], probe);
        found = true;
      }
    }
    nlohmann::json doc = {{"index", index},
                          {"modes", probe.modes},
                          {"pins_seen", found ? probe.pins_seen : 0},
                          {"source", "NATIVE_DIRECTSHOW_CAPABILITIES"},
                          {"types_seen", probe.types_seen},
                          {"unknown_timing", probe.unknown_timing}};
    if (!found) doc["error"] = "device not found";
    // A device that was found but offers no modes still reports OK.
    doc["status"] = (!found && probe.modes.empty()) ? "UNKNOWN" : "OK";
    return orv::json::write_compact(doc);
  } catch (...) {
    return R"({"status":"UNKNOWN","modes":[]})";
  }
}

}  // namespace orv::capture
