/*
 * Turns members of the service's JSON documents into finished display text. The functions that
 * choose between several states test them in order of urgency and return at the first match, so
 * moving a test changes what the user sees. Counters go through one helper that treats zero like
 * an absent value, which lets an idle counter fall through to the next test.
 */
#include "diagnostics/status_lines.h"

#include "localization/text.h"
#include "board_status/status_texts.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace orv::diagnostics {
namespace {

using core::json::Json;
using core::json::is_true;
using core::json::member;
using core::json::unsigned_value;

// Zero, a missing member and a value that is not an unsigned integer all give nothing, so callers
// need a single test.
std::optional<std::uint64_t> positive(const Json& value) {
  const std::optional<std::uint64_t> n = unsigned_value(value);
  return n && *n > 0 ? n : std::nullopt;
}

bool undelivered(const Json& dart) {
  const Json& status = member(dart, "status");
  return status == Json("unassigned") || status == Json("board_only") || status == Json("rejected");
}

}  // namespace

std::string media_status_line(const Json& media) {
  std::vector<std::string> rates;
  const Json& streams = member(media, "streams");
  if (streams.is_array()) {
    for (const Json& stream : streams) {
      // Streams that nobody requests give no rate and are left out. If that applies to all of
      // them, the no-viewer text follows, whatever `connected` says.
      if (std::optional<std::string> rate = camera_rate_line(stream)) rates.push_back(std::move(*rate));
    }
  }
  if (rates.empty()) return "Internetvideo · kein Zuschauer fordert Bilder an";
  return localization::compose("Internetvideo über Cloud · {} · {}", is_true(media, "connected") ? "verbunden" : "verbindet neu",
                               fmt::format("{}", fmt::join(rates, " / ")));
}

std::optional<std::string> camera_rate_line(const Json& stream) {
  if (!positive(member(stream, "requested_fps"))) return std::nullopt;
  const Json& actual = member(stream, "actual_fps");
  // A requested stream without a numeric rate is still listed, with a rate of zero, so the
  // viewer's request stays visible.
  return localization::compose("K{} {}: {:.1f} FPS", core::json::write_compact(member(stream, "camera")),
                     member(stream, "view") == Json("warped") ? "Board" : "Original",
                     actual.is_number() ? actual.get<double>() : 0.0);
}

std::string waiting_throws_text(std::uint64_t count) {
  return count == 1 ? localization::fixed_text("1 Wurf wartet") : localization::compose("{} Würfe warten", count);
}

std::string cloud_timing_line(const Json& transport) {
  const std::optional<std::uint64_t> p50 = unsigned_value(member(transport, "ack_p50_ms"));
  const std::optional<std::uint64_t> p95 = unsigned_value(member(transport, "ack_p95_ms"));
  // Both percentiles are needed for the sentence; a missing sample count alone is shown as 0.
  if (!p50 || !p95) return "Cloud-Zeitmessung startet mit dem ersten bestätigten Wurf";
  return localization::compose("Cloud-Antwort: meist {p50} ms · 95 % bis {p95} ms · {} letzte Bestätigungen",
                               *p50, *p95, unsigned_value(member(transport, "samples")).value_or(0));
}

std::string transport_status_line(const Json& cloud_status) {
  const Json& transport = member(cloud_status, "transport");
  if (is_true(member(cloud_status, "journal_recovery"), "review_required")) {
    return "Frühere lokale Ereignisse benötigen Prüfung · Daten bleiben gespeichert";
  }
  // Waiting rounds come before pending events: with one waiting round and five pending events,
  // only the round change is named.
  if (positive(member(transport, "waiting_rounds"))) return "Würfe lokal gespeichert · warten auf bestätigten Rundenwechsel";
  if (const std::optional<std::uint64_t> pending = positive(member(transport, "pending"))) {
    return localization::compose("{pending} Ereignis(se) gespeichert · warten auf Cloudbestätigung", *pending);
  }
  if (is_true(transport, "round_context_wait")) return "Rundenabschluss gespeichert · Webzuordnung wird bestätigt";
  if (positive(member(transport, "held_recent"))) return "Frühere Übertragung benötigt Prüfung · Belege bleiben gespeichert";
  const Json& darts = member(cloud_status, "darts");
  // Reached only when no counter above is positive. One such dart is enough, and it also hides the
  // connection texts below, even while the cloud is disconnected.
  if (darts.is_array() && std::any_of(darts.begin(), darts.end(), undelivered)) {
    return "Wurf ohne bestätigte Spielübertragung · Dart anklicken und im Web prüfen";
  }
  const bool connected = is_true(cloud_status, "connected");
  // `game_connected` counts only together with `connected`, so a true value left over from before
  // an interruption does not read as ready.
  if (connected && is_true(cloud_status, "game_connected")) return "Web-Spiel verbunden · Übertragung bereit";
  if (connected) return "Web-Spiel fehlt · Spiel mit demselben Konto öffnen";
  return "Cloud unterbrochen · gespeicherte Ereignisse werden erneut gesendet";
}

// `local_test` comes before `darts` here but after it in entry_delivery_text; keep this in mind
// when changing either call.
std::array<std::string, 3> score_entry_rows(const Json& round, bool local_test, const Json& darts) {
  std::array<std::string, 3> rows;
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = board_status::entry_delivery_text(round, darts, local_test, i);
  return rows;
}

std::array<std::string, 3> timed_entry_rows(const Json& round, const Json& darts) {
  std::array<std::string, 3> rows;
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = board_status::entry_detail_text(round, darts, i);
  return rows;
}

std::string saved_state_label(std::string_view description, bool active) {
  return active ? localization::compose("Aktiv gespeichert · {}", description)
                : localization::compose("Archiv · {}", description);
}

}  // namespace orv::diagnostics
