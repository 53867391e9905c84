// Board status texts and round entry texts: the one-line board text of the play screen, the
// delivery and detail texts of the three darts of a round, whether a running board's result has
// no darts yet, and the status document that stands in for a failed recognition poll. Pure
// functions over JSON; none fails, missing members take their defaults. Any thread.
#pragma once

#include "core/json.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orv::board_status {

using Json = core::json::Json;

struct BoardText {
  std::string text;
  bool ready = false;  // true only for the ready text
};

// From the status' `board_state` when it is an object, else from the raw recognition fields.
std::optional<BoardText> board_state_text(const Json& status);

// Whether the board state's takeout is only a hand in front of the board while no dart is counted
// (no engine takeout, nothing removed): nothing is being pulled, and the board behind the hand
// cannot be told; its line is `hand_in_front_text()`.
bool only_a_hand_in_front(const Json& board_state);
const char* hand_in_front_text();

// Delivery state of dart `index` of the round, matched to the delivery rows by throw summary.
std::string entry_delivery_text(const Json& round, const Json& delivery_rows, bool local_test,
                                std::size_t index);

// Five lines: dart and field, position, kind, cloud timing, revision and send attempts. The dart
// is named by `number` when given (its card), else by its place in the round.
std::string entry_detail_text(const Json& round, const Json& delivery_rows, std::size_t index,
                              std::optional<std::size_t> number = std::nullopt);

// The card's line for a dart's delivery status (a receipt, "pending", "unassigned", ...).
std::string delivery_status_text(const Json& status);

bool result_entries_empty(bool running, bool setup_only, const Json& result);

// {status "RECOGNITION_ERROR", result {status, reason "LOCAL_DETECTION_FAULT", error}}, the error
// cut to its first 2048 characters.
Json recognition_error_status(std::string_view error);

}  // namespace orv::board_status
