// The board socket "/ws/board" of the cloud double: the web game's side of the board protocol.
//
// "auth" is checked against the live sessions (an unknown token gets "auth_error") and then
// answered as the auth policy says. "board_transport_context" requests get the game's context.
// A message without "type" that carries a "transportId" is an event: its envelope is checked
// (compact JSON with sorted keys, exactly the envelope's members, version "1.0", a 64-digit
// lowercase transportId; a throw's data with consistent segment, bed, number, multiplier and
// points, and optionally the recognition's timing; a takeout's engineId, event and status; for announced identities the transportId
// recomputed from owner, board, dart id, revision and kind), counted per transportId, and
// acknowledged with "orv_ack" as the ack policy says. A bad envelope is rejected with the first
// problem as reason. An event the game stalls on is answered at its next copy once the stall
// ended, or at once, late, by answer_stall(). Everything else is only recorded.
#include "cloud_double.h"

#include "server.h"

#include "core/ids.h"

#include <algorithm>
#include <set>

namespace orv::cloud_double {

using core::json::Json;
using core::json::member;

namespace {

// Equal sizes plus every key present means there is neither a missing nor an extra member.
// Anything that is no object fails.
bool has_exactly(const Json& object, const std::set<std::string>& keys) {
  if (!object.is_object() || object.size() != keys.size()) return false;
  return std::all_of(keys.begin(), keys.end(), [&](const std::string& key) { return object.contains(key); });
}

// Uppercase digits fail, as transport ids are compared as text with lowercase hashes.
bool lower_hex_64(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// What a segment text means for the game: bed, number and multiplier; nothing when the game does
// not know it.
struct Segment {
  std::string bed;
  std::int64_t number;
  // number times multiplier is what a throw's points must be, so a miss with 0 and 0 is worth 0.
  std::int64_t multiplier;
};
std::optional<Segment> segment_of(const std::string& text) {
  // The bull has to be handled before the general rule, whose range of 1 to 20 would refuse 25.
  // Its single ring shares the bed name "Single" with the number fields.
  if (text == "25") return Segment{"Single", 25, 1};
  if (text == "D25") return Segment{"Bullseye", 25, 2};
  if (text == "Miss") return Segment{"Outside", 0, 0};
  // At least two characters guarantee that something follows the bed letter, which front() on the
  // digits below relies on.
  if (text.size() < 2) return std::nullopt;
  const std::map<char, std::pair<std::string, std::int64_t>> beds{
      {'S', {"Single", 1}}, {'D', {"Double", 2}}, {'T', {"Triple", 3}}};
  const auto bed = beds.find(text.front());
  if (bed == beds.end()) return std::nullopt;
  std::string digits = text.substr(1);
  // One plus sign after the letter is accepted: "S+5" is read like "S5", as Single, 5, 1. "S+"
  // alone leaves no digits and is unknown.
  if (digits.front() == '+') digits.erase(0, 1);
  // The limit of three digits keeps std::stoll far from overflow, and the digit test keeps it from
  // throwing. "T020" still passes as 20, while "T100" is stopped by the range check.
  if (digits.empty() || digits.size() > 3 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const std::int64_t number = std::stoll(digits);
  if (number < 1 || number > 20) return std::nullopt;
  return Segment{bed->second.first, number, bed->second.second};
}

// Problems are appended in the order of the checks. That order matters, because ack_text sends the
// first one as the reason of a refusal.
void check_throw(const Json& given, std::vector<std::string>& problems) {
  static const std::set<std::string> kKeys{"engineId", "dartNumber", "segment", "number", "multiplier",
                                           "points", "bed", "coords", "board_xy_mm", "contact_position_valid",
                                           "bouncer", "bounceout", "falseTakeout", "estimated", "fast",
                                           "placeholder"};
  // The service's throws carry the recognition's timing too (an object, or null without one).
  Json data = given;
  if (data.is_object() && data.contains("recognition_timing")) {
    if (!data["recognition_timing"].is_object() && !data["recognition_timing"].is_null()) {
      problems.push_back("recognition_timing");
    }
    // The optional member is taken out of the copy, so the exact comparison below works the same
    // with and without it.
    data.erase("recognition_timing");
  }
  if (!has_exactly(data, kKeys)) {
    problems.push_back("throw data members");
    // The lookups below rely on every member being there, so a wrong set of members ends the
    // check.
    return;
  }
  if (!data["engineId"].is_string()) problems.push_back("engineId");
  const auto segment = data["segment"].is_string() ? segment_of(data["segment"].get<std::string>()) : std::nullopt;
  if (!segment) {
    problems.push_back("segment");
  } else {
    // These comparisons need a known segment. An unknown one is reported only as "segment",
    // without follow-up problems for values that cannot be derived.
    if (data["bed"] != segment->bed) problems.push_back("bed");
    // The type is tested as well because a JSON 20.0 compares equal to 20; only a number written
    // as an integer is accepted.
    if (!data["number"].is_number_integer() || data["number"] != segment->number) problems.push_back("number");
    if (!data["multiplier"].is_number_integer() || data["multiplier"] != segment->multiplier) {
      problems.push_back("multiplier");
    }
    // "T20" must carry 20 * 3 = 60 points, "D25" 25 * 2 = 50.
    if (!data["points"].is_number_integer() || data["points"] != segment->number * segment->multiplier) {
      problems.push_back("points");
    }
  }
  for (const char* flag : {"contact_position_valid", "bouncer", "bounceout", "falseTakeout", "estimated"}) {
    if (!data[flag].is_boolean()) problems.push_back(flag);
  }
  // Unlike the flags above, these two must be exactly false, not just some boolean.
  if (data["fast"] != false || data["placeholder"] != false) problems.push_back("fast/placeholder");
  const Json& coords = data["coords"];
  if (!coords.is_null() && !(has_exactly(coords, {"x", "y"}) && coords["x"].is_number() && coords["y"].is_number())) {
    problems.push_back("coords");
  }
  // A throw without a valid contact may not claim a position in either form, so both position
  // members have to be null.
  if (data["contact_position_valid"] == false && (!data["board_xy_mm"].is_null() || !coords.is_null())) {
    problems.push_back("position of an invalid contact");
  }
}

void check_takeout(const Json& data, std::vector<std::string>& problems) {
  const Json& event = member(data, "event");
  const Json& id = member(data, "takeoutId");
  // Both values must be known to be strings before the engineId is put together from them, hence
  // the early return.
  if (!id.is_string() || (event != "started" && event != "finished")) {
    problems.push_back("takeout data");
    return;
  }
  // For takeoutId "t1" the event "started" needs engineId "t1:started" and status "Takeout", and
  // "finished" needs "t1:finished" and "Throw".
  if (member(data, "engineId") != id.get<std::string>() + ":" + event.get<std::string>()) problems.push_back("engineId");
  if (member(data, "status") != (event == "started" ? "Takeout" : "Throw")) problems.push_back("status");
}

std::string status_of(AckMode mode) {
  switch (mode) {
    case AckMode::Applied:
    // A late answer has the same status as a normal one; ack_text tells them apart by adding the
    // reason "late".
    case AckMode::Late: return "applied";
    case AckMode::Rejected: return "rejected";
    case AckMode::Duplicate: return "duplicate";
    case AckMode::BoardOnly: return "board_only";
    case AckMode::UnknownStatus: return "queued";
    case AckMode::Never:
    case AckMode::Lost:
    // These modes send no answer, and board_event returns before asking for their status. An empty
    // ack_status therefore stands for an event that was never answered.
    case AckMode::Stalled: break;
  }
  return {};
}

// The game's "orv_ack" of `event` as `mode` answers it; a refusal with `reason` when one is given.
std::string ack_text(const BoardEvent& event, AckMode mode, const std::string& reason = {}) {
  const Json& envelope = event.envelope;
  const Json& id = member(envelope, "transportId");
  Json ack{{"type", "orv_ack"},
           {"transportId", id.is_string() ? id : Json("")},
           {"kind", member(envelope, "kind")},
           {"status", status_of(mode)}};
  if (const Json& engine = member(member(envelope, "data"), "engineId"); !engine.is_null()) ack["engineId"] = engine;
  // The later assignment wins: a refusal names the event's first problem unless the caller gives
  // its own reason. A refusal chosen by the ack policy for a flawless event carries no reason at
  // all.
  if (mode == AckMode::Late) ack["reason"] = "late";
  if (mode == AckMode::Rejected && !event.problems.empty()) ack["reason"] = event.problems.front();
  if (mode == AckMode::Rejected && !reason.empty()) ack["reason"] = reason;
  return core::json::write_compact(ack);
}

}  // namespace

namespace {
// Strings come without quotes, other values as JSON text, so a number reads 20 and a missing
// member reads null.
std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }
}  // namespace

// An applied throw of 60 as second dart reads "game: dart 2 T20 = 60 · applied". Each problem is
// appended at the end of the same line.
std::string describe_board_event(const BoardEvent& event) {
  const Json& data = member(event.envelope, "data");
  const std::string kind = text_of(member(event.envelope, "kind"));
  std::string line = "game: ";
  if (kind == "orv.throw" || kind == "orv.throw.correction") {
    line += (kind == "orv.throw" ? "dart " : "correction of dart ") + text_of(member(data, "dartNumber")) + " " +
            text_of(member(data, "segment")) + " = " + text_of(member(data, "points"));
  } else if (kind == "orv.takeout") {
    line += "takeout " + text_of(member(data, "event"));
  } else {
    line += kind;
  }
  line += " · " + (event.ack_status.empty() ? std::string("not acknowledged") : event.ack_status);
  if (event.late_answer) line += " late";
  for (const std::string& problem : event.problems) line += " · problem: " + problem;
  return line;
}

std::string CloudDouble::expected_transport_id(const std::string& owner, const std::string& board,
                                               const std::string& dart_id, std::uint64_t revision,
                                               const std::string& kind) {
  // The hash is taken over the compact JSON array, with the revision as a number and the rest as
  // strings. Order, types and spacing all enter the result, so a sender has to build the same
  // bytes.
  return core::sha256_hex(Json::array({owner, board, dart_id, revision, kind}).dump());
}

void CloudDouble::set_board_auth(BoardAuthPolicy policy) {
  std::lock_guard<std::mutex> lock(mutex_);
  board_auth_ = std::move(policy);
}

void CloudDouble::set_game_context(GameContext context, bool answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  game_context_ = std::move(context);
  // With false, context requests of the board stay unanswered; push_game_context still sends the
  // context.
  answer_context_ = answer;
}

GameContext CloudDouble::game_context() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return game_context_;
}

void CloudDouble::push_game_context() {
  std::vector<int> peers;
  std::string message;
  {
    // Connections and message are taken under one lock, so every board gets the same state of the
    // context. Sending waits until the lock is released.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [connection, peer] : board_peers_) {
      if (peer.authenticated) peers.push_back(connection);
    }
    message = context_message();
  }
  for (int connection : peers) server_->send_to(connection, message);
}

void CloudDouble::set_advance_turn_on_takeout(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  advance_turn_ = on;
}

void CloudDouble::set_ack_mode(AckMode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  ack_mode_ = mode;
}

void CloudDouble::script_acks(std::vector<AckMode> modes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Scripted modes are appended to those still waiting. Each new event without problems uses up
  // one, and ack_mode_ applies again once they are gone.
  scripted_acks_.insert(scripted_acks_.end(), modes.begin(), modes.end());
}

void CloudDouble::end_stall() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [id, mode] : event_modes_) {
    // This only marks the events stalled at this moment and sends nothing. Their mode stays
    // Stalled until board_event sees the next copy, and events that stall later are not covered by
    // the mark.
    if (mode == AckMode::Stalled) stall_ended_.insert(id);
  }
}

void CloudDouble::took_before(const std::string& owner, const std::string& board, Json envelope) {
  std::lock_guard<std::mutex> lock(mutex_);
  BoardEvent event;
  // The text has to be written before the envelope is moved away on the next line. board_event
  // compares later copies with it byte for byte.
  event.raw = core::json::write_compact(envelope);
  event.envelope = std::move(envelope);
  event.owner = owner;
  event.board = board;
  event.copies = 0;  // none reached this double
  // With the mode set in advance, the first copy the board sends finds the event known and is
  // answered "duplicate" without using a scripted ack.
  event_modes_[core::json::string_or(event.envelope, "transportId")] = AckMode::Duplicate;
  board_events_.push_back(std::move(event));
}

void CloudDouble::expect_event(const std::string& dart_id, std::uint64_t revision) {
  std::lock_guard<std::mutex> lock(mutex_);
  // As soon as one identity is announced, a new event that matches none of them is rejected, so a
  // test has to announce all the events it expects.
  expected_events_.emplace_back(dart_id, revision);
}

std::vector<BoardEvent> CloudDouble::board_events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return board_events_;
}

bool CloudDouble::wait_for_board_events(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The count is of distinct events, including those from took_before. Further copies of an event
  // do not raise it.
  return changed_.wait_for(lock, timeout, [&] { return board_events_.size() >= count; });
}

AckMode CloudDouble::next_ack_mode() {
  if (scripted_acks_.empty()) return ack_mode_;
  const AckMode mode = scripted_acks_.front();
  scripted_acks_.pop_front();
  return mode;
}

namespace {

std::vector<Json> messages_of(const std::vector<SocketMessage>& messages, const std::string& type) {
  std::vector<Json> out;
  for (const SocketMessage& message : messages) {
    // Recorded messages are parsed again here; binary ones, those of other sockets and those that
    // are no JSON are skipped.
    if (message.path != "/ws/board" || !message.text) continue;
    auto parsed = core::json::parse(message.data);
    if (parsed.ok() && member(*parsed, "type") == type) out.push_back(std::move(*parsed));
  }
  return out;
}

}  // namespace

std::vector<Json> CloudDouble::board_messages(const std::string& type) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_of(socket_messages_, type);
}

bool CloudDouble::wait_for_board_messages(const std::string& type, std::size_t count,
                                          std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    // board_message raises these counts before it looks at authentication, so messages from a
    // board that was not let in count as well.
    const auto counted = board_message_counts_.find(type);
    return counted != board_message_counts_.end() && counted->second >= count;
  });
}

void CloudDouble::on_board_event(std::function<void(const BoardEvent&)> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_board_event_ = std::move(callback);
}

std::string CloudDouble::context_message() const {
  Json message{{"type", "board_transport_context"}};
  // A null field is left out of the message, not sent as null.
  if (!game_context_.game_session_id.is_null()) message["gameSessionId"] = game_context_.game_session_id;
  if (!game_context_.turn_id.is_null()) message["turnId"] = game_context_.turn_id;
  if (!game_context_.board_may_throw.is_null()) message["boardMayThrow"] = game_context_.board_may_throw;
  return core::json::write_compact(message);
}

void CloudDouble::board_message(const SocketMessage& message, std::vector<Outgoing>& out,
                                std::optional<BoardEvent>& answered) {
  auto parsed = core::json::parse(message.data);
  if (!parsed.ok() || !parsed->is_object()) return;
  const Json& type = member(*parsed, "type");
  if (type.is_string()) ++board_message_counts_[type.get<std::string>()];
  // "auth" has to come before the peer lookup, because board_auth is what creates the peer entry.
  // Every other message from a connection that is not authenticated is dropped without an answer.
  if (type == "auth") {
    board_auth(message.connection, *parsed, out);
    return;
  }
  const auto peer = board_peers_.find(message.connection);
  if (peer == board_peers_.end() || !peer->second.authenticated) return;
  if (type == "board_transport_context") {
    if (answer_context_) out.push_back({message.connection, context_message()});
  } else if (type.is_null() && parsed->contains("transportId")) {
    board_event(message, *parsed, out, answered);
  } else {
    // All remaining messages of an authenticated board are handed on to the viewers.
    relay_to_viewers(*parsed, out);
  }
}

void CloudDouble::board_auth(int connection, const Json& message, std::vector<Outgoing>& out) {
  // The token is checked before the policy, so an unknown one gets "auth_error" even when the
  // policy is Silence.
  const auto session = sessions_.find(core::json::string_or(message, "token"));
  if (session == sessions_.end()) {
    out.push_back({connection, core::json::write_compact(Json{{"type", "auth_error"}, {"reason", "Sitzung ungültig"}})});
    return;
  }
  Json answer;
  switch (board_auth_.auth) {
    // No peer entry is made for a silent or refused sign-in, so it does not let the connection
    // send events.
    case BoardAuth::Silence:
      return;
    case BoardAuth::Error:
      answer = Json{{"type", "auth_error"}};
      if (board_auth_.error_reason) answer["reason"] = *board_auth_.error_reason;
      out.push_back({connection, core::json::write_compact(answer)});
      return;
    case BoardAuth::Ok:
    case BoardAuth::WrongVersion:
    case BoardAuth::EmptyGrant:
      break;
  }
  const std::string grant = "grant-" + core::random_hex(8);
  granted_.insert(grant);
  answer = Json{{"type", "auth_ok"},
                {"boardTransportVersion", 1},
                {"boardTransportGrant", grant},
                {"webRTCRelayOnly", board_auth_.relay_only}};
  // The value stays 1 but becomes a floating-point number, which a board can only notice if it
  // checks the type.
  if (board_auth_.auth == BoardAuth::WrongVersion) answer["boardTransportVersion"] = 1.0;
  if (board_auth_.auth == BoardAuth::EmptyGrant) answer["boardTransportGrant"] = "";
  if (!board_auth_.webrtc_version.is_null()) answer["webRTCVersion"] = board_auth_.webrtc_version;
  const Json& id = accounts_.at(session->second.username).account.id;
  BoardPeer& peer = board_peers_[connection];
  // After a deliberately wrong "auth_ok" the peer stays unauthenticated, so events that the board
  // sends anyway are ignored.
  peer.authenticated = board_auth_.auth == BoardAuth::Ok;
  // A numeric account id 7 becomes the text "7". This text is the owner that goes into the
  // expected transportId, so a board has to hash the string as well.
  peer.owner = id.is_string() ? id.get<std::string>() : id.dump();
  peer.board = session->second.hardware_id;
  out.push_back({connection, core::json::write_compact(answer)});
}

std::vector<std::string> CloudDouble::check_envelope(const std::string& raw, const Json& envelope) const {
  std::vector<std::string> problems;
  // The parsed envelope is written again and compared with the received text. An extra space or a
  // different order of keys shows up here, even though the content is the same.
  if (core::json::write_compact(envelope) != raw) problems.push_back("not compact JSON with sorted keys");
  if (!has_exactly(envelope, {"data", "gameSessionId", "kind", "transportId", "ts", "turnId", "v"})) {
    problems.push_back("envelope members");
    // The lookups below expect each member to exist, so the check stops here when the set is
    // wrong.
    return problems;
  }
  if (envelope["v"] != "1.0") problems.push_back("v");
  if (!envelope["ts"].is_number_unsigned()) problems.push_back("ts");
  if (!lower_hex_64(envelope["transportId"])) problems.push_back("transportId");
  const Json& kind = envelope["kind"];
  if (kind == "orv.throw" || kind == "orv.throw.correction") {
    check_throw(envelope["data"], problems);
  } else if (kind == "orv.takeout") {
    check_takeout(envelope["data"], problems);
  } else if (!kind.is_string() || kind.get<std::string>().rfind("orv.", 0) != 0) {
    // Other kinds that start with "orv." are accepted, and their data is not checked.
    problems.push_back("kind");
  }
  return problems;
}

void CloudDouble::board_event(const SocketMessage& message, const Json& envelope, std::vector<Outgoing>& out,
                              std::optional<BoardEvent>& answered) {
  // The transportId decides between a new event and a further copy. Only a new one is checked in
  // full and given a mode, which is kept in event_modes_ for its later copies.
  const std::string id = member(envelope, "transportId").is_string() ? envelope["transportId"].get<std::string>() : "";
  auto known = std::find_if(board_events_.begin(), board_events_.end(), [&](const BoardEvent& e) {
    return member(e.envelope, "transportId") == id;
  });
  const BoardPeer& peer = board_peers_.at(message.connection);
  if (known == board_events_.end()) {
    BoardEvent event;
    event.connection = message.connection;
    event.raw = message.data;
    event.envelope = envelope;
    event.owner = peer.owner;
    event.board = peer.board;
    event.problems = check_envelope(message.data, envelope);
    const std::string kind = member(envelope, "kind").is_string() ? envelope["kind"].get<std::string>() : "";
    for (const auto& [dart_id, revision] : expected_events_) {
      // The kind is part of the hash, so one announced pair matches a throw and its correction
      // under different ids. A match stores the dart id and revision, which the hash alone would
      // not reveal.
      if (expected_transport_id(peer.owner, peer.board, dart_id, revision, kind) == id) {
        event.dart_id = dart_id;
        event.revision = revision;
      }
    }
    if (!expected_events_.empty() && !event.dart_id) event.problems.push_back("transportId of no announced identity");
    // An event with problems is rejected without using up a scripted ack, so the script stays in
    // step with the good events.
    event_modes_[id] = event.problems.empty() ? next_ack_mode() : AckMode::Rejected;
    board_events_.push_back(std::move(event));
    known = std::prev(board_events_.end());
  } else {
    ++known->copies;
    // Resent copies must be identical byte for byte. The problem added here turns into a refusal
    // where a mode is chosen anew below.
    if (known->raw != message.data) known->problems.push_back("changed between copies");
    // What was lost on its connection reaches the game when a later connection sends it.
    if (event_modes_[id] == AckMode::Lost && known->connection != message.connection) {
      // A copy on the same connection stays unanswered. On another one the event gets a fresh
      // mode, which may come from the script and can be Lost again.
      known->connection = message.connection;
      event_modes_[id] = known->problems.empty() ? next_ack_mode() : AckMode::Rejected;
    }
    // What the game stalled on is taken with the first copy after the stall ended.
    if (event_modes_[id] == AckMode::Stalled && stall_ended_.erase(id) > 0) {
      // erase both tests and uses up the mark, so one end_stall releases the event once. If the
      // new mode is Stalled again, it needs another end_stall.
      known->connection = message.connection;
      event_modes_[id] = known->problems.empty() ? next_ack_mode() : AckMode::Rejected;
    }
  }

  const AckMode mode = event_modes_[id];
  if (mode == AckMode::Never || mode == AckMode::Lost || mode == AckMode::Stalled ||
      (mode == AckMode::Late && known->copies < 2)) {
    // An event without an answer is reported to the caller with its first copy only. In Late mode
    // the first copy gets nothing and the second gets "applied".
    if (known->copies == 1) answered = *known;
    return;
  }
  // Every further copy is acknowledged again, but only the first answer is reported and can move
  // the turn on. Without this test a resent takeout would advance the turn twice.
  const bool first_answer = known->ack_status.empty();
  known->ack_status = status_of(mode);
  out.push_back({message.connection, ack_text(*known, mode)});
  if (first_answer) answered = *known;

  // The game applies a finished takeout that it accepts, late or not: its turn moves on.
  if (first_answer && (mode == AckMode::Applied || mode == AckMode::Late)) end_turn_by(envelope, game_context_.turn_id);
}

void CloudDouble::end_turn_by(const Json& envelope, const Json& turn) {
  // The turn given must still be the current one. board_event passes the current turn itself,
  // while answer_stall passes the turn in the envelope, so a takeout answered after the game has
  // moved on changes nothing.
  if (!advance_turn_ || member(envelope, "kind") != "orv.takeout" || member(member(envelope, "data"), "event") != "finished" ||
      turn != game_context_.turn_id) {
    return;
  }
  Json& current = game_context_.turn_id;
  // Only a turn id made of four elements with an integer in third place is advanced: ["g", 1, 4,
  // 0] becomes ["g", 1, 5, 0]. Any other form is left alone.
  if (current.is_array() && current.size() == 4 && current[2].is_number_integer()) {
    current[2] = current[2].get<std::int64_t>() + 1;
  }
}

std::size_t CloudDouble::answer_stall(bool refuse) {
  const AckMode answer = refuse ? AckMode::Rejected : AckMode::Applied;
  // Replies, answered events and the callback are gathered under the lock and used after it. The
  // mutex is not recursive, so a callback that asks the double for its events would otherwise
  // block forever.
  std::vector<Outgoing> out;
  std::vector<BoardEvent> answered;
  std::function<void(const BoardEvent&)> callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (BoardEvent& event : board_events_) {
      const Json& id = member(event.envelope, "transportId");
      const auto mode = id.is_string() ? event_modes_.find(id.get<std::string>()) : event_modes_.end();
      if (mode == event_modes_.end() || mode->second != AckMode::Stalled) continue;
      // The newest connection of the event's board; none while the board is not connected.
      int connection = 0;
      for (const auto& [number, peer] : board_peers_) {
        if (peer.authenticated && peer.owner == event.owner && peer.board == event.board) connection = number;
      }
      // The event stays stalled and is not counted in the result, so a later call or a copy after
      // end_stall can still answer it.
      if (connection == 0) continue;
      // The new mode is kept, so copies that arrive afterwards are acknowledged with the same
      // status. A mark left by end_stall is dropped because the stall is settled.
      mode->second = answer;
      stall_ended_.erase(mode->first);
      event.connection = connection;
      event.ack_status = status_of(answer);
      event.late_answer = true;
      out.push_back({connection, ack_text(event, answer, refuse ? kLateRefusalReason : "")});
      // A refused takeout was not applied by the game, so it leaves the turn as it is.
      if (!refuse) end_turn_by(event.envelope, member(event.envelope, "turnId"));
      // The copy is taken after status and late_answer are set, so the callback sees the event as
      // it was answered.
      answered.push_back(event);
    }
    if (!answered.empty()) callback = on_board_event_;
    changed_.notify_all();
  }
  // All acknowledgements are handed to the server before the first callback runs.
  for (Outgoing& reply : out) server_->send_to(reply.connection, std::move(reply.data));
  if (callback) {
    for (const BoardEvent& event : answered) callback(event);
  }
  return answered.size();
}

}  // namespace orv::cloud_double
