// Short texts the diagnostics derive from one camera's capture status: whether it is still
// starting up, the normalised capture error code and the USB ids of its device path. Pure
// functions; any thread.
#pragma once

#include "core/json.h"

#include <string>
#include <string_view>

namespace orv::board_status {

using Json = core::json::Json;

// The state of every camera while the runtime is stopped: its rate and picture age are stale.
inline constexpr const char* kStoppedState = "Gestoppt";

// `running` true, `classic_startup_ready` not true and `capture_uptime_ms` a number below 2000.
bool capture_starting_up(const Json& camera);

// "" for an empty text; the capture layer's code (without trailing colons, plus a following
// "0x" and eight hex digits when present) for a known code; "CAPTURE_ERROR" otherwise.
std::string capture_error_text(std::string_view raw);

// "USB VVVV:PPPP" from the first "VID_" and "PID_" of the path (upper case); else
// "Gerätetyp nicht gemeldet".
std::string usb_ids_text(std::string_view device_path);

}  // namespace orv::board_status
