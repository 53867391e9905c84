/*
 * Builds the identity and the stored form of a delivered event. An envelope becomes a JSON object
 * through to_json, and the two member readers take such a payload apart again without failing on
 * odd shapes. Beside them stand the hash that names a revision and the UTC date text, which rests
 * on the calendar arithmetic below. Nothing here keeps changing state.
 */
#include "delivery/envelope.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/ids.h"
#include "delivery/cloud_state.h"

namespace orv::delivery {
namespace {

// One static null outlives each call, so the readers below can return a reference even when there
// is no member to refer to.
const Json& null_value() {
  static const Json null;
  return null;
}

// Proleptic Gregorian date of a day count since 1970-01-01 (eras of 400 years, years starting
// in March).
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};
// Day 0 becomes 719468: era 4, day of era 135080, year of era 369, day of year 306, shifted month
// 10. That gives day 1, month 1 and, as January belongs to the next calendar year, 1970.
CivilDate civil_from_days(std::int64_t days) {
  days += 719'468;
  const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146'097);
  // Takes the leap days out before dividing by 365, so that the last day of a leap year does not
  // spill into the next year.
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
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

const Json& envelope_member(const Json& payload, const char* key) {
  if (!payload.is_object()) return null_value();
  auto it = payload.find(key);
  return it != payload.end() ? *it : null_value();
}

const Json& data_member(const Json& payload, const char* key) {
  return envelope_member(envelope_member(payload, kDataKey), key);
}

std::string transport_id(std::string_view owner, std::string_view board, std::string_view dart_id,
                         std::uint64_t revision, std::string_view kind) {
  // The array keeps the parts apart: owner "ab" with board "c" hashes differently from "a" with
  // "bc". Changing the order or the form changes the id of a revision.
  const Json identity = Json::array({owner, board, dart_id, revision, kind});
  return core::sha256_hex(core::json::write_compact(identity));
}

std::string utc_date_text(const core::Clock& clock) {
  const std::int64_t seconds = std::max<std::int64_t>(clock.wall_ms(), 0) / 1000;
  const CivilDate date = civil_from_days(seconds / 86'400);
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

}  // namespace orv::delivery
