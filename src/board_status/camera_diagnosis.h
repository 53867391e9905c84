// Camera diagnosis entries of the station's diagnosis document: one entry per camera with its
// capture statistics (copied when numeric), capture settings (texts cleaned to a small ASCII
// set), a German state text and the `healthy` and `delivering` flags. Pure; never fails.
#pragma once

#include "core/json.h"
#include "migration/device_keys.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace orv::board_status {

using Json = core::json::Json;

// Entry of camera `index` (0, 1 or 2) from the recognition status and the camera configuration
// (the object holding `device_bindings`). `usb_device` names the USB ids of the bound device: from
// "VID_"/"PID_" in its path, else (Linux) those sysfs reports for a "path=" key's device or those
// a "usb=" key names.
Json camera_diagnosis_entry(const Json& status, const Json& camera_config, std::size_t index,
                            const migration::UsbIdLookup& usb_ids = migration::system_usb_ids());

// Keep ASCII letters and digits plus their marks, at most `limit` characters:
//   narrow: space _ -      medium: also = ( ) , .      wide: also : > x
std::string clean_text_narrow(std::string_view text, std::size_t limit);
std::string clean_text_medium(std::string_view text, std::size_t limit);
std::string clean_text_wide(std::string_view text, std::size_t limit);

}  // namespace orv::board_status
