/*
 * Turns service status JSON and round entries into the German lines shown for the board and its
 * darts. The board line comes from ordered checks where the first match wins: board_state_text
 * takes the `board_state` object when there is one and otherwise works the line out from motion
 * and detection fields. The two entry functions find a dart's delivery row by comparing throw
 * summaries, so rows may arrive in any order. Nothing is kept between calls, and absent members
 * fall through to a default text or value.
 */
#include "board_status/status_texts.h"

#include "localization/text.h"
#include "board_status/board_state.h"
#include "board_status/throw_summary.h"

#include <fmt/format.h>

#include <algorithm>

namespace orv::board_status {
namespace {

using core::json::element;
using core::json::is_true;
using core::json::member;
using core::json::unsigned_value;

constexpr const char* kReadyText = "Bereit für deinen nächsten Wurf";
constexpr const char* kTakeoutText =
    "Pfeile werden gezogen · warte auf leeres Board (hängt es: oben »Reset« oder im Spiel "
    "»Nächster«)";
constexpr const char* kThreeDartsText = "Drei Pfeile gezählt · bitte Pfeile ziehen";
constexpr const char* kCheckingText = "Treffer wird geprüft";
constexpr const char* kStaleText = "Warte auf aktuelle Kamerabilder";
constexpr const char* kSettlingText = "Erkennung stabilisiert sich · bitte kurz warten";
// The engine sees a hand in front of the board and cannot tell what the board holds behind it.
constexpr const char* kHandText = "Hand vor dem Board · Würfe zählen, sobald sie weg ist";
constexpr std::size_t kMaxErrorCharacters = 2048;

BoardText not_ready(const char* text) { return {text, false}; }

// Anything but an array counts as an empty list, so absent block reasons never match. The
// comparison is between JSON values: only a string element can equal `text`.
bool holds_text(const Json& list, const char* text) {
  return list.is_array() && std::find(list.begin(), list.end(), Json(text)) != list.end();
}

// A hand in front of the board, confirmed or in this triplet, by the motion's block reasons.
bool hand_in_front(const Json& reasons) { return holds_text(reasons, "CONFIRMED_HAND") || holds_text(reasons, "CURRENT_HAND"); }

}  // namespace

// Any sign of a real takeout makes this false: the engine's flag, one of the three removal phases,
// or a counted dart. An absent `dartCount` reads as 0. With `takeoutPending` set and no other
// sign, a count of 0 gives the hand line, a count of 1 the takeout line.
bool only_a_hand_in_front(const Json& board) {
  if (!is_true(board, "takeoutPending") || is_true(member(board, "engineFlags"), "takeout")) return false;
  const Json& phase = member(board, "nativePhase");
  if (phase == "DART_REMOVED" || phase == "EMPTY_PENDING" || phase == "TAKEOUT_IN_PROGRESS") return false;
  return unsigned_value(member(board, "dartCount")).value_or(0) == 0;
}

const char* hand_in_front_text() { return kHandText; }

namespace {

// The order of the checks is the priority of the lines. `readyForNextThrow` beats everything, and
// a pending takeout hides the three-dart line, so the user sees the step that is due now.
BoardText text_from_board_state(const Json& board) {
  const Json& health = member(board, "recognitionHealth");
  const Json& reasons = member(board, "motionBlockReasons");
  // Both stay optional: an absent count does not mean three darts, and an absent age does not make
  // the frames stale.
  const auto darts = unsigned_value(member(board, "dartCount"));
  const auto age = unsigned_value(member(health, "age_ms"));
  if (is_true(board, "readyForNextThrow")) return {kReadyText, true};
  if (is_true(board, "takeoutPending")) return not_ready(only_a_hand_in_front(board) ? kHandText : kTakeoutText);
  if (darts && *darts >= 3) return not_ready(kThreeDartsText);
  if (is_true(member(health, "fault"), "active")) {
    return not_ready(
        "Erkennung angehalten · bitte Reset drücken · Anmeldung und Kalibrierung bleiben "
        "erhalten");
  }
  if (holds_text(reasons, "DART_EVIDENCE_CHECK")) return not_ready(kCheckingText);
  // An absent `cameraFramesFresh` counts as not fresh. An age of 2000 ms still passes, 2001 ms is
  // stale.
  if (!is_true(board, "cameraFramesFresh") || is_true(health, "busy") || (age && *age >= 2001)) {
    return not_ready(kStaleText);
  }
  // Reached only with fresh frames, so the hand reasons describe the present picture. If no hand
  // is named either, the settling line is the fallback.
  if (hand_in_front(reasons)) return not_ready(kHandText);
  return not_ready(kSettlingText);
}

// The first delivery row whose observation is the entry's throw summary.
const Json* matching_row(const Json& entry, const Json& rows) {
  if (!rows.is_array()) return nullptr;
  const Json summary = throw_summary(entry);
  for (const Json& row : rows) {
    if (core::json::strictly_equal(member(row, "observation"), summary)) return &row;
  }
  return nullptr;
}

}  // namespace

std::string delivery_status_text(const Json& status) {
  // No delivery row means no status string, which reads as waiting. A string that no branch below
  // knows ends in the same text, so a new status code does not leave the card blank.
  if (!status.is_string()) return "Wartet auf Cloud";
  const std::string& s = status.get_ref<const std::string&>();
  if (s == "applied" || s == "duplicate") return "Cloud bestätigt";
  if (s == "rejected") return "Cloud abgelehnt";
  if (s == "board_only") return "Ohne Spielwertung";
  if (s == "unassigned") return "Keine Spielzuordnung";
  if (s == "waiting_context") return "Lokal gespeichert · Runde wird zugeordnet";
  if (s == "superseded_reset") return "Beim Reset zurückgehalten";
  if (s == "held_foreign_turn") return "Im Zug des Gegners geworfen · nicht gezählt";
  if (s == "held_game_changed" || s == "held_context_changed" || s == "held_reset_unresolved" ||
      s == "held_closed_unresolved") {
    return "Gespeichert · Spielzuordnung prüfen";
  }
  return "Wartet auf Cloud";
}

// Without a `board_state` object, nullopt means there is neither a takeout nor any motion state to
// describe. The caller must handle that case apart from a not-ready text.
std::optional<BoardText> board_state_text(const Json& status) {
  const Json& board = member(status, "board_state");
  if (board.is_object()) return text_from_board_state(board);

  // While the status is "DETECTION" its `result` is the current detection; at other times the
  // darts come from `last_detection`.
  const Json& detection = member(status, "status") == Json("DETECTION")
                              ? member(status, "result")
                              : member(status, "last_detection");
  // The motion state may sit at the top level or inside `result`; the top-level one wins when it
  // is an object.
  const Json& own_motion = member(status, "motion_state");
  const Json& motion =
      own_motion.is_object() ? own_motion : member(member(status, "result"), "motion_state");
  // This runs before the check for an empty motion state, so a takeout can still be reported when
  // no motion is present.
  if (takeout_in_progress(motion, detection, is_true(status, "hand_confirmed"))) {
    return not_ready(kTakeoutText);
  }
  if (!motion.is_object() || motion.empty()) return std::nullopt;
  const Json& entries = member(detection, "entries");
  // Here three entries are tested before the ready flag, while text_from_board_state tests its
  // ready flag first.
  if (entries.is_array() && entries.size() > 2) return not_ready(kThreeDartsText);
  if (is_true(motion, "ready_for_next_throw")) return BoardText{kReadyText, true};
  if (member(motion, "block_reason") == Json("DART_EVIDENCE_CHECK")) return not_ready(kCheckingText);
  if (hand_in_front(member(motion, "block_reasons"))) return not_ready(kHandText);
  return not_ready(kSettlingText);
}

// An index without an entry object gives an empty string. Otherwise the dart's own open score
// comes first, then the local test, then the review of the whole round, and only then the delivery
// row.
std::string entry_delivery_text(const Json& round, const Json& delivery_rows, bool local_test,
                                std::size_t index) {
  const Json& entries = member(round, "entries");
  const Json& entry = element(entries, index);
  if (!entry.is_object()) return {};
  if (is_true(entry, "unresolved_score")) return "Wert offen · im Spiel eintragen";
  if (local_test) return "Lokaler Testwurf";
  // One open score holds back the whole round: if only dart 0 is unresolved, darts 1 and 2 show
  // the manual scoring line although their own scores are known.
  const bool any_unresolved =
      entries.is_array() && std::any_of(entries.begin(), entries.end(), [](const Json& e) {
        return is_true(e, "unresolved_score");
      });
  if (is_true(round, "score_review_required") || any_unresolved) {
    return "Runde zur manuellen Wertung";
  }
  const Json* row = matching_row(entry, delivery_rows);
  return row == nullptr ? "Wartet auf Cloud" : delivery_status_text(member(*row, "status"));
}

std::string entry_detail_text(const Json& round, const Json& delivery_rows, std::size_t index,
                              std::optional<std::size_t> number) {
  const Json& entry = element(member(round, "entries"), index);
  if (!entry.is_object()) return {};
  const Json* row = matching_row(entry, delivery_rows);
  // Gives `row_value` a lasting null to refer to when no row matches; the lookups below then yield
  // their defaults, revision 1 and 0 attempts.
  static const Json no_row;
  const Json& row_value = row != nullptr ? *row : no_row;

  const Json& field = member(entry, "field");
  const Json& selected = member(field, "selected_field");
  const Json& nominal = member(field, "nominal_field");
  // The selected field wins over the nominal one; with neither, the line shows "?".
  const std::string field_text =
      selected.is_string() ? selected.get<std::string>() : core::json::text_or(nominal, "?");
  const Json& xy = member(entry, "board_xy_nominal_mm");
  const std::string position =
      xy.is_array() && xy.size() >= 2 && xy[0].is_number() && xy[1].is_number()
          ? localization::compose("Position: {:.1f} / {:.1f} mm vom Bull", xy[0].get<double>(),
                        xy[1].get<double>())
          : "Keine belastbare Position";
  const char* kind = is_true(entry, "estimated") ? "Plausible lokale Schätzung · im Web korrigierbar"
                                                 : "Erkannter Treffer";
  const Json& timing = member(row_value, "timing");
  std::string timing_text = "Kein Versandzeitwert verfügbar";
  // A cloud answer time takes precedence over the waiting time. The wait is shown in seconds: 2500
  // ms becomes "2.5 s".
  if (const auto ack = unsigned_value(member(timing, "cloud_ack_ms"))) {
    timing_text = localization::compose("Cloud-Antwort nach {} ms ab lokaler Speicherung", *ack);
  } else if (const auto waiting = unsigned_value(member(timing, "waiting_ms"))) {
    timing_text = localization::compose("Seit {:.1f} s gespeichert · wartet auf Antwort",
                              static_cast<double>(*waiting) / 1000.0);
  }
  const std::uint64_t revision = unsigned_value(member(row_value, "revision")).value_or(1);
  const std::uint64_t attempts = unsigned_value(member(timing, "attempts")).value_or(0);
  // Only exactly 1 takes the singular text; 0 uses the plural form.
  const std::string attempts_text = attempts == 1 ? localization::fixed_text("1 Versandversuch")
                                                  : localization::compose("{} Versandversuche", attempts);
  // `index` counts from zero, so without a `number` the entry at index 0 is named "Dart 1".
  return localization::compose("Dart {} · {}\n{}\n{}\n{}\nRevision {} · {}", number.value_or(index + 1), field_text,
                               position, kind,
                               timing_text, revision, attempts_text);
}

// True needs an `entries` array that is present and empty. A result without one is not taken for a
// round with zero darts.
bool result_entries_empty(bool running, bool setup_only, const Json& result) {
  const Json& entries = member(result, "entries");
  return running && !setup_only && entries.is_array() && entries.empty();
}

// The cut bounds the document however long the error is. It counts characters, so text with
// umlauts can take more than 2048 bytes.
Json recognition_error_status(std::string_view error) {
  return {{"status", "RECOGNITION_ERROR"},
          {"result",
           {{"status", "RECOGNITION_ERROR"},
            {"reason", "LOCAL_DETECTION_FAULT"},
            {"error", core::json::utf8_first_chars(error, kMaxErrorCharacters)}}}};
}

}  // namespace orv::board_status
