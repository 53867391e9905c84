/*
 * Writes events and deferred rounds as the compact text the journal stores, reads that text back
 * strictly, and decides when two events count as the same. Both readers take one path: read_fields
 * parses the text and yields the values in field order, then the reader checks and moves each
 * value into the record by index. The first problem ends the read with an error, so a half-filled
 * record is not returned. The writers add members in the same order as the readers' name lists.
 * Nothing here keeps state between calls.
 */
#include "journal/records.h"

#include <fmt/format.h>

#include <array>
#include <initializer_list>
#include <optional>

namespace orv::journal {
namespace {

using core::Error;
using core::json::OrderedJson;

// How a JSON value is named in a reader's error.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", json_text(value));
    case Json::value_t::string: return fmt::format("string {}", json_text(value));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

Error invalid_type(const Json& value, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

// The fields of a record as read from an object or an array, in field order.
template <std::size_t N>
Result<std::array<Json, N>> read_fields(std::string_view text, const char* record,
                                        const std::array<const char*, N>& names) {
  auto parsed = core::json::parse(text);
  if (!parsed.ok()) return parsed.error();
  if (auto duplicate = core::json::find_duplicate_key(text)) {
    // A repeat at the top level of an object is reported as a field, as in
    // {"owner":"a","owner":"b"}; a repeat deeper down, say inside the payload, names the record
    // instead. The scan reads the text because a parsed object holds each key only once.
    if (duplicate->depth == 1 && parsed->is_object()) {
      return Error(fmt::format("duplicate field `{}`", duplicate->key));
    }
    return Error(fmt::format("duplicate key `{}` inside {}", duplicate->key, record));
  }
  std::array<Json, N> fields;
  if (parsed->is_array()) {
    // The array form has no names to match, so its length must be exact: 7 for an event, 9 for a
    // round.
    if (parsed->size() != N) {
      return Error(fmt::format("invalid length {}, expected {} with {} elements", parsed->size(),
                               record, N));
    }
    for (std::size_t i = 0; i < N; ++i) fields[i] = std::move((*parsed)[i]);
    return fields;
  }
  if (!parsed->is_object()) return invalid_type(*parsed, record);
  // Looking up by name makes member order irrelevant and leaves extra members unread. A member set
  // to null counts as present; whether null is allowed is settled by the reader that takes the
  // value.
  for (std::size_t i = 0; i < N; ++i) {
    auto it = parsed->find(names[i]);
    if (it == parsed->end()) return Error(fmt::format("missing field `{}`", names[i]));
    fields[i] = std::move(*it);
  }
  return fields;
}

// Field index and where its text goes.
using TextFields = std::initializer_list<std::pair<std::size_t, std::string*>>;

// An empty result means success. On a type error `out` keeps its old value; on success the string
// is moved out, so `field` must not be read again.
std::optional<Error> take_text(Json& field, std::string& out) {
  if (!field.is_string()) return invalid_type(field, "a string");
  out = std::move(field.get_ref<std::string&>());
  return std::nullopt;
}

std::optional<Error> take_revision(const Json& field, std::uint64_t& out) {
  // The unsigned test must come first, because is_number_integer is also true for unsigned values:
  // with the order swapped, revision 7 would be refused as negative. Values above kMaxRevision
  // pass here and are caught by valid_identity.
  if (field.is_number_unsigned()) {
    out = field.get<std::uint64_t>();
    return std::nullopt;
  }
  if (field.is_number_integer()) {  // a negative integer
    return Error(fmt::format("invalid value: {}, expected u64", describe(field)));
  }
  return invalid_type(field, "u64");
}

}  // namespace

namespace receipt {
bool is_final_ack(std::string_view receipt) {
  return receipt == kApplied || receipt == kRejected || receipt == kDuplicate ||
         receipt == kBoardOnly;
}
bool is_accepted(std::string_view receipt) {
  return receipt == kApplied || receipt == kDuplicate || receipt == kBoardOnly;
}
}  // namespace receipt

// These six fields are also the primary key of the events table, so two events equal here cannot
// both have a row.
bool same_identity(const Event& a, const Event& b) {
  return a.owner == b.owner && a.board == b.board && a.session == b.session &&
         a.dart_id == b.dart_id && a.revision == b.revision && a.kind == b.kind;
}

bool same_content(const Event& a, const Event& b) {
  return same_identity(a, b) && core::json::strictly_equal(a.payload, b.payload);
}

// Revision 0 is valid, and the payload is not looked at.
bool valid_identity(const Event& event) {
  return !event.owner.empty() && !event.board.empty() && !event.session.empty() &&
         !event.dart_id.empty() && !event.kind.empty() && event.revision <= kMaxRevision;
}

std::string json_text(const Json& value) { return core::json::write_compact(value); }

// The order of these assignments is the stored format: OrderedJson keeps insertion order, so
// moving a line would make new text differ from bodies already stored.
std::string write_event_body(const Event& event) {
  OrderedJson body = OrderedJson::object();
  body["owner"] = event.owner;
  body["board"] = event.board;
  body["session"] = event.session;
  body["dart_id"] = event.dart_id;
  body["revision"] = event.revision;
  body["kind"] = event.kind;
  body["payload"] = OrderedJson(event.payload);
  return core::json::write_compact(body);
}

std::string write_round_body(const DeferredRound& round) {
  OrderedJson body = OrderedJson::object();
  body["key"] = round.key;
  body["owner"] = round.owner;
  body["board"] = round.board;
  body["game"] = OrderedJson(round.game);
  body["run"] = round.run;
  body["round"] = OrderedJson(round.round);
  body["state"] = OrderedJson(round.state);
  body["closed"] = round.closed;
  body["finish_id"] = round.finish_id;
  return core::json::write_compact(body);
}

// Json sorts its keys, so this text differs from write_event_body's and cannot be compared with a
// stored body.
Json event_json(const Event& event) {
  return Json{{"owner", event.owner},     {"board", event.board},       {"session", event.session},
              {"dart_id", event.dart_id}, {"revision", event.revision}, {"kind", event.kind},
              {"payload", event.payload}};
}

Result<Event> read_event(std::string_view text) {
  static constexpr std::array<const char*, 7> kNames = {"owner",    "board", "session", "dart_id",
                                                        "revision", "kind",  "payload"};
  auto fields = read_fields(text, "struct Event", kNames);
  if (!fields.ok()) return fields.error();
  auto& f = *fields;
  Event event;
  // The numbers are positions in kNames and must change with it; 4 and 6 are left out because the
  // revision and payload are not text. Empty strings are accepted.
  for (auto [i, out] : TextFields{{0, &event.owner},
                                  {1, &event.board},
                                  {2, &event.session},
                                  {3, &event.dart_id},
                                  {5, &event.kind}}) {
    if (auto error = take_text(f[i], *out)) return *error;
  }
  if (auto error = take_revision(f[4], event.revision)) return *error;
  event.payload = std::move(f[6]);
  return event;
}

Result<DeferredRound> read_round(std::string_view text) {
  static constexpr std::array<const char*, 9> kNames = {
      "key", "owner", "board", "game", "run", "round", "state", "closed", "finish_id"};
  auto fields = read_fields(text, "struct DeferredRound", kNames);
  if (!fields.ok()) return fields.error();
  auto& f = *fields;
  DeferredRound round;
  for (auto [i, out] : TextFields{{0, &round.key},
                                  {1, &round.owner},
                                  {2, &round.board},
                                  {4, &round.run},
                                  {8, &round.finish_id}}) {
    if (auto error = take_text(f[i], *out)) return *error;
  }
  // Only JSON true or false will do; 0 or 1 is a type error.
  if (!f[7].is_boolean()) return invalid_type(f[7], "a boolean");
  round.closed = f[7].get<bool>();
  // These three take any JSON value, so a stored null replaces even the empty object that `state`
  // starts with.
  round.game = std::move(f[3]);
  round.round = std::move(f[5]);
  round.state = std::move(f[6]);
  return round;
}

}  // namespace orv::journal
