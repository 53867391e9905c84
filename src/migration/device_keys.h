// Resolving stored device keys against the camera list of the native engine: a key never opens a
// camera directly, it names the one present camera that matches it.
//   "path=P"     the record's device path (else its moniker) equals P, ASCII letters without case;
//   "usb=V:D"    the record's device has USB vendor V and product D: from sysfs for a Linux video
//                node, or from "vid_V"/"pid_D" in the device path of the earlier layout;
//   "I | N"      the record's dshow_index reads I and its name is N, exactly.
// Pure functions except the sysfs reads of "usb=" keys; any thread.
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "platform/usb_ids.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::migration {

using Json = core::json::Json;
using UsbIdLookup = std::function<std::optional<platform::UsbIds>(std::string_view device_path)>;

// The sysfs lookup of the running system.
const UsbIdLookup& system_usb_ids();

// The records that match the key, in list order (copies).
std::vector<Json> find_device_by_key(std::string_view key, const Json& records,
                                     const UsbIdLookup& usb_ids = system_usb_ids());

// The decimal dshow_index of the one camera the stored key names.
core::Result<std::string> match_saved_devices(const Json& stored_key, const Json& camera_list,
                                              const UsbIdLookup& usb_ids = system_usb_ids());

// The device text the runtime opens: "<index>|<device path>", or the index alone when the camera
// has no usable path.
core::Result<std::string> device_by_index(const Json& stored_key, const Json& camera_list,
                                          const UsbIdLookup& usb_ids = system_usb_ids());

}  // namespace orv::migration
