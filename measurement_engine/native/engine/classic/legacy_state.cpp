/*
 * Translates an engine reply into the legacy "state" document. legacy_state_json maps the reply's
 * status to an event and a status text, gives up with null when there is no legacy form, and then
 * turns each entry into a throw, with segment_of naming the segment and leading_int reading its
 * number. Positions come in as board millimetres with y pointing down and go out as fractions of
 * the double ring's radius with y pointing up.
 */
#include "classic/legacy_state.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

namespace orv::classic {
namespace {

using nlohmann::json;

// Sector numbers clockwise, starting with 20 at the top.
constexpr int kBoardOrder[20] = {20, 1, 18, 4, 13, 6, 10, 15, 2, 17, 3, 19, 7, 16, 8, 11, 14, 9, 12, 5};
constexpr double kDoubleRingMm = 170.0;

// The leading decimal integer of the text (white space and a sign allowed before it).
int leading_int(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t digits = i;
  long long value = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    value = value * 10 + (text[i] - '0');
    // Tested after each digit, so a long text cannot overflow value. One more than INT_MAX may
    // pass here because INT_MIN needs it; the sign is checked below.
    if (value > static_cast<long long>(INT_MAX) + 1) throw std::out_of_range("stoi argument out of range");
    ++i;
  }
  if (i == digits) throw std::invalid_argument("invalid stoi argument");
  value = negative ? -value : value;
  if (value > INT_MAX || value < INT_MIN) throw std::out_of_range("stoi argument out of range");
  return static_cast<int>(value);
}

json segment_of(const std::string& s, bool has_point, double x, double y, const json& field) {
  if (s == "BULL") return {{"name", "D25"}, {"number", 25}, {"multiplier", 2}, {"bed", "Bullseye"}};
  if (s == "25") return {{"name", "25"}, {"number", 25}, {"multiplier", 1}, {"bed", "Single"}};
  if (s == "MISS") {
    int number = 0;
    // A miss is named after the sector it lies beyond; without a point it stays "M0".
    if (has_point) {
      const double angle =
          std::fmod(std::atan2(x, -y) * 180.0 / 3.141592653589793 + 360.0, 360.0);
      // Half a sector is added because 20 is centred on the top, and % 20 wraps its left half. For
      // x = 200, y = 0 the angle is 90, 99 / 18 gives index 5 and the name "M6"; 355 degrees gives
      // index 20, which wraps to 0, the 20.
      const int sector = static_cast<int>(std::floor((angle + 9.0) / 18.0)) % 20;
      number = kBoardOrder[sector];
    }
    return {{"name", "M" + std::to_string(number)}, {"number", number}, {"multiplier", 0},
            {"bed", "Outside"}};
  }
  if (s.size() < 2) return {{"name", s}, {"number", 0}, {"multiplier", 0}, {"bed", nullptr}};
  const int number = leading_int(s.substr(1));
  // A first letter other than S or D counts as a triple.
  const int multiplier = s[0] == 'S' ? 1 : s[0] == 'D' ? 2 : 3;
  json bed;
  if (multiplier == 2) {
    bed = "Double";
  } else if (multiplier == 3) {
    bed = "Triple";
  } else {
    double triple_inner = 97.0;
    if (const auto radii = field.find("ring_radii_mm"); radii != field.end()) {
      triple_inner = radii->at(2).get<double>();
    }
    // The nominal field does not tell the two single beds apart, so the distance from the centre
    // does: S20 at (0, -120) is 120 mm out, beyond 97, and so "SingleOuter". Without a point the
    // distance is 0 and the bed "SingleInner".
    bed = std::hypot(x, y) < triple_inner ? "SingleInner" : "SingleOuter";
  }
  return {{"name", s}, {"number", number}, {"multiplier", multiplier}, {"bed", bed}};
}

bool flag(const json& object, const char* key, bool fallback) {
  const auto it = object.find(key);
  return it == object.end() ? fallback : it->get<bool>();
}

}  // namespace

json legacy_state_json(const json& reply) {
  const std::string status = reply.value("status", std::string());
  const json entries = reply.contains("entries") ? reply.at("entries") : json::array();
  const std::size_t count = entries.size();

  std::string data_status, event;
  if (status == "DART_CANDIDATE" || status == "DART_REFINED") {
    // The entries already include the new dart, so the third one asks for the takeout.
    data_status = count < 3 ? "Throw" : "Takeout";
    event = "Throw detected";
  } else if (status == "EMPTY_RESET") {
    data_status = "Throw";
    event = "Takeout finished";
  } else if (status == "RECOVERY_RESUMED") {
    data_status = "Throw";
    event = "Board recheck finished";
  } else if (status == "DART_REMOVED") {
    data_status = "Takeout in progress";
    event = "Takeout started";
  } else if (status == "READY" && flag(reply, "armed", false)) {
    data_status = "Throw";
    event = "Started";
  } else {
    return nullptr;
  }
  // One unresolved score withholds the whole document, not just its throw.
  for (const json& entry : entries) {
    if (flag(entry, "unresolved_score", false)) return nullptr;
  }

  json throws = json::array();
  for (const json& entry : entries) {
    const json& field = entry.at("field");
    if (!field.is_object()) {
      throw json::type_error::create(302, std::string("type must be object, but is ") +
                                              field.type_name(), &field);
    }
    const std::string nominal = field.value("nominal_field", std::string());
    // Entries without a selected field fall back to the nominal one.
    const std::string selected = field.value("selected_field", nominal);
    double x = 0.0, y = 0.0;
    bool has_point = false;
    const auto xy = entry.find("board_xy_nominal_mm");
    // A missing contact_position_valid counts as true, but a null position still gives no point.
    if (flag(entry, "contact_position_valid", true) && xy != entry.end() && xy->is_array()) {
      x = xy->at(0).get<double>();
      y = xy->at(1).get<double>();
      has_point = true;
    }
    json coords = nullptr;
    // The point (0, -85), halfway up to the double ring, becomes x = 0, y = 0.5.
    if (has_point) coords = {{"x", x / kDoubleRingMm}, {"y", -y / kDoubleRingMm}};
    throws.push_back({{"segment", segment_of(selected, has_point, x, y, field)},
                      {"coords", coords},
                      {"method", nullptr},
                      {"bouncer", flag(entry, "bouncer", false)},
                      {"bounceout", flag(entry, "bounceout", false)},
                      {"falseTakeout", flag(entry, "falseTakeout", false)}});
  }
  return {{"type", "state"},
          {"data",
           {{"event", event},
            {"numThrows", static_cast<std::uint64_t>(throws.size())},
            {"status", data_status},
            {"throws", throws}}}};
}

}  // namespace orv::classic
