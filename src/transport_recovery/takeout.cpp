/*
 * Records the start and the finish of a takeout as journal events, and sends a finish again when a
 * restart gave it up. A takeout keeps one id throughout: the start is revision 1, the finish is
 * revision 2, and each resend takes a higher revision. The caller's open_takeout carries that id
 * from the start to the finish. Each finish is recorded together with its round boundary.
 */
#include "transport_recovery/takeout.h"

#include "core/ids.h"

#include <algorithm>
#include "journal/delivery.h"
#include "journal/queries.h"
#include "journal/recording.h"
#include "journal/statements.h"
#include "journal/transport_event.h"

namespace orv::transport_recovery {
namespace {

using core::json::is_true;
using core::json::member;

// The identity of a takeout revision under the binding.
journal::Event takeout_identity(const delivery::TransportContext& binding,
                                const std::string& takeout_id, std::uint64_t revision,
                                std::string_view kind) {
  // The body is null: this identity serves to look an event up or as the basis from which
  // build_transport_envelope makes the full event.
  return journal::Event{binding.owner, binding.board_id,
                        journal::json_text(binding.game_session_id), takeout_id, revision,
                        std::string(kind), nullptr};
}


// A finished takeout with its round boundary.
core::Result<bool> record_finish(journal::Connection& journal, const journal::Event& event) {
  // The same event is passed as event and as boundary in a single request, so that no caller
  // records a finish without its boundary.
  journal::RecordRequest request;
  request.events.push_back(event);
  request.boundary = event;
  return journal::record(journal, request);
}

bool is_text(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

}  // namespace

// For the id takeout:7 the start gets the engineId takeout:7:started with status Takeout, and the
// finish takeout:7:finished with status Throw. The takeoutId is the same in both and links them.
Json takeout_event_data(std::string_view takeout_id, bool finished) {
  const std::string_view event = finished ? "finished" : "started";
  return Json{{"engineId", std::string(takeout_id) + ":" + std::string(event)},
              {"event", event},
              {"status", finished ? "Throw" : "Takeout"},
              {"takeoutId", takeout_id}};
}

// The order of the tests matters. A hand confirmation counts whatever the packet's status is;
// after that only DETECTION packets are considered, and EMPTY_RESET wins over a takeout flag that
// is set in the same result.
bool takeout_state_from_result(const Json& packet) {
  if (is_true(packet, "hand_confirmed")) return true;
  if (!is_text(member(packet, "status"), "DETECTION")) return false;
  const Json& result = member(packet, "result");
  const Json& status = member(result, "status");
  if (is_text(status, "EMPTY_RESET")) return false;
  if (is_true(member(result, "engine_flags"), "takeout")) return true;
  return is_text(status, "EMPTY_PENDING") || is_text(status, "DART_REMOVED");
}

core::Status record_takeout_event(journal::Connection& journal,
                                  const std::optional<delivery::TransportContext>& binding,
                                  std::optional<std::string>& open_takeout,
                                  const std::string& takeout_id) {
  // Without a binding there is no game to record for, and an open takeout has already been
  // started; both count as success.
  if (!binding || open_takeout) return {};
  const journal::Event identity =
      takeout_identity(*binding, takeout_id, 1, journal::kind::kTakeout);
  auto stored = journal::event_body(journal, identity);
  if (!stored.ok()) return stored.error();
  // A body already stored for this identity is used again, so a repeated call records the same
  // envelope and not a new one with another time.
  const journal::Event event =
      *stored ? **stored
              : journal::build_transport_envelope(*binding, identity,
                                                takeout_event_data(takeout_id, false),
                                                journal::kind::kTakeout, journal.clock());
  auto recorded = journal::record_event(journal, event);
  if (!recorded.ok()) return recorded.error();
  // Set only after the event has been recorded. After an error it stays empty, so a later call
  // does not mistake the takeout for a started one.
  open_takeout = takeout_id;
  return {};
}

core::Status record_command_takeout(journal::Connection& journal,
                                    const std::optional<delivery::TransportContext>& binding,
                                    std::optional<std::string>& open_takeout) {
  if (!binding) return {};
  // A finish without a recorded start gets a fresh id. It is stored in open_takeout before
  // anything is written, so a retry after an error continues the same takeout. It is not cleared
  // here, not even on success.
  if (!open_takeout) open_takeout = "takeout:" + core::uuid_v4();
  const std::string takeout_id = *open_takeout;
  auto receipt = journal::receipt_of(
      journal, takeout_identity(*binding, takeout_id, 2, journal::kind::kTakeout));
  if (!receipt.ok()) return receipt.error();
  // Revision 2 already has a receipt, so the finish is not recorded a second time.
  if (*receipt) return {};
  const journal::Event event = journal::build_transport_envelope(
      *binding, takeout_identity(*binding, takeout_id, 2, journal::kind::kBoardEmpty),
      takeout_event_data(takeout_id, true), journal::kind::kTakeout, journal.clock());
  auto recorded = record_finish(journal, event);
  if (!recorded.ok()) return recorded.error();
  return {};
}

core::Result<bool> resend_awaited_takeout(journal::Connection& journal, const delivery::TransportContext& context) {
  // Returns false when there is nothing to resend; without an owner, game and turn no earlier
  // takeout can be matched.
  if (context.owner.empty() || context.game_session_id.is_null() || context.turn_id.is_null()) return false;
  // The newest finished takeout of this game and turn, when it is one the restart gave up. Any
  // receipt is read (not a group as in the journal's turn look-ups): a later one that is not given
  // up means nothing waits to be sent again.
  constexpr const char* kTurnTakeouts =
      "SELECT dart_id,receipt FROM events WHERE owner=?1 AND board=?2 AND kind='orv.takeout' AND "
      "json_extract(CASE WHEN json_valid(body) THEN body END,'$.payload.data.event')='finished' AND "
      "json_extract(CASE WHEN json_valid(body) THEN body END,'$.payload.gameSessionId') IS json_extract(?3,'$') AND "
      "json_extract(CASE WHEN json_valid(body) THEN body END,'$.payload.turnId') IS json_extract(?4,'$') "
      "ORDER BY rowid DESC LIMIT 1";
  std::string takeout_id;
  {
    // Game and turn are bound as JSON text and unwrapped in the query, so a string id is compared
    // without its quotes. A body that is not valid JSON reads as NULL there and never matches,
    // where json_extract would otherwise fail the query.
    auto stmt = journal::detail::board_statement(journal, kTurnTakeouts, context.owner, context.board_id);
    if (!stmt.ok()) return stmt.error();
    (*stmt)->bind(3, journal::json_text(context.game_session_id)).bind(4, journal::json_text(context.turn_id));
    auto row = (*stmt)->step();
    if (!row.ok()) return row.error();
    if (!*row) return false;
    const std::string receipt = (*stmt)->text(1);
    takeout_id = (*stmt)->text(0);
    (*stmt)->reset();
    if (receipt != journal::receipt::kDiscardedOnRestart) return false;
  }
  std::uint64_t revision = 2;
  {
    auto stmt = journal::detail::board_statement(
        journal, "SELECT max(revision) FROM events WHERE owner=?1 AND board=?2 AND kind='orv.takeout' AND dart_id=?3",
        context.owner, context.board_id);
    if (!stmt.ok()) return stmt.error();
    (*stmt)->bind(3, takeout_id);
    auto highest = journal::detail::single_int(**stmt);
    if (!highest.ok()) return highest.error();
    // The new revision lies above every stored one and is at least 3, as 1 and 2 belong to the
    // first start and finish. A highest revision of 2 gives 3; if that one is given up as well,
    // the next resend gets 4.
    revision = static_cast<std::uint64_t>(std::max<std::int64_t>(2, *highest)) + 1;
  }
  // The envelope is built anew from the current context, but under the old takeout id, so the
  // resend remains a revision of the same takeout.
  const journal::Event event = journal::build_transport_envelope(
      context, takeout_identity(context, takeout_id, revision, journal::kind::kTakeout),
      takeout_event_data(takeout_id, true), journal::kind::kTakeout, journal.clock());
  return record_finish(journal, event);
}

}  // namespace orv::transport_recovery
