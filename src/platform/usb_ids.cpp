/*
 * Climbs from a video node's sysfs folder until one folder holds both id files. Links are resolved
 * first, so a by-path link and a plain node take the same route, and each failure on the way is
 * reported as no ids.
 */
#include "platform/usb_ids.h"

#include "core/files.h"
#include "core/text.h"

#include <algorithm>
#include <system_error>

namespace orv::platform {
namespace {

namespace fs = std::filesystem;

// The file's first line, lowercase; none unless it is four hexadecimal digits.
std::optional<std::string> read_id(const fs::path& file) {
  auto text = core::read_file(file, 8192);  // sysfs reports 4096 bytes
  if (!text.ok()) return std::nullopt;
  std::string id = core::ascii_lower(core::trim_ascii_whitespace(*text));
  const bool hex = id.size() == 4 && std::all_of(id.begin(), id.end(), [](char c) {
                     return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                   });
  if (!hex) return std::nullopt;
  return id;
}

// Needs at least one digit after the prefix: "video0" passes, "video" and "video0a" do not. The
// accepted name then becomes part of the sysfs path.
bool is_video_node_name(const std::string& name) {
  return name.size() > 5 && name.compare(0, 5, "video") == 0 &&
         std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<UsbIds> usb_ids_of_device(std::string_view device_path, const fs::path& sysfs_root) {
  if (device_path.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path node = fs::canonical(fs::path(std::string(device_path)), ec);
  if (ec) return std::nullopt;
  const std::string name = node.filename().string();
  if (!is_video_node_name(name)) return std::nullopt;
  const fs::path root = fs::canonical(sysfs_root, ec);
  if (ec) return std::nullopt;
  fs::path device = fs::canonical(sysfs_root / "class" / "video4linux" / name / "device", ec);
  if (ec) return std::nullopt;
  // The interface folder of the camera lies below its USB device folder.
  for (int level = 0; level < 4 && device != root && device.has_parent_path(); ++level) {
    auto vendor = read_id(device / "idVendor");
    auto product = read_id(device / "idProduct");
    if (vendor && product) return UsbIds{*vendor, *product};
    device = device.parent_path();
  }
  return std::nullopt;
}

}  // namespace orv::platform
