/*
 * Turns one dart entry of the recognition into the JSON object the cloud gets for a throw. The
 * field text is translated into bed, number and multiplier, from which the points follow, and the
 * board position is scaled into coordinates. Darts without a settled score or a readable field
 * give an error instead of a payload, while a missing or unusable position gives null coordinates.
 */
#include "cloud/throw_payload.h"

#include <cmath>
#include <optional>
#include <string>

namespace orv::cloud {
namespace {

using core::json::Json;
using core::json::member;

// The score of the dart is number * multiplier: T20 is 20 * 3 = 60, a miss 0 * 0 = 0.
struct Field {
  std::string segment;
  const char* bed;
  int number;
  int multiplier;
};

// The number after a bed letter: digits with one optional leading "+", 1..20.
std::optional<int> sector_number(std::string_view digits) {
  // "+20" and "020" both give 20; "++5", "0" and "21" give none.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > 20) return std::nullopt;  // also stops long digit runs early
  }
  if (value < 1) return std::nullopt;
  return value;
}

// Matching is exact and case-sensitive. The bull has just the spellings "25" and "BULL" here:
// "S25" or "D25" fails, because sector_number stops at 20.
std::optional<Field> map_field(const std::string& text) {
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
  const auto number = sector_number(std::string_view(text).substr(1));
  if (!number) return std::nullopt;
  return Field{text, bed, *number, multiplier};
}

// Strict test: a number 1 or the string "true" counts as false.
bool flag(const Json& dart, const char* key) { return member(dart, key) == true; }

// Divides by 170 and flips the sign of y: [85, 34] becomes x 0.5, y -0.2. Anything but two leading
// finite numbers gives JSON null, so no half-filled point is sent.
Json coords_of(const Json& xy) {
  if (!xy.is_array() || xy.size() < 2 || !xy[0].is_number() || !xy[1].is_number()) return nullptr;
  const double x = xy[0].get<double>();
  const double y = xy[1].get<double>();
  if (!std::isfinite(x) || !std::isfinite(y)) return nullptr;
  return Json{{"x", x / 170.0}, {"y", y / -170.0}};
}

}  // namespace

core::Result<Json> throw_payload(const Json& dart, std::string_view engine_id) {
  // Tested first, so an unresolved dart is refused even when it has a readable field.
  if (member(dart, "unresolved_score") == true) return core::Error("Ungeklärter Wurf hat keinen Punktwert");
  const Json& field = member(dart, "field");
  const Json& selected = member(field, "selected_field");
  const Json& nominal = member(field, "nominal_field");
  // The selected field wins over the nominal one whenever it is a string, even if its text then
  // turns out to be invalid.
  const Json& text = selected.is_string() ? selected : nominal;
  if (!text.is_string()) return core::Error("Treffer noch unbestimmt");
  const auto mapped = map_field(text.get<std::string>());
  if (!mapped) return core::Error("FIELD_INVALID");

  const Json& stated = member(dart, "contact_position_valid");
  // An explicit boolean decides, even for a bouncer; without one the position counts as valid
  // unless the dart bounced.
  const bool valid = stated.is_boolean() ? stated.get<bool>() : !flag(dart, "bouncer");
  // An invalid position becomes null here, which makes both "board_xy_mm" and "coords" null below.
  const Json board_xy = valid ? member(dart, "board_xy_nominal_mm") : Json();

  return Json{{"engineId", engine_id},
              {"dartNumber", member(dart, "id")},
              {"segment", mapped->segment},
              {"number", mapped->number},
              {"multiplier", mapped->multiplier},
              {"points", mapped->number * mapped->multiplier},
              {"bed", mapped->bed},
              {"coords", coords_of(board_xy)},
              {"board_xy_mm", board_xy},
              {"contact_position_valid", valid},
              {"bouncer", flag(dart, "bouncer")},
              {"bounceout", flag(dart, "bounceout")},
              {"falseTakeout", flag(dart, "falseTakeout")},
              {"estimated", flag(dart, "estimated")},
              {"fast", false},
              {"placeholder", false}};
}

// True does not promise that throw_payload succeeds for each entry: a dart without a field text
// passes here and fails there.
bool all_throws_resolved(const std::vector<Json>& entries) {
  for (const Json& entry : entries) {
    if (member(entry, "unresolved_score") == true) return false;
  }
  return true;
}

}  // namespace orv::cloud
