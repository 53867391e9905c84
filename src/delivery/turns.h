// Turn values of the web game: a turn array [current set, current leg, round, index of the
// player on turn], which may also arrive as a JSON string holding that array's text. Pure
// functions; any thread. Every comparison is strict JSON equality (1 and 1.0 differ).
#pragma once

#include <array>
#include <optional>

#include "core/json.h"

namespace orv::delivery {

using Json = core::json::Json;

// The four elements of a turn array, reading a string as JSON text first; nothing for any other
// value or length.
std::optional<std::array<Json, 4>> json_array_of_four(const Json& value);

// Both turn arrays with four equal elements; otherwise the values as they stand are equal.
bool same_turn(const Json& a, const Json& b);

// Both turn arrays, and the player index (fourth element) differs.
bool turn_player_changed(const Json& a, const Json& b);

// Both turn arrays of four non-negative integers, and `later` comes after `earlier` in the game: set, then
// leg, then round, then player index.
bool turn_after(const Json& later, const Json& earlier);

}  // namespace orv::delivery
