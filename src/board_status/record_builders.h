// Record builders that several modules call: a held visit's row of the transport review summary,
// the replay order of a held visit's events, the file records of an evidence package, and the
// named groups of a regular-expression match. (The `images` descriptors of a classic-session
// command are built by the native binding itself.) Pure except file_manifest_entries, which
// reads the files. Any thread.
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "delivery/cloud_state.h"
#include "journal/records.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace orv::board_status {

using Json = core::json::Json;

// One journal event of a held visit with what the journal knows of its delivery.
struct HeldEvent {
  std::int64_t row_id = 0;  // journal row, the journal's order
  journal::Event event;     // payload: the event's TransportEnvelope
  std::optional<std::string> receipt;
  std::uint64_t attempts = 0;  // send attempts
  std::optional<std::string> ack_reason;  // the reason the game gave with its answer
};

struct HeldVisit {
  std::string key;
  std::vector<HeldEvent> events;  // journal order, at least one
};

// The transport review's decision for the visit: its code and German explanation.
struct ReviewDecision {
  std::string reason;
  std::string reason_text;
};

// A throw or correction the game received and never answered: sent, then held for the review or
// given up at a restart. The game may still count that copy.
bool received_unanswered(const HeldEvent& held);

// {key, bound_game, bound_turn, current_game, current_turn, reason, reason_text, can_send, darts,
// not_in_game, received_unanswered, refused, confirmed, takeout_confirmed} of the visit under the
// cloud state snapshot the review ran with; darts counts the distinct dart ids (with a ":") among
// its throws and corrections, not_in_game holds the fields ("S13") of those whose newest revision
// the game has not accepted, in the order thrown, received_unanswered those of them the game
// received without answering, and refused [{field, reason}] those whose newest revision the game
// refused, with the reason it gave (null without one). confirmed holds the fields of the darts of
// which the game accepted a revision (the newest it accepted), in the order thrown, and
// takeout_confirmed whether it accepted a takeout event of the visit.
Json review_visit_row(const HeldVisit& visit, const delivery::CloudState& state,
                      const ReviewDecision& decision);

// True when `a` is replayed before `b`: throws and other events, then takeout starts, then the
// other takeout events, each group in journal order.
bool held_event_order(const HeldEvent& a, const HeldEvent& b);

// [{file, sha256, bytes}] for each path in order; the first unreadable file fails the list.
core::Result<Json> file_manifest_entries(const std::vector<std::filesystem::path>& paths);

// Every named group of `pattern` with the text it matched; `groups` holds the match's groups,
// index 0 the whole match. A group that took no part maps to the empty text.
std::map<std::string, std::string> named_capture_map(const re2::RE2& pattern,
                                                     const std::vector<std::string_view>& groups);

}  // namespace orv::board_status
