/*
 * Runs one board connection from the WebSocket handshake to its end: it authenticates, then
 * repeats rounds of timers, one read, proofs and event delivery. Events go from the journal's
 * pending batch into in_flight_, out over the socket, and leave that list when an acknowledgement
 * is recorded, a hold is set or the journal no longer wants them sent. An error in a step ends the
 * connection, and the next one starts with an empty list and reads the journal again. What must
 * outlast a connection, such as the time an event has gone unanswered, is kept in the context and
 * in the journal. The shared cloud state is read as a snapshot or under its lock, which is not
 * held during journal or network work.
 */
#include "cloud/board_socket.h"

#include "localization/text.h"
#include "cloud/ack.h"
#include "cloud/board_connection.h"
#include "cloud/link_status.h"
#include "cloud/transport_context.h"
#include "delivery/binding.h"
#include "core/version.h"
#include "journal/audit.h"
#include "journal/delivery.h"
#include "journal/late_answer.h"
#include "journal/queries.h"
#include "delivery/envelope.h"

namespace orv::cloud {
namespace {

using namespace std::chrono_literals;
using core::json::strictly_equal;

constexpr auto kAuthWait = 10s;
constexpr auto kContextRequestEvery = 1s;
constexpr auto kPingEvery = 10s;
constexpr auto kSilenceLimit = 30s;
// With a copy every 1.5 s and the connection given up after 15 s, an unanswered event goes out
// about ten times per connection.
constexpr auto kResendAfter = 1500ms;
// Shorter than kUndeliveredAfter on purpose of the count there: 60 s of silence span about four
// connections of 15 s.
constexpr auto kRenewAfter = 15s;
// A dart the game leaves unanswered this long, over several connections, goes to the review.
constexpr auto kUndeliveredAfter = 60s;
constexpr std::size_t kMaxInFlight = 3;
// Bounds what a cloud that has not accepted the connection yet can make it store; requests beyond
// the 32nd are dropped without an answer.
constexpr std::size_t kMaxEarlyStreamRequests = 32;

// Null when the member is missing or not a string. The pointer leads into the message, so it must
// not be used after the message is gone or changed.
const std::string* text_member(const Json& message, const char* key) {
  const Json& value = delivery::envelope_member(message, key);
  return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

bool is_stream_request(const std::string& type) {
  return type == "start_stream" || type == "stop_stream" || type == "start_media_stream" ||
         type == "stop_media_stream" || type == "start_warped_stream" || type == "stop_warped_stream";
}

// The part of a dart id before its first colon, when it has one.
std::optional<std::string_view> run_of(std::string_view dart_id) {
  // "a1:7" gives "a1", ":7" gives an empty run and "a17" gives none. The result is a view into
  // dart_id.
  const auto colon = dart_id.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return dart_id.substr(0, colon);
}

bool is_throw(const journal::Event& event) { return event.kind == journal::kind::kThrow; }

std::string transport_id_of(const journal::Event& event) {
  return core::json::text_or(delivery::envelope_member(event.payload, delivery::kTransportIdKey));
}

// A new event joins the events in flight only when all are throws of the same run, game and turn.
bool joins(const journal::Event& event, const std::vector<InFlightEvent>& in_flight) {
  // Needs at least one event in flight; take_new_events asks only then.
  const journal::Event& first = in_flight.front().event;
  const auto run = run_of(event.dart_id);
  if (!run || run != run_of(first.dart_id)) return false;
  if (!is_throw(event)) return false;
  // One event of another kind in flight is enough to keep the new one out, so such an event is
  // answered before anything follows it.
  for (const InFlightEvent& entry : in_flight) {
    if (!is_throw(entry.event)) return false;
  }
  // Compares what the payloads themselves name, not the current context; whether that game and
  // turn still run is checked by held().
  return strictly_equal(delivery::envelope_member(event.payload, delivery::kGameSessionIdKey),
                        delivery::envelope_member(first.payload, delivery::kGameSessionIdKey)) &&
         strictly_equal(delivery::envelope_member(event.payload, delivery::kTurnIdKey),
                        delivery::envelope_member(first.payload, delivery::kTurnIdKey));
}

}  // namespace

void UnansweredEvents::sent(const std::string& transport_id, core::SteadyTime now) {
  // emplace keeps an existing entry, so resends do not restart the wait: sent at 0 s and again at
  // 1.5 s, the event still counts from 0 s. Only done() lets a later send start a new count.
  since_.emplace(transport_id, now);
}

void UnansweredEvents::done(const std::string& transport_id) { since_.erase(transport_id); }

std::optional<core::SteadyTime> UnansweredEvents::since(const std::string& transport_id) const {
  const auto found = since_.find(transport_id);
  if (found == since_.end()) return std::nullopt;
  return found->second;
}

// The callback runs under the mutex, so detach() cannot return while a wake is still going on. For
// the same reason the callback must not call back into the bell, which would deadlock.
void DeliveryBell::ring() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (wake_) wake_();
}

void DeliveryBell::attach(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(mutex_);
  wake_ = std::move(wake);
}

void DeliveryBell::detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  wake_ = nullptr;
}

Json board_auth_message(const std::string& token, const std::string& transport_session) {
  return Json{{"type", "auth"},
              {"token", token},
              {"appVersion", core::kAppVersion},
              {"transportOwner", "board"},
              {"transportOnly", true},
              {"transportCapabilities", Json::array({"board-service-v1", "media-fanout-v1"})},
              {"transportSession", transport_session}};
}

// Three outcomes: the event with its receipt when one in flight was settled, an empty value when
// nothing in flight matched, or an error when the journal failed or could not assign the answer.
// Callers must tell the empty value from an error, since only the error ends the connection.
core::Result<std::optional<AppliedAck>> apply_ack(std::vector<InFlightEvent>& in_flight,
                                                  journal::Connection& journal, const Json& ack,
                                                  const delivery::TransportContext& context) {
  for (auto entry = in_flight.begin(); entry != in_flight.end(); ++entry) {
    const auto receipt = ack_receipt(entry->event, ack);
    if (!receipt) continue;
    std::optional<std::string> reason;
    if (const std::string* text = text_member(ack, "reason")) reason = *text;
    // The journal records the answer before the entry leaves the list, so a failure here does not
    // lose track of the event.
    auto applied = journal::apply_ack(journal, entry->event, *receipt, reason, &context);
    if (!applied.ok()) return applied.error();
    if (!*applied) return core::Error("Cloud-Bestätigung konnte lokal nicht zugeordnet werden");
    // The event is moved out before erase destroys its entry, and the loop is left at once because
    // erase invalidates the iterator.
    AppliedAck done{std::move(entry->event), std::string(*receipt)};
    in_flight.erase(entry);
    return std::optional<AppliedAck>(std::move(done));
  }
  // Not in flight: the game answers a copy it received earlier (before the previous run ended,
  // on an earlier connection, or one held or decided on meanwhile). Its answer is recorded.
  if (const std::string* transport_id = text_member(ack, delivery::kTransportIdKey)) {
    // The lookup is limited to the context's owner and board, and the stored event must pass the
    // same ack_receipt comparison as one in flight.
    auto stored = journal::event_by_transport_id(journal, context.owner, context.board_id, *transport_id);
    if (!stored.ok()) return stored.error();
    if (*stored) {
      if (const auto receipt = ack_receipt(**stored, ack)) {
        std::optional<std::string> reason;
        if (const std::string* text = text_member(ack, "reason")) reason = *text;
        auto recorded = journal::apply_late_ack(journal, **stored, *receipt, reason, context);
        if (!recorded.ok()) return recorded.error();
      }
    }
  }
  // A recorded late answer also ends here, so on_ack changes neither the status text nor the
  // context for it.
  return std::optional<AppliedAck>();
}

// An ok result means that a stop was requested; each other end, from a failed connect to a silent
// cloud, comes back as an error.
CloudStatus run_board_socket(BoardSocketContext& context) {
  auto socket = connect_websocket(context.session.setup.endpoint, "/ws/board");
  if (!socket.ok()) return CloudError(socket.error());
  // The connection's instants start before the authentication goes out.
  BoardConnection connection(context, std::move(*socket));
  if (auto sent = connection.send(board_auth_message(context.check.token, context.transport_session)); !sent.ok()) {
    return sent;
  }
  return connection.run();
}

BoardConnection::BoardConnection(BoardSocketContext& context, CloudWebSocket socket)
    : ctx_(context), socket_(std::move(socket)) {
  connected_at_ = now();
  last_context_request_at_ = connected_at_;
  last_ping_at_ = connected_at_;
  last_received_at_ = connected_at_;
  last_state_push_at_ = connected_at_ + 2s;
  // The callback holds this object's address, which is why the class cannot be copied and why the
  // destructor takes the callback back.
  ctx_.bell.attach([this] { socket_.wake(); });
}

// The body runs before the members are destroyed, so no ring can reach socket_ once its
// destruction begins.
BoardConnection::~BoardConnection() { ctx_.bell.detach(); }

CloudStatus BoardConnection::send(const Json& message) {
  if (auto sent = send_json(socket_, message); !sent.ok()) return CloudError(sent.error());
  return {};
}

CloudStatus BoardConnection::send_context_request() {
  // Noted before the send, so that the one-second interval counts from the attempt, whichever of
  // the three callers made it.
  last_context_request_at_ = now();
  return send(Json{{"type", "board_transport_context"}});
}

// Called on both ways out of run(). Dropping proof_channel_ only gives up the answer: the detached
// thread that fetches the proof works on its own copies and runs on.
void BoardConnection::stop_neighbours() {
  uplink_.reset();
  worker_.reset();
  proof_channel_.reset();
}

// The read comes before the delivery, so an acknowledgement that arrives in this round takes its
// event out before a resend is considered. The acceptance is checked after the read, so the round
// that reads "auth_ok" already delivers.
CloudStatus BoardConnection::run() {
  CloudStatus ended;
  while (true) {
    if (ctx_.session.stop->load()) {
      socket_.close();
      stop_neighbours();
      return {};
    }
    if (ended = timers_and_sends(); !ended.ok()) break;
    if (ended = read_one(); !ended.ok()) break;
    if (cloud_accepted_) {
      if (ended = collect_proof(); !ended.ok()) break;
      if (ended = request_proof(); !ended.ok()) break;
      if (ended = deliver_events(); !ended.ok()) break;
    }
  }
  stop_neighbours();
  return ended;
}

CloudStatus BoardConnection::timers_and_sends() {
  if (!cloud_accepted_ && now() - connected_at_ > kAuthWait) return ending("Cloud-Freigabe fehlt");
  if (auto checked = spawn_session_check(ctx_.check, ctx_.session); !checked.ok()) return checked;
  // Passed on in each round, so the uplink follows the token that the session check currently
  // holds.
  if (uplink_) uplink_->update_token(ctx_.check.token);
  // Counts from the moment the event was taken into flight; resends do not extend it.
  for (const InFlightEvent& entry : in_flight_) {
    if (now() - entry.first_sent_at >= kRenewAfter) {
      return ending("Cloud bestätigt den Wurf nicht · Verbindung wird erneuert");
    }
  }
  if (cloud_accepted_) {
    if (auto done = drain_command_results(); !done.ok()) return done;
    if (auto done = forward_worker_messages(); !done.ok()) return done;
    if (auto done = push_board_state(); !done.ok()) return done;
    if (now() - last_context_request_at_ > kContextRequestEvery) {
      if (auto sent = send_context_request(); !sent.ok()) return sent;
    }
    // Pings draw traffic from a quiet but living cloud: control frames count as received, so with
    // a ping every 10 s the 30 s limit is reached only after several went unanswered.
    if (now() - last_ping_at_ > kPingEvery) {
      if (auto pinged = socket_.ping(); !pinged.ok()) return CloudError(pinged.error());
      last_ping_at_ = now();
    }
  }
  if (now() - last_received_at_ > kSilenceLimit) return ending("Cloud antwortet nicht");
  return {};
}

// Takes at most one message per call, so a flood of messages cannot keep the timers and deliveries
// of run() waiting.
CloudStatus BoardConnection::read_one() {
  auto incoming = socket_.read();
  if (!incoming.ok()) return CloudError(incoming.error());
  switch (incoming->kind) {
    case CloudWebSocket::Kind::Nothing:
      // Leaves last_received_at_ alone; otherwise an idle socket would never reach the silence
      // limit.
      return {};
    case CloudWebSocket::Kind::Closed:
      return ending("Cloud-Verbindung geschlossen");
    case CloudWebSocket::Kind::Control:
    case CloudWebSocket::Kind::Binary:
      last_received_at_ = now();
      return {};
    case CloudWebSocket::Kind::Text:
      break;
  }
  last_received_at_ = now();
  auto message = core::json::parse(incoming->data);
  // Text that is no JSON ends the connection instead of being skipped.
  if (!message.ok()) return CloudError(core::Error(link_reason_text(LinkReason::kUnreadable), message.error()));
  return dispatch(*message);
}

// The order of the checks is the rule: "auth_error" ends the connection at any time, stream
// requests are kept until the acceptance, and everything else but "auth_ok" is dropped before it.
// A missing or non-text type counts as empty and, once accepted, reaches on_other.
CloudStatus BoardConnection::dispatch(const Json& message) {
  const std::string* type_text = text_member(message, "type");
  const std::string type = type_text ? *type_text : std::string();
  if (type == "auth_error") {
    const std::string* reason = text_member(message, "reason");
    return ending(localization::compose("Cloud-Freigabe: {}", reason ? *reason : std::string("abgelehnt")));
  }
  if (!cloud_accepted_ && is_stream_request(type)) {
    if (pending_stream_requests_.size() < kMaxEarlyStreamRequests) pending_stream_requests_.push_back(message);
    return {};
  }
  // Not limited to the first one: a repeated "auth_ok" goes through the whole approval again,
  // including start_media_and_worker.
  if (type == "auth_ok") return on_auth_ok(message);
  if (!cloud_accepted_) return {};
  if (is_signal_message(message)) return on_signal(message);
  if (type == "board_transport_context") return on_context(message);
  if (type == "orv_ack") return on_ack(message);
  if (type == "board_correction_evidence") {
    on_correction_request(message);
    return {};
  }
  return on_other(message);
}

CloudStatus BoardConnection::on_auth_ok(const Json& message) {
  const Json& version = delivery::envelope_member(message, "boardTransportVersion");
  const std::string* grant = text_member(message, "boardTransportGrant");
  // The version must be the integer 1; "1" as text or 1.0 is refused, and so is an empty grant.
  if (!version.is_number_integer() || version != 1 || grant == nullptr || grant->empty()) {
    return ending("Cloud hat diesen Client nicht freigegeben");
  }
  if (auto started = start_media_and_worker(message); !started.ok()) return started;
  if (auto sent = send_context_request(); !sent.ok()) return sent;
  // Moved into a local list and cleared, because a moved-from vector has no promised content; the
  // requests are then answered in the order they came.
  std::vector<Json> early = std::move(pending_stream_requests_);
  pending_stream_requests_.clear();
  for (const Json& request : early) {
    if (auto answered = answer_stream_request(request); !answered.ok()) return answered;
  }
  // Set last, so command results, board state and events start only after the early requests were
  // answered.
  cloud_accepted_ = true;
  return {};
}

CloudStatus BoardConnection::on_ack(const Json& message) {
  delivery::SharedCloudState& shared = *ctx_.session.state;
  // The context is copied under the lock and the journal written without it; the lock is taken
  // again below just to publish the result.
  const delivery::TransportContext context = shared.with([](const delivery::CloudState& s) { return delivery::transport_context(s); });
  auto applied = apply_ack(in_flight_, ctx_.journal, message, context);
  if (!applied.ok()) return CloudError(applied.error());
  // Nothing in flight was settled, which is no error: the message may belong to an event that has
  // already left the list.
  if (!applied->has_value()) return {};
  const AppliedAck& ack = **applied;
  ctx_.unanswered.done(transport_id_of(ack.event));
  const std::string* reason = text_member(message, "reason");
  const std::string* event_word = text_member(delivery::envelope_member(ack.event.payload, delivery::kDataKey), "event");
  const bool rejected = ack.receipt == journal::receipt::kRejected;
  const bool takeout = ack.event.kind == journal::kind::kTakeout;
  const bool finished_takeout = takeout && event_word != nullptr && *event_word == "finished";

  if (rejected && takeout) {
    journal::log_context_hold(ctx_.journal, ack.event, context, journal::reason::kTakeoutRejected);
  }
  std::unique_lock<std::mutex> lock(shared.mutex());
  delivery::CloudState& state = shared.locked();
  state.last_delivery = ack.event.kind + " " + (event_word ? *event_word : std::string()) + ": " + ack.receipt;
  if (reason) state.last_delivery += " (" + *reason + ")";
  if (rejected) state.state_text = "Wurf benötigt Prüfung in der Cloud";
  // Holds for each receipt, a rejection included: after a finished takeout the known turn is not
  // relied on any longer.
  if (finished_takeout) mark_context_stale(state, now());
  // Released before the request goes out, so a slow network write does not block readers of the
  // cloud state. The request does not wait for the one-second timer.
  lock.unlock();
  if (finished_takeout) return send_context_request();
  return {};
}

core::Result<bool> BoardConnection::held(const journal::Event& event, const delivery::CloudState& snapshot) {
  auto hold = journal::hold_on_context_change(ctx_.journal, event, snapshot.game_session_id, snapshot.turn_id);
  // Passes on both an error and a plain "not held"; only a hold that was really set gets an audit
  // row.
  if (!hold.ok() || !*hold) return hold;
  if (auto audited = journal::record_context_hold(ctx_.journal, event, delivery::transport_context(snapshot),
                                                             journal::reason::kHeldContextChanged);
      !audited.ok()) {
    return audited.error();
  }
  return true;
}

CloudStatus BoardConnection::deliver_events() {
  // One snapshot serves both steps, so an event is taken and sent under the same game and turn.
  const delivery::CloudState snapshot = ctx_.session.state->snapshot();
  // These conditions limit new events only. Those already in flight are still resent, held or
  // dropped below.
  if (snapshot.connected && snapshot.authenticated && delivery::context_recent(snapshot, now()) &&
      in_flight_.size() < kMaxInFlight) {
    if (auto taken = take_new_events(snapshot); !taken.ok()) return taken;
  }
  return send_due_events(snapshot);
}

CloudStatus BoardConnection::take_new_events(const delivery::CloudState& snapshot) {
  auto batch = journal::next_pending_batch(ctx_.journal, snapshot.owner, snapshot.board_id);
  if (!batch.ok()) return CloudError(batch.error());
  for (journal::Event& event : *batch) {
    const Json& id = delivery::envelope_member(event.payload, delivery::kTransportIdKey);
    // An event in flight can still be pending in the journal, so the batch may name it again; its
    // transport id keeps it from being listed twice.
    const bool already = std::any_of(in_flight_.begin(), in_flight_.end(), [&](const InFlightEvent& entry) {
      return strictly_equal(delivery::envelope_member(entry.event.payload, delivery::kTransportIdKey), id);
    });
    if (already) continue;
    if (in_flight_.size() >= kMaxInFlight) break;
    // Stops instead of skipping, to keep the order. With throws A and B of one turn and then a
    // takeout in the batch, A and B go out together, and the takeout waits until both have left
    // the list.
    if (!in_flight_.empty() && !joins(event, in_flight_)) break;
    auto hold = held(event, snapshot);
    if (!hold.ok()) return CloudError(hold.error());
    // A held event is out of the delivery, so the ones behind it may go on.
    if (*hold) continue;
    // The events behind a waiting takeout wait with it: the delivery keeps the journal's order.
    auto waits = waits_for_naming(event, snapshot);
    if (!waits.ok()) return CloudError(waits.error());
    if (*waits) break;
    // Asked before the event is moved away on the next line.
    const bool alone = !is_throw(event);
    // Having no last send makes the entry due at once, so send_due_events sends it in this same
    // round.
    in_flight_.push_back(InFlightEvent{std::move(event), now(), std::nullopt});
    if (alone) break;
  }
  return {};
}

core::Result<bool> BoardConnection::waits_for_naming(const journal::Event& takeout,
                                                     const delivery::CloudState& snapshot) {
  if (takeout.kind != journal::kind::kTakeout) return false;
  auto held_darts = journal::held_darts_of_turn(ctx_.journal, takeout);
  if (!held_darts.ok()) return held_darts.error();
  // With darts d1 and d2 held and only d1 named, the takeout waits; with no held darts it goes
  // out. This is asked only before a takeout is taken into flight, not at its resends.
  return std::any_of(held_darts->begin(), held_darts->end(),
                     [&](const std::string& id) { return !snapshot.review_named.contains(id); });
}

core::Result<bool> BoardConnection::undeliverable(const journal::Event& event, const delivery::CloudState& snapshot) {
  if (event.kind != journal::kind::kThrow && event.kind != journal::kind::kCorrection) return false;
  const std::optional<core::SteadyTime> since = ctx_.unanswered.since(transport_id_of(event));
  // Without a noted send there is nothing to judge yet, so an event gets at least one send here
  // first, however old the journal's first send is.
  if (!since) return false;
  // Either clock is enough. If the noted send is 2 s old but the journal's first one 70 s, the
  // event goes to the review; the journal is asked only while the noted wait is below 60 s.
  if (now() - *since < kUndeliveredAfter) {
    // The wait counts from the copy's first send as the journal has it, over restarts too.
    auto timing = journal::delivery_timing(ctx_.journal, event);
    if (!timing.ok()) return timing.error();
    if (!*timing || !(*timing)->since_first_send_ms) return false;
    if (std::chrono::milliseconds(*(*timing)->since_first_send_ms) < kUndeliveredAfter) return false;
  }
  const delivery::TransportContext current = delivery::transport_context(snapshot);
  auto hold = journal::hold_unanswered(ctx_.journal, event, current);
  // When the journal does not set the hold, the event stays in flight and is sent again.
  if (!hold.ok() || !*hold) return hold;
  journal::log_context_hold(ctx_.journal, event, current, journal::reason::kHeldContextChanged);
  return true;
}

CloudStatus BoardConnection::send_due_events(const delivery::CloudState& snapshot) {
  // The index advances only past entries that stay; after an erase the next entry has moved to the
  // same index.
  for (std::size_t i = 0; i < in_flight_.size();) {
    InFlightEvent& entry = in_flight_[i];
    if (entry.last_sent_at && now() - *entry.last_sent_at < kResendAfter) {
      ++i;
      continue;
    }
    // Checked again before each send, because the game or turn may have moved on since the event
    // was taken.
    auto hold = held(entry.event, snapshot);
    if (!hold.ok()) return CloudError(hold.error());
    // An event that was just held is not put to the second check, which would try to hold it
    // again.
    auto unanswered = *hold ? core::Result<bool>(false) : undeliverable(entry.event, snapshot);
    if (!unanswered.ok()) return CloudError(unanswered.error());
    if (*hold || *unanswered) {
      // Must come before the erase, after which entry no longer refers to this event.
      ctx_.unanswered.done(transport_id_of(entry.event));
      in_flight_.erase(in_flight_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    // The journal notes the send before the bytes go out, so a connection that breaks in between
    // leaves a noted send, not an unknown one. A false result means the event is not to be sent
    // any more, and it leaves the list.
    auto pending = journal::mark_sent(ctx_.journal, entry.event);
    if (!pending.ok()) return CloudError(pending.error());
    if (!*pending) {
      ctx_.unanswered.done(transport_id_of(entry.event));
      in_flight_.erase(in_flight_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    // Taken before the write, so a slow write does not stretch the resend interval or shorten the
    // measured wait.
    const core::SteadyTime sending_at = now();
    if (auto sent = send(entry.event.payload); !sent.ok()) return sent;
    // Reached only when the write succeeded, so a failed one starts no count of unanswered time.
    ctx_.unanswered.sent(transport_id_of(entry.event), sending_at);
    entry.last_sent_at = sending_at;
    ++i;
  }
  return {};
}

}  // namespace orv::cloud
