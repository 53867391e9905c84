/*
 * Builds the JSON in which a board event travels to the cloud. throw_payload turns a recorded
 * throw into a data body, or says why it has no score yet; build_transport_envelope wraps such a
 * body with turn, game and a derived id and returns it as a journal event. Members are read
 * through accessors that yield a shared null for anything absent, so malformed input ends in a
 * null or an error text. The clock is the one input besides the arguments.
 */
#include "cloud/envelope.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/ids.h"

namespace orv::cloud {
namespace {

using core::json::is_true;

// Static, so that the accessors can return a reference even when there is no member to refer to.
const Json& null_value() {
  static const Json null;
  return null;
}

// The scored field of a throw: segment text, bed, number and multiplier.
struct Field {
  std::string segment;
  const char* bed;
  int number;
  int multiplier;
};

// "S"/"D"/"T" followed by 1..20 (digits, one optional "+", leading zeros allowed).
std::optional<int> sector_number(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // At most two digits remain here, so the conversion cannot overflow and its result code needs no
  // check. "+020" gives 20, while "000" shrinks to "0" and fails the range test.
  if (digits.size() > 2) return std::nullopt;
  int n = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (n < 1 || n > 20) return std::nullopt;
  return n;
}

// Matching is case-sensitive. The whole words come first because the switch looks at one letter
// only. "D25" as input is refused, since sector numbers end at 20; the bullseye arrives as "BULL".
std::optional<Field> field_of(const std::string& text) {
  if (text == "25") return Field{"25", "Single", 25, 1};
  if (text == "BULL") return Field{"D25", "Bullseye", 25, 2};
  if (text == "MISS") return Field{"Miss", "Outside", 0, 0};
  if (text.empty()) return std::nullopt;
  const char* bed = nullptr;
  int multiplier = 0;
  switch (text.front()) {
    case 'S': bed = "Single", multiplier = 1; break;
    case 'D': bed = "Double", multiplier = 2; break;
    case 'T': bed = "Triple", multiplier = 3; break;
    default: return std::nullopt;
  }
  const auto n = sector_number(std::string_view(text).substr(1));
  if (!n) return std::nullopt;
  // The segment keeps the text as received, so "T020" stays "T020" beside number 20 and multiplier
  // 3.
  return Field{text, bed, *n, multiplier};
}

// {x / 170, y / -170} of a position [x, y, ...] of two finite numbers, else null.
Json normalised_coords(const Json& position) {
  if (!position.is_array() || position.size() < 2) return nullptr;
  if (!position[0].is_number() || !position[1].is_number()) return nullptr;
  const double x = position[0].get<double>();
  const double y = position[1].get<double>();
  if (!std::isfinite(x) || !std::isfinite(y)) return nullptr;
  // The sign of y is flipped: [85, -34] becomes x 0.5 and y 0.2. Elements after the second are
  // ignored.
  return Json{{"x", x / 170.0}, {"y", y / -170.0}};
}

}  // namespace

Json TransportEnvelope::to_json() const {
  return Json{{"kind", kind},
              {"v", v},
              {"ts", ts},
              {kDataKey, data},
              {kTurnIdKey, turn_id},
              {kTransportIdKey, transport_id},
              {kGameSessionIdKey, game_session_id}};
}

// The reference points into `payload`, which must outlive it. A member stored as null looks the
// same as a missing one.
const Json& envelope_member(const Json& payload, const char* key) {
  if (!payload.is_object()) return null_value();
  auto it = payload.find(key);
  return it != payload.end() ? *it : null_value();
}

const Json& data_member(const Json& payload, const char* key) {
  return envelope_member(envelope_member(payload, kDataKey), key);
}

// Equal arguments give an equal id, and a new revision or kind gives another. Hashing a JSON array
// keeps the parts apart: "ab","c" and "a","bc" would be the same text if simply joined.
std::string transport_id(std::string_view owner, std::string_view board, std::string_view dart_id,
                         std::uint64_t revision, std::string_view kind) {
  const Json identity = Json::array({owner, board, dart_id, revision, kind});
  return core::sha256_hex(core::json::write_compact(identity));
}

// Only the dart id and revision are taken from `identity`; owner, board and game come from
// `context`.
journal::Event build_transport_envelope(const TransportContext& context,
                                        const journal::Event& identity, const Json& data,
                                        std::string_view kind, const core::Clock& clock) {
  TransportEnvelope envelope;
  envelope.kind = std::string(kind);
  // A clock set before 1970 would give a negative time, so it is held at 0. The time is no part of
  // the id, so building the same event later keeps its id.
  envelope.ts = std::max<std::int64_t>(0, clock.wall_ms());
  envelope.data = data;
  envelope.turn_id = context.turn_id;
  envelope.transport_id =
      transport_id(context.owner, context.board_id, identity.dart_id, identity.revision, kind);
  envelope.game_session_id = context.game_session_id;
  return journal::Event{context.owner,
                        context.board_id,
                        journal::json_text(context.game_session_id),
                        identity.dart_id,
                        identity.revision,
                        std::string(kind),
                        envelope.to_json()};
}

core::Result<Json> throw_payload(const Json& entry, std::string_view engine_id) {
  if (!entry.is_object()) return core::Error("Treffer noch unbestimmt");
  // Tested before the field, so an entry marked unresolved is refused even when it names a valid
  // one.
  if (is_true(entry, "unresolved_score")) return core::Error("Ungeklärter Wurf hat keinen Punktwert");
  const Json& field = envelope_member(entry, "field");
  const Json& selected = envelope_member(field, "selected_field");
  const Json& nominal = envelope_member(field, "nominal_field");
  // The selected field wins over the nominal one; a selected field that is no string counts as
  // absent.
  const Json* text = selected.is_string() ? &selected : nominal.is_string() ? &nominal : nullptr;
  if (text == nullptr) return core::Error("Treffer noch unbestimmt");
  const auto parsed = field_of(text->get_ref<const std::string&>());
  if (!parsed) return core::Error("FIELD_INVALID");

  const Json& declared = envelope_member(entry, "contact_position_valid");
  // An explicit boolean decides, even against the bouncer flag. Without one, the position counts
  // as valid unless the throw is a bouncer.
  const bool valid = declared.is_boolean() ? declared.get<bool>() : !is_true(entry, "bouncer");
  // An invalid contact makes this null, and with it both "coords" and "board_xy_mm" below.
  const Json board_xy = valid ? envelope_member(entry, "board_xy_nominal_mm") : Json();
  // Points are derived, not read from the entry: "T20" gives 20 × 3 = 60, "BULL" 25 × 2 = 50 and
  // "MISS" 0.
  return Json{{"engineId", engine_id},
              {"dartNumber", envelope_member(entry, "id")},
              {"segment", parsed->segment},
              {"number", parsed->number},
              {"multiplier", parsed->multiplier},
              {"points", parsed->number * parsed->multiplier},
              {"bed", parsed->bed},
              {"coords", normalised_coords(board_xy)},
              {"board_xy_mm", board_xy},
              {"contact_position_valid", valid},
              {"bouncer", is_true(entry, "bouncer")},
              {"bounceout", is_true(entry, "bounceout")},
              {"falseTakeout", is_true(entry, "falseTakeout")},
              {"estimated", is_true(entry, "estimated")},
              {"fast", false},
              {"placeholder", false}};
}

}  // namespace orv::cloud
