// USB vendor and product ids of a video capture device, read from sysfs: the device path (the
// /dev/v4l/by-path/ link or the /dev/videoN node) is resolved to its node, and the USB device
// above /sys/class/video4linux/videoN/device names its "idVendor" and "idProduct". Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv::platform {

struct UsbIds {
  std::string vendor;   // four lowercase hexadecimal digits, e.g. "046d"
  std::string product;  // e.g. "0825"
};

// None for a device that is no video node or not on USB (a virtual camera's video file).
// `sysfs_root` is "/sys" except in tests.
std::optional<UsbIds> usb_ids_of_device(std::string_view device_path,
                                        const std::filesystem::path& sysfs_root = "/sys");

}  // namespace orv::platform
