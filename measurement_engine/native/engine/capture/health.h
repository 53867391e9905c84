// Camera health report: one consistent JSON snapshot of a slot, built under its lock.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace orv::capture {

// The health document of camera 0..2 (throws std::out_of_range for another index).
nlohmann::json health_document(int camera);

// The compact text of the document: "{}" for a camera outside 0..2 and
// {"error":"HEALTH_UNAVAILABLE"} when the document cannot be written.
std::string health_text(int camera);

}  // namespace orv::capture
