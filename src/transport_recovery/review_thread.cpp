/*
 * Builds the summary of deliveries waiting for manual review, and runs it on a thread of its own
 * so that the service does not wait for the journal queries. A request carries a copy of the cloud
 * state, the run and a sequence number through one channel to the thread, which queries the
 * journal read-only and sends the answer back through the other. The sequence number travels with
 * the answer, so the client can tell a summary that a later decision has made stale. The channels
 * are the only state that both threads change, and closing them is what ends the loop.
 */
#include "transport_recovery/review_thread.h"

#include <chrono>
#include <system_error>

#include "delivery/envelope.h"
#include "journal/audit.h"
#include "journal/doubled.h"
#include "journal/statements.h"
#include "platform/thread_name.h"

namespace orv::transport_recovery {
namespace {

using core::Error;

// A row has the same game, turn and reason fields whether or not the round can be sent. can_send
// turns false as soon as one entry has unresolved_score set to true, so three entries with one
// unresolved give can_send false and darts 3. If entries is not an array, the row reports 0 darts
// and can_send stays true. The bound turn is null for every deferred round.
Json deferred_review_row(const HeldRound& held, const delivery::CloudState& state) {
  const Json& entries = core::json::member(held.round.state, "entries");
  bool can_send = true;
  if (entries.is_array()) {
    for (const Json& entry : entries) {
      if (core::json::is_true(entry, "unresolved_score")) can_send = false;
    }
  }
  return Json{{"key", std::string(kDeferredKeyPrefix) + held.round.key},
              {"bound_game", held.round.game},
              {"bound_turn", nullptr},
              {"current_game", state.game_session_id},
              {"current_turn", state.turn_id},
              {"reason", decision::kDeferredVisit},
              {"reason_text", rebind_decision_text(decision::kDeferredVisit)},
              {"can_send", can_send},
              {"darts", entries.is_array() ? entries.size() : 0}};
}

// Lists the six newest matching audit rows, newest first by id. One row that cannot be stepped or
// converted fails the whole listing, and with it the summary.
core::Result<Json> recent_incidents(journal::Connection& journal, const delivery::CloudState& state) {
  auto stmt = journal::detail::board_statement(
      journal,
      "SELECT reason,bound_game,bound_turn,current_game,current_turn,ack_age_ms,context_age_ms,"
      "created_ms FROM transport_audit WHERE owner=?1 AND board=?2 AND reason IN "
      "('held_context_changed','takeout_rejected') ORDER BY id DESC LIMIT 6",
      state.owner, state.board_id);
  if (!stmt.ok()) return stmt.error();
  Json rows = Json::array();
  while (true) {
    auto row = (*stmt)->step();
    if (!row.ok()) return row.error();
    if (!*row) return rows;
    auto incident = journal::audit_row_json(**stmt);
    if (!incident.ok()) return incident.error();
    rows.push_back(std::move(incident).value());
  }
}

core::Result<journal::Connection> open_read_only(const std::string& path,
                                                 const core::Clock& clock) {
  auto db = core::sqlite::Database::open(path, kReviewBusyTimeoutMs, /*read_only=*/true);
  if (!db.ok()) return db.error();
  return journal::Connection(std::move(db).value(), clock);
}

}  // namespace

Json visit_review_row(const ReviewVisit& visit, const delivery::CloudState& state,
                      std::string_view run_id, core::SteadyTime now) {
  // The decision is taken once and its code is used for both reason and text, so the two cannot
  // disagree within a row.
  const std::string_view reason = rebind_decision(visit, state, run_id, now);
  return board_status::review_visit_row({visit.key, visit.events}, state,
                                        {std::string(reason), std::string(rebind_decision_text(reason))});
}

// Rows are collected in a fixed order, visits before deferred rounds, and both count towards
// requires_review. The function only appends to named and does so before the later queries run, so
// after an error named may already hold ids.
core::Result<Json> review_summary(journal::Connection& journal, const delivery::CloudState& state,
                                  const std::string& run_id, std::vector<std::string>* named) {
  // One instant serves every visit and the final can_send, so the context cannot count as fresh
  // for one row and as expired for the next merely because the queries took time.
  const core::SteadyTime now = journal.clock().now();
  Json reviews = Json::array();
  // No filter is passed: the run id does not narrow the list, it only enters the decision on each
  // visit.
  auto visits = review_rows(journal, state, std::nullopt, std::nullopt);
  if (!visits.ok()) return visits.error();
  for (const ReviewVisit& visit : *visits) {
    reviews.push_back(visit_review_row(visit, state, run_id, now));
    for (const ReviewEvent& e : visit.events) {
      // A visit may also hold events with other receipts or none yet. They appear in its row, but
      // their transport ids are not named.
      if (named == nullptr || (e.receipt != journal::receipt::kHeldContextChanged && e.receipt != journal::receipt::kRejected)) {
        continue;
      }
      named->push_back(core::json::text_or(delivery::envelope_member(e.event.payload, delivery::kTransportIdKey)));
    }
  }
  auto rounds = held_rounds(journal, state);
  if (!rounds.ok()) return rounds.error();
  for (const HeldRound& held : *rounds) reviews.push_back(deferred_review_row(held, state));
  auto incidents = recent_incidents(journal, state);
  if (!incidents.ok()) return incidents.error();
  auto counts = journal::audit_counts(journal, state.owner, state.board_id);
  if (!counts.ok()) return counts.error();
  auto doubled = journal::doubled_darts(journal, state.owner, state.board_id);
  if (!doubled.ok()) return doubled.error();
  Json doubled_rows = Json::array();
  for (const journal::DoubledDart& dart : *doubled) doubled_rows.push_back(journal::doubled_dart_json(dart));
  auto counted = journal::counted_discards(journal, state.owner, state.board_id);
  if (!counted.ok()) return counted.error();
  Json counted_rows = Json::array();
  for (const journal::CountedDiscard& dart : *counted) counted_rows.push_back(journal::counted_discard_json(dart));
  // The board is on turn as far as the station knows; a send with a proof that has aged since
  // waits for a fresh one (the service asks for it at once).
  const bool can_send = context_fresh(state, now) && proof_known_own_turn(state);
  // The members of a braced list are evaluated from left to right, so requires_review reads
  // reviews before the later entry moves it away. Keep that order: with reviews first, the flag
  // could be computed from an emptied array.
  return Json{{"can_send", can_send},
              {"counters", counts->to_json()},
              {"discarded_counted", std::move(counted_rows)},
              {"doubled", std::move(doubled_rows)},
              {"proof_error", state.proof_text},
              {"recent_incidents", std::move(incidents).value()},
              {"requires_review", !reviews.empty()},
              {"reviews", std::move(reviews)}};
}

void review_thread(std::shared_ptr<core::Channel<ReviewRequest>> requests,
                   std::shared_ptr<core::Channel<ReviewAnswer>> answers,
                   const std::string& journal_path, const core::Clock& clock) {
  platform::set_thread_name(kReviewThreadName);
  std::optional<journal::Connection> journal;
  while (true) {
    // The hour is only an upper bound on one wait. A time-out without a request goes round the
    // loop again; the end of the channel leaves it.
    auto [request, ended] = requests->poll_for(std::chrono::hours(1));
    if (ended) break;
    if (!request) continue;
    ReviewAnswer answer{std::move(request->state), std::move(request->run), request->sequence};
    // The connection is kept between requests. A failed open leaves it empty, so this request is
    // answered with the error and the next one tries to open again.
    if (!journal) {
      auto opened = open_read_only(journal_path, clock);
      if (opened.ok()) {
        journal.emplace(std::move(opened).value());
      } else {
        answer.summary = opened.error();
      }
    }
    if (journal) answer.summary = review_summary(*journal, answer.state, answer.run, &answer.named);
    // Only a closed answer channel ends the thread; after any other result it goes on to the next
    // request.
    if (answers->try_send(std::move(answer)) == core::Channel<ReviewAnswer>::SendResult::Closed) {
      break;
    }
  }
}

core::Result<ReviewClient> spawn_transport_review_thread(const std::string& journal_path,
                                                         std::shared_ptr<const core::Clock> clock) {
  ReviewClient client;
  client.handle_.requests = std::make_shared<core::Channel<ReviewRequest>>(1);
  client.handle_.replies = std::make_shared<core::Channel<ReviewAnswer>>(1);
  try {
    // The thread gets its own shares of the channels and the clock and a copy of the path, and no
    // reference to client. That is why the client can be moved to the caller while the thread is
    // already running.
    client.thread_ = std::make_unique<std::thread>(
        [requests = client.handle_.requests, answers = client.handle_.replies,
         path = journal_path, clock = std::move(clock)] {
          review_thread(requests, answers, path, clock ? *clock : core::system_clock());
        });
  } catch (const std::system_error& e) {
    return Error("Prüfung der Übertragungen konnte nicht starten", Error(e.what()));
  }
  return client;
}

// The channels must be closed before the join, otherwise the thread would stay in its request loop
// and the join would not return. The null tests cover a client without channels or thread, such as
// one whose thread could not be started.
ReviewClient::~ReviewClient() {
  if (handle_.requests) handle_.requests->close();
  if (handle_.replies) handle_.replies->close();
  if (thread_ && thread_->joinable()) thread_->join();
}

bool ReviewClient::send_state_copy(const delivery::CloudState& state, const std::string& run) {
  return board_status::send_state_copy(handle_, state, run);
}

std::optional<ReviewAnswer> ReviewClient::take_review_answer() {
  if (!handle_.replies) return std::nullopt;
  std::optional<ReviewAnswer> answer = handle_.replies->try_receive();
  if (!answer) return std::nullopt;
  // Cleared before the sequence check, because a stale answer also ends its request. If the answer
  // carries 4 and raise_request_number has since moved the handle to 5, the answer is dropped but
  // a new request can be sent.
  handle_.in_flight = false;
  if (answer->sequence != handle_.sequence) return std::nullopt;
  return answer;
}

}  // namespace orv::transport_recovery
