// The journal's share of one recognition packet in the service loop: throws (unless a takeout is
// in progress), the takeout start, and the round's end as a board reset or a board empty; each
// recorded event is pushed to the client as a local event, and the packet is consumed in the
// inbox only after all of that succeeded. A packet that fails stays pending and is replayed
// later (inbox_replay.h), which writes nothing twice.
//
// Service thread only. The visit state lives for the whole service run.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "core/sqlite.h"
#include "delivery/cloud_state.h"
#include "journal/journal.h"
#include "journal/records.h"
#include "recognition_pump/replies.h"
#include "service/remote_reset.h"
#include "visit/visit.h"

namespace orv::service {

using Json = core::json::Json;

// The visit the service loop is recording (visit/visit.h), and the values around it.
struct RecognitionLoopState : visit::Visit {
  bool reference_reset = false;  // a new reference was asked for
  // When the user last reset the board's reference on a signed-in board: until the cloud sends
  // a context newer than this, new rounds are parked and deferred rounds wait (the turn hold).
  std::optional<core::SteadyTime> last_user_reset_at;
};

// What a packet's processing needs of the service.
struct PacketSink {
  journal::Connection& journal;
  core::sqlite::Database& inbox;
  const std::string& run_id;
  // The cloud record, none without a cloud session.
  std::shared_ptr<delivery::SharedCloudState> cloud;
  bool local_test = false;
  recognition_pump::ReadinessTracker& readiness;
  PendingRemoteReset* pending_reset = nullptr;
  // Pushes one journal event to the client (a "local_event" message).
  std::function<core::Status(const journal::Event&)> push;
  // Called once a packet's throws are in the journal, before they are pushed to the client and
  // the packet is consumed: the board socket may send them at once. None: nobody is told.
  std::function<void()> throws_recorded;
};

// Whether record_packet_events may record anything for the packet: a detection, a confirmed
// hand or a packet stored late. A waiting report records nothing.
bool may_record_events(const Json& packet);

// Records the packet (a poll reply with "result" and "recognition_inbox") and consumes it. The
// first error ends the work; what the journal committed before stays. A packet the recognition
// thread stored late ("recognition_inbox"."stored_late") is recorded alone under its own scope
// by the inbox replay, outside the visit state.
core::Status record_packet_events(PacketSink& sink, RecognitionLoopState& visit, const Json& packet);

// True (and the blocked throws are counted and noted, with a "TAKEOUT-GUARD: " line on standard
// error) when entries arrive while the tracker shows a takeout in progress.
bool block_takeout_throws(recognition_pump::ReadinessTracker& tracker, const std::vector<Json>& entries);

}  // namespace orv::service
