// Matching a cloud acknowledgement to an in-flight journal event. Pure function; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "core/json.h"
#include "journal/records.h"

namespace orv::cloud {

// The receipt an "orv_ack" message means for the event, or none when it does not acknowledge it:
// its transportId, kind and engineId must match the event (a missing member counts as null) and
// its status must be one of applied/accepted/processed/scored ('applied'), rejected/ignored
// ('rejected'), duplicate or board_only.
std::optional<std::string_view> ack_receipt(const journal::Event& event,
                                            const core::json::Json& message);

}  // namespace orv::cloud
