/*
 * Builds the events that close a visit, keyed by a takeout id made from run and round. The reset
 * path looks up the turn of the round's bound throws, builds the cloud finish for it and records
 * that; the local board-empty event is only built here and left to the caller to record. Nothing
 * is kept between calls, so a repeated finish is recognised through the journal alone.
 */
#include "visit/turn_end.h"

#include "journal/recording.h"
#include "journal/transport_event.h"
#include "transport_recovery/takeout.h"
#include "visit/throw_recording.h"

namespace orv::visit {

using core::Result;
using core::Status;
using core::json::member;
using journal::Event;

std::string round_takeout_id(const std::string& run, const Json& result) {
  return visit_takeout_id(run, member(result, "round"));
}

// Run r7 and round 2 give "takeout:r7:2"; a round that is JSON text keeps its quotes.
std::string visit_takeout_id(const std::string& run, const Json& round) {
  return "takeout:" + run + ":" + journal::json_text(round);
}

Status finish_reset_visit(journal::Connection& journal, const delivery::CloudState& binding, const std::string& run,
                          const Json& round, const std::string& takeout_id) {
  Result<std::optional<delivery::CloudState>> turn = round_turn(journal, binding, run, round);
  if (!turn.ok()) return turn.error();
  // No bound throw means no cloud turn to close, which counts as success.
  if (!*turn) return {};
  return record_takeout_finish(journal, **turn, takeout_id);
}

Event board_empty_event(const std::string& run, const std::string& takeout_id, const Json& result) {
  return Event{std::string(journal::kLocalOwner),
               std::string(journal::kLocalPreviewBoard),
               run,
               takeout_id,
               2,
               std::string(journal::kind::kBoardEmpty),
               Json{{"round", member(result, "round")}}};
}

Result<Event> bound_takeout_finish(journal::Connection& journal, const delivery::CloudState& context,
                                   const std::string& takeout_id) {
  // Only id and revision are set here; owner and board come from the context.
  Event identity;
  identity.dart_id = takeout_id;
  identity.revision = 2;
  return prefer_stored_event(
      journal, journal::build_transport_envelope(delivery::transport_context(context), identity,
                                               transport_recovery::takeout_event_data(takeout_id, true),
                                               journal::kind::kTakeout, journal.clock()));
}

Status record_takeout_finish(journal::Connection& journal, const delivery::CloudState& context,
                             const std::string& takeout_id) {
  Result<Event> finish = bound_takeout_finish(journal, context, takeout_id);
  if (!finish.ok()) return finish.error();
  // The flag is dropped, so callers see only errors.
  Result<bool> recorded = journal::record_event_with_round(journal, *finish, std::nullopt);
  if (!recorded.ok()) return recorded.error();
  return {};
}

}  // namespace orv::visit
