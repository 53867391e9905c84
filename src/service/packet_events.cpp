#include "service/packet_events.h"

#include <cstdio>

#include "localization/text.h"
#include "journal/queries.h"
#include "journal/recording.h"
#include "delivery/envelope.h"
#include "recognition_inbox/recognition_inbox.h"
#include "service/inbox_replay.h"
#include "visit/turn_end.h"
#include "transport_recovery/takeout.h"

namespace orv::service {
namespace {

using namespace visit;

using core::Result;
using core::Status;
using core::json::is_text;
using core::json::member;
using journal::Event;

Status record_takeout_start(PacketSink& sink, RecognitionLoopState& visit, const std::string& takeout_id) {
  return visit.start_takeout(sink.journal, takeout_id);
}

// The user resets the reference with the board empty: the visit's darts are out and its turn
// ends (visit/visit.h); the next visit gets a turn of its own.
Status board_reset(PacketSink& sink, RecognitionLoopState& visit, const Json& result) {
  visit.reference_reset = false;
  if (Status ended = visit.board_reset(sink.journal); !ended.ok()) return ended;
  if (sink.cloud && !sink.local_test) visit.last_user_reset_at = sink.journal.clock().now();
  const Json& round = member(result, "round");
  Event reset{std::string(journal::kLocalOwner),
              std::string(journal::kLocalPreviewBoard),
              sink.run_id,
              "reset:" + sink.run_id + ":" + journal::json_text(round),
              1,
              std::string(journal::kind::kBoardReset),
              Json{{"reason", "USER_RESET_REFERENCE"}, {"round", round}}};
  Result<Event> stored = prefer_stored_event(sink.journal, std::move(reset));
  if (!stored.ok()) return stored.error();
  if (Result<bool> recorded = journal::record_event(sink.journal, *stored); !recorded.ok()) return recorded.error();
  return sink.push(*stored);
}

Status board_empty(PacketSink& sink, RecognitionLoopState& visit, const Json& result, const std::string& round_takeout) {
  visit.reference_reset = false;
  Result<Event> local = visit.board_empty(sink.journal, sink.run_id, result, round_takeout);
  if (!local.ok()) return local.error();
  return sink.push(*local);
}

// A packet stored only after its first store failed (a full disk, say) is recorded alone under
// its own scope, so its darts go to the game and turn it was seen in (the delivery holds them for
// review when the game has moved on), never into a binding the visit took since. A round end it
// carries ends the current visit too.
Status record_late_packet(PacketSink& sink, RecognitionLoopState& visit, const Json& packet, const std::string& id) {
  std::fprintf(stderr, "recognition packet %s stored late: recorded under the scope it was seen in\n", id.c_str());
  // Its takeout is the visit's: the start and the finish keep one id, whichever came late.
  VisitTakeout takeout{sink.run_id, visit.open_takeout,
                       visit.physical_run == sink.run_id ? visit.physical_round : std::nullopt};
  Result<Json> replayed = process_inbox_packet(sink.journal, sink.inbox, id, nullptr, &takeout);
  if (!replayed.ok()) return replayed.error();
  // The packets stored late reach the service in the order seen, behind the ones it took before:
  // their darts are the visit's own, and a round end among them ends the visit.
  const Json& result = member(packet, "result");
  const Json& status = member(result, "status");
  const bool round_end = is_text(member(packet, "status"), "DETECTION") &&
                         (is_text(status, "EMPTY_RESET") ||
                          (is_text(status, "STARTUP_READY") && is_text(member(result, "reason"), "USER_RESET_REFERENCE")));
  if (Status followed = visit.follow_late_packet(sink.journal, sink.run_id, packet, std::move(takeout.open), round_end);
      !followed.ok()) {
    return followed;
  }
  if (round_end) visit.reference_reset = false;
  if (sink.pending_reset) recognition_pump::reset_reference_outcome(sink.pending_reset->outcome, packet);
  return {};
}

Status record_throws(PacketSink& sink, RecognitionLoopState& visit, const Json& packet, const Json& result) {
  const Json& list = member(result, "entries");
  if (!list.is_array()) return {};
  const std::vector<Json> entries(list.begin(), list.end());
  if (block_takeout_throws(sink.readiness, entries)) return {};
  const Json& scope = member(member(packet, "recognition_inbox"), "scope");
  std::optional<delivery::CloudState> binding;
  bool no_context = false;
  if (scope.is_object()) {
    binding = binding_from_scope(scope, sink.journal.clock().now());
    // Seen while the game's context was not fresh (the cloud out of reach for a while, or the
    // session ended by the cloud until the user signs in again): the board cannot deliver now, so
    // a new round is parked for the account's next context instead of staying on this PC.
    if (!binding && sink.cloud && !sink.local_test) {
      delivery::CloudState snapshot = sink.cloud->snapshot();
      if (!snapshot.owner.empty() && !snapshot.board_id.empty()) {
        binding = std::move(snapshot);
        no_context = true;
      }
    }
  } else if (sink.cloud) {
    binding = sink.cloud->snapshot();
  }
  const ThrowInput input{result, entries, sink.run_id, binding, sink.local_test,
                         no_context || visit.last_user_reset_at.has_value() || visit.interrupted.has_value()};
  Result<std::vector<Event>> recorded = visit.record_darts(sink.journal, input);
  if (!recorded.ok()) return recorded.error();
  if (!recorded->empty() && sink.throws_recorded) sink.throws_recorded();
  for (const Event& event : *recorded) {
    if (Status pushed = sink.push(event); !pushed.ok()) return pushed;
  }
  return {};
}

}  // namespace

bool block_takeout_throws(recognition_pump::ReadinessTracker& tracker, const std::vector<Json>& entries) {
  if (entries.empty() || !tracker.blocks_throws()) return false;
  tracker.blocked_throws += entries.size();
  std::string fields;
  for (const Json& entry : entries) {
    const Json field = member(dart_observation(entry), "field");
    if (!field.is_string()) continue;
    if (!fields.empty()) fields += ", ";
    fields += field.get<std::string>();
  }
  tracker.notice = localization::compose("{} Wurf/Würfe während Takeout gesperrt ({})", entries.size(),
                                                     fields.empty() ? std::string("—") : fields);
  std::fprintf(stderr, "TAKEOUT-GUARD: %s\n", tracker.notice.c_str());
  return true;
}

bool may_record_events(const Json& packet) {
  return core::json::is_true(member(packet, "recognition_inbox"), "stored_late") ||
         core::json::is_true(packet, "hand_confirmed") || is_text(member(packet, "status"), "DETECTION");
}

Status record_packet_events(PacketSink& sink, RecognitionLoopState& visit, const Json& packet) {
  const Json& inbox = member(packet, "recognition_inbox");
  if (core::json::is_true(inbox, "stored_late") && member(inbox, "id").is_string()) {
    return record_late_packet(sink, visit, packet, member(inbox, "id").get<std::string>());
  }
  const Json& result = member(packet, "result");
  const std::string takeout_id = round_takeout_id(sink.run_id, result);
  if (core::json::is_true(packet, "hand_confirmed")) {
    if (Status s = record_takeout_start(sink, visit, takeout_id); !s.ok()) return s;
  }
  if (is_text(member(packet, "status"), "DETECTION")) {
    if (Status s = record_throws(sink, visit, packet, result); !s.ok()) return s;
    if (transport_recovery::takeout_state_from_result(packet)) {
      if (Status s = record_takeout_start(sink, visit, takeout_id); !s.ok()) return s;
    }
    const Json& status = member(result, "status");
    const Json& reason = member(result, "reason");
    const bool startup = is_text(status, "STARTUP_READY");
    if ((startup || is_text(status, "EMPTY_RESET")) && is_text(reason, "USER_RESET_REFERENCE")) {
      if (Status s = board_reset(sink, visit, result); !s.ok()) return s;
    } else if (is_text(status, "EMPTY_RESET") || (startup && is_text(reason, "WATCHDOG_ALL_DARTS_REMOVED")) ||
               (visit.reference_reset && startup && !is_text(reason, "TAKEOUT_CLEAN_REFERENCE"))) {
      if (Status s = board_empty(sink, visit, result, takeout_id); !s.ok()) return s;
    }
  }
  if (sink.pending_reset) recognition_pump::reset_reference_outcome(sink.pending_reset->outcome, packet);
  const Json& id = member(member(packet, "recognition_inbox"), "id");
  if (id.is_string()) {
    if (Status consumed = recognition_inbox::consume(sink.inbox, id.get_ref<const std::string&>()); !consumed.ok()) {
      return consumed;
    }
  }
  return {};
}

}  // namespace orv::service
