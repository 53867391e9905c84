// The cloud data of one throw: what the throw writers put under a transport envelope's `data`,
// and the test whether every throw of a round has a score. Pure functions; any thread.
#pragma once

#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace orv::cloud {

// The throw payload of a dart entry: engineId, dartNumber, segment, number, multiplier, points,
// bed, coords, board_xy_mm, contact_position_valid, bouncer, bounceout, falseTakeout, estimated,
// fast, placeholder. Errors: "Ungeklärter Wurf hat keinen Punktwert" (unresolved score),
// "Treffer noch unbestimmt" (no field text), "FIELD_INVALID".
core::Result<core::json::Json> throw_payload(const core::json::Json& dart, std::string_view engine_id);

// True unless an entry has `unresolved_score` equal to JSON true (also for an empty list).
bool all_throws_resolved(const std::vector<core::json::Json>& entries);

}  // namespace orv::cloud
