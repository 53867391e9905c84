#include "ui_controller/recognition_poll.h"

#include "localization/text.h"
#include "board_status/status_texts.h"
#include "core/files.h"
#include "diagnostics/status_lines.h"
#include "service/reference_guard.h"
#include "ui_controller/models.h"
#include "ui_controller/results.h"
#include "ui_controller/round_cards.h"
#include "ui_controller/status_updates.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>

namespace orv::ui_controller {
namespace {

using core::json::is_true;
using core::json::member;
using core::json::string_or;
using core::json::unsigned_value;
using namespace std::chrono_literals;

constexpr std::uint32_t kMax3dSide = 4096;
// How long the board stays at rest before a reset refused for movement is withdrawn: the
// runtime's stillness check before a reference is stricter than the engine's readiness.
constexpr auto kRestBeforeWithdraw = 3s;

bool one_of(const std::string& code, std::initializer_list<const char*> codes) {
  return std::any_of(codes.begin(), codes.end(), [&](const char* c) { return code == c; });
}

// The runtime's status codes by what the window makes of them: a board ready for a throw (unless
// three darts or a takeout say otherwise); a board busy with something, not ready; codes under
// which the board's own text stands in the live line; codes after which a takeout is over; codes
// under which a hint of the last seconds may stand in the live line.
constexpr std::initializer_list<const char*> kReadyCodes = {"READY", "STARTUP_READY", "EMPTY_RESET", "IGNORED_MOTION",
                                                            "BACKGROUND_REFRESH"};
constexpr std::initializer_list<const char*> kBusyCodes = {
    "SETTLING",           "RESETTING",           "ROUND_FULL",         "HAND_OR_MOTION",
    "RECOGNITION_BUSY",   "STALE_OR_UNSYNCED",   "RECOGNITION_ERROR",  "CANDIDATE_CHECKING",
    "STARTUP_WAIT_EMPTY", "TAKEOUT_IN_PROGRESS", "CALIBRATION_REJECTED", "RESET_REFERENCE_FAILED",
    "RESET_REFERENCE_PENDING", "DECISION_REVIEW_REQUIRED", "RECOVERY_WAIT", "EMPTY_PENDING", "CAPTURE_ERROR"};
constexpr std::initializer_list<const char*> kBoardTextCodes = {"READY",         "SETTLING",        "EMPTY_RESET",
                                                                "STARTUP_READY", "WAIT_INTERVAL",   "IGNORED_MOTION",
                                                                "WAIT_NEW_FRAMES", "TAKEOUT_IN_PROGRESS"};
constexpr std::initializer_list<const char*> kTakeoutOverCodes = {"READY", "EMPTY_RESET", "STARTUP_READY",
                                                                  "DART_CANDIDATE"};
constexpr std::initializer_list<const char*> kHintCodes = {"READY", "EMPTY_RESET", "STARTUP_READY",
                                                           "BACKGROUND_REFRESH"};

constexpr const char* kReadyLine = "Bereit für deinen nächsten Wurf";
// The recognition is ready while a camera still starts: the board is not, until the cameras chip
// has every camera's rate.
constexpr const char* kCamerasStartingText = "Kameras starten · gleich wurfbereit";
constexpr const char* kMissedDartText = "Erkennung kam nicht hinterher · fehlt ein Pfeil? Im Spiel nachtragen";

// The round of a new detection document: the reply's last detection, or its result while the
// runtime reports a detection.
const Json* detection_document(const Json& reply) {
  const Json& last = member(reply, "last_detection");
  if (last.is_object()) return &last;
  if (member(reply, "status") == "DETECTION") return &member(reply, "result");
  return nullptr;
}

const char* reason_text(const std::string& reason) {
  if (reason == "CAMERA_REALIGNED") return "Kamera hat sich bewegt · automatisch neu ausgerichtet · weiterspielen";
  if (reason == "STARTUP_THIN_OBJECT") return "Kleines Objekt auf dem Board erkannt · Pfeilspitze oder Fussel entfernen";
  if (reason == "STARTUP_SURROUND_OBJECT") return "Gegenstand im Surround erkannt · bitte entfernen";
  if (reason == "PLANT_MODE_OUTSIDE_IGNORED") {
    return "Bewegung neben dem Board ignoriert · kein Pfeil sicher erkannt · weiterspielen";
  }
  if (reason == "LARGE_INTERACTION_OR_LIGHTING") return "Große Bewegung oder Lichtänderung · Licht/Lichtring prüfen";
  if (reason == "DART_3D_TIP_ABOVE_BOARD") {
    return "Nicht gewertet · eine Kamera sah nur Flight oder Barrel, die Spitze hing in der Luft (3D-Prüfung) · im "
           "Spiel prüfen";
  }
  if (reason == "SINGLE_VIEW_TIP_INSIDE_CHANGE") {
    return "Nicht gewertet · erkannter Punkt lag mitten im Pfeil statt an der Spitze · im Spiel prüfen";
  }
  if (reason == "CAMERA_DISPLACEMENT_EXCEEDS_AUTO_LIMIT") {
    return "Kamera oder Board deutlich verschoben · bitte »Schnellkalibrierung« drücken";
  }
  return nullptr;
}

// The live line of effective code `e`; none for codes without one.
std::optional<std::string> live_line(const std::string& e, bool three_darts, bool takeout, bool long_wait,
                                     const Json& reply) {
  if (e == "STARTUP_READY") return "Leerbild aktualisiert · bereit für deinen nächsten Wurf";
  if (e == "RESETTING") return "Board wird neu gestartet · frische Leerbilder werden übernommen";
  if (e == "STARTUP_WAIT_EMPTY") {
    return long_wait ? "Board leer? Dann »Schnellkalibrierung« drücken · gespeichertes Leerbild passt nicht mehr zur "
                       "Kamera"
                     : "Leerbild wird geprüft · bitte Pfeile von der Scheibe ziehen";
  }
  if (e == "CALIBRATION_REJECTED") return "Kameraposition prüfen · Kalibrierung passt nicht";
  if (e == "RECOVERY_WAIT") return "Entnahme wird geprüft";
  if (e == "EMPTY_PENDING") return "Board frei · Bestätigung läuft";
  if (one_of(e, {"EMPTY_RESET", "READY", "IGNORED_MOTION"})) {
    if (three_darts) return "Drei Pfeile gezählt · bitte Pfeile ziehen";
    if (takeout) {
      return "Pfeile werden gezogen · warte auf leeres Board (hängt es: oben »Reset« oder im Spiel »Nächster«)";
    }
    return kReadyLine;
  }
  if (e == "CANDIDATE_CHECKING") return "Treffer wird geprüft";
  if (e == "RESET_REFERENCE_PENDING") return "Reset · neue Referenz wird aufgenommen …";
  if (e == "RESET_REFERENCE_FAILED") return "Reset: keine aktuellen Kamerabilder · Kameraverbindung prüfen";
  if (e == "ROUND_FULL") return "Drei Würfe erfasst";
  if (e == "DART_CANDIDATE") return "Treffer erkannt";
  if (e == "DECISION_REVIEW_REQUIRED") return "Treffer nicht sicher erkennbar · im Spiel prüfen und Pfeile ziehen";
  if (e == "POSITION_UNRESOLVED") return "Trefferposition wird geprüft";
  if (e == "HAND_OR_MOTION") return "Bewegung am Board";
  if (e == "STALE_OR_UNSYNCED") return "Warte auf aktuelle Kamerabilder";
  if (e == "RECOGNITION_ERROR") {
    const Json& fault = member(member(reply, "result"), "recognition_fault");
    // The journal's disk is full: what was recognised waits in memory, and the board is watched
    // until too much waits.
    if (member(fault, "board_watched") == true) {
      return "Datenträger voll · erkannte Würfe warten und gehen ins Spiel, sobald Platz ist · bitte Platz schaffen";
    }
    if (member(fault, "board_watched") == false) {
      return "Datenträger voll · Erkennung angehalten: Würfe jetzt werden nicht gezählt · Platz schaffen, dann "
             "»Reset« drücken und fehlende Würfe im Spiel nachtragen";
    }
    return is_true(fault, "requires_reset")
               ? "Erkennung angehalten · bitte Reset drücken · Anmeldung und Kalibrierung bleiben erhalten"
               : "Bildauswertung fehlgeschlagen · wird erneut geprüft · Anmeldung bleibt erhalten";
  }
  if (e == "CAPTURE_ERROR") return "Kamera liefert keine Bilder";
  if (e == "RECOGNITION_BUSY") return "Bildauswertung dauert länger · Boardsteuerung bleibt verbunden";
  return std::nullopt;
}

void set_hint(LiveStatusMemory& memory, const char* text, SteadyTime until) {
  memory.hint_text = text;
  memory.hint_until = until;
}

std::uint32_t little_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return v;
}


// The facts of one poll reply that the window's lines are made from: the reply's status, its
// detection document (the new one, else the last), three darts on the board, a takeout under
// way, and the board's own text when the reply brings the board state.
struct PollFacts {
  const Json& reply;
  std::string status;
  const Json& detection;
  bool three_darts = false;
  bool takeout = false;
  std::optional<board_status::BoardText> board;
};

PollFacts read_poll(const Json& reply) {
  const std::string status = string_or(reply, "status");
  const Json& detection = status == "DETECTION" ? member(reply, "result") : member(reply, "last_detection");
  const Json& entries = member(detection, "entries");
  PollFacts poll{reply, status, detection, false, false, std::nullopt};
  poll.three_darts = entries.is_array() && entries.size() >= 3;
  poll.takeout = is_true(member(detection, "engine_flags"), "takeout") ||
                 member(detection, "status") == "TAKEOUT_IN_PROGRESS" || is_true(detection, "hand_confirmed");
  poll.board = board_status::board_state_text(reply);
  return poll;
}

// The code the window follows: a detection's own status; none while the view has been stale for
// less than 1.5 s. A preview with the automatic calibration armed queues it after three quiet
// frames and keeps the reply's status.
std::string effective_code(const PollFacts& poll, WorkerContext& context, LiveStatusMemory& memory,
                           SteadyTime now) {
  std::string code = poll.status;
  if (poll.status == "PREVIEW_ONLY" && context.calibrate_all_armed) {
    memory.stale_since.reset();
    if (const auto quiet = unsigned_value(member(poll.reply, "quiet_frames")); quiet && *quiet >= 3) {
      context.calibrate_all_armed = false;
      context.pending_commands.push_back(command::CalibrateAllCameras{});
    }
    return code;
  }
  if (poll.status == "DETECTION") code = string_or(member(poll.reply, "result"), "status");
  if (code == "STALE_OR_UNSYNCED") {
    if (!memory.stale_since) memory.stale_since = now;
    if (now - *memory.stale_since < 1500ms) code.clear();
  } else if (!code.empty()) {
    memory.stale_since.reset();
  }
  return code;
}

// Whether the recognition is ready for a throw, as the board text or the code says it.
bool recognition_says_ready(const PollFacts& poll, const std::string& code) {
  if (poll.board) return poll.board->ready;
  return one_of(code, kReadyCodes) && !(poll.three_darts || poll.takeout);
}

// The recognition's readiness as the board text or the code says it.
void post_ready_flag(const PollFacts& poll, const std::string& code, const WorkerEnv& env) {
  if (poll.board || one_of(code, kReadyCodes)) {
    env.post([ready = recognition_says_ready(poll, code)](WindowView& view) { ui_status::recognition_ready(view, ready); });
  } else if (one_of(code, kBusyCodes)) {
    env.post([](WindowView& view) { ui_result::restart_or_reset_reference(view); });
  }
}

// Whether the board has waited 8 s or more for its empty picture.
bool long_startup_wait(const std::string& code, LiveStatusMemory& memory, SteadyTime now) {
  if (code == "STARTUP_WAIT_EMPTY") {
    if (!memory.startup_wait_since) memory.startup_wait_since = now;
  } else if (!code.empty()) {
    memory.startup_wait_since.reset();
  }
  return memory.startup_wait_since && now - *memory.startup_wait_since >= 8s;
}

// A camera left out until the board is calibrated anew is named in every detection meanwhile.
std::optional<std::string> displaced_line(const Json& detection) {
  if (const Json& displaced = member(detection, "displaced_cameras"); displaced.is_array() && !displaced.empty()) {
    return std::string(reason_text("CAMERA_DISPLACEMENT_EXCEEDS_AUTO_LIMIT"));
  }
  return std::nullopt;
}

// The line a finding of the detection puts in place of the code's.
std::optional<std::string> finding_line(const Json& detection, const std::string& code) {
  const Json& stable = member(member(detection, "static_shift"), "stable_seconds");
  if (is_true(detection, "score_review_required")) {
    return "Treffer unklar · keine automatische Wertung dieser Runde · Würfe im Spiel eintragen; Erkennung "
           "läuft weiter";
  }
  if (is_true(detection, "static_shift_accepted")) {
    return "Zahlenring oder Draht hat sich verschoben · neues Leerbild übernommen · keine Neukalibrierung nötig";
  }
  if (stable.is_number() && stable.get<double>() > 0 && one_of(code, {"RECOVERY_WAIT", "STARTUP_WAIT_EMPTY"})) {
    return "Board leer · Zahlenring oder Draht verschoben erkannt · neues Leerbild wird übernommen …";
  }
  if (const char* reason = reason_text(string_or(detection, "reason"))) return std::string(reason);
  return displaced_line(detection);
}

// The hints the detection's findings leave for the seconds after; a later one of the same poll
// replaces an earlier one. A detection sets them once: the service's last detection stays in
// every poll until the next one comes, and the hints' time runs from when it was first seen.
void note_hints(const Json& detection, LiveStatusMemory& memory, SteadyTime now) {
  if (!detection.is_object() || detection.empty()) return;
  const std::size_t seen = std::hash<std::string>{}(core::json::write_compact(detection));
  if (seen == memory.hinted_detection) return;
  memory.hinted_detection = seen;
  if (is_true(detection, "static_shift_accepted")) {
    set_hint(memory,
             "Zahlenring oder Draht hat sich verschoben · neues Leerbild übernommen · keine Neukalibrierung nötig",
             now + 15s);
  }
  if (is_true(detection, "stable_flow_accepted")) set_hint(memory, "Board frei · neues Leerbild übernommen", now + 10s);
  if (is_true(detection, "light_adapted")) {
    set_hint(memory, "Licht hat sich geändert · Board hat sich angepasst · weiterspielen", now + 10s);
  }
  if (is_true(detection, "tone_tolerant") && !is_true(detection, "stable_flow_accepted")) {
    set_hint(memory, "Licht hat sich geändert · neues Leerbild übernommen", now + 10s);
  }
  if (const Json& guard = member(detection, "camera_guard_warning");
      guard.is_object() && member(guard, "auto_realign") == false) {
    set_hint(memory,
             "Hinweis: Kamera verschoben oder verdeckt · es wird weitergespielt · bei Fehlwertungen »Schnellkalibrierung«",
             now + 15s);
  }
  if (const Json& realigned = member(detection, "camera_realigned"); realigned.is_object()) {
    const bool moved = std::any_of(realigned.begin(), realigned.end(),
                                   [](const Json& m) { return member(m, "kind") != "DRIFT"; });
    if (moved) set_hint(memory, "Kamera hat sich bewegt · automatisch neu ausgerichtet · weiterspielen", now + 15s);
  }
}

// The takeout line while the board reports a takeout, with its seconds so far; the takeout's
// start is forgotten once the board is ready again.
std::optional<std::string> takeout_line(const PollFacts& poll, const std::string& code, LiveStatusMemory& memory,
                                        SteadyTime now) {
  const Json& board_state = member(poll.reply, "board_state");
  const bool running = board_state.is_object() ? is_true(board_state, "takeoutPending")
                                               : member(member(poll.reply, "result"), "status") == "TAKEOUT_IN_PROGRESS";
  // A hand in front of a board without darts pulls nothing: the takeout's seconds start when
  // darts are pulled.
  if (running && board_state.is_object() && board_status::only_a_hand_in_front(board_state)) {
    memory.takeout_since.reset();
    return std::string(board_status::hand_in_front_text());
  }
  if (running) {
    if (!memory.takeout_since) memory.takeout_since = now;
    const auto n = std::chrono::duration_cast<std::chrono::seconds>(now - *memory.takeout_since).count();
    return n <= 14 ? localization::compose("Pfeile werden gezogen · Entnahme läuft ({} s)", n)
                   : localization::compose("Entnahme dauert schon {} s · alle Pfeile gezogen? Sonst oben »Reset« drücken", n);
  }
  if ((poll.board && poll.board->ready) || one_of(code, kTakeoutOverCodes)) memory.takeout_since.reset();
  return std::nullopt;
}

// What a detection leaves for later polls: a change on the board taken into a refreshed
// reference is hinted from the next poll on; a decision that may have missed a dart asks for that
// dart for 15 s, once, whether a poll saw the decision itself or only the service's last
// detection after it (the next packet may come before the next poll), and only while its visit
// is the one at hand: the first dart of a later round ends the question.
void note_later(const PollFacts& poll, const std::string& code, LiveStatusMemory& memory, SteadyTime now) {
  if (one_of(code, {"EMPTY_RESET", "STARTUP_READY"})) memory.last_fresh_reference_at = now;
  const Json& round = member(poll.detection, "round");
  if (is_true(poll.detection, "possible_missed_dart")) {
    const std::size_t seen = std::hash<std::string>{}(core::json::write_compact(poll.detection));
    if (seen != memory.missed_dart_detection) {
      memory.missed_dart_detection = seen;
      memory.missed_dart_until = now + 15s;
      memory.missed_dart_round.reset();
      if (round.is_number_integer()) memory.missed_dart_round = round.get<std::int64_t>();
    }
  } else if (memory.missed_dart_until && memory.missed_dart_round && round.is_number_integer() &&
             round.get<std::int64_t>() > *memory.missed_dart_round && member(poll.detection, "status") == "DART_CANDIDATE") {
    memory.missed_dart_until.reset();
  }
  if (poll.status != "DETECTION") return;
  if (is_true(poll.detection, "references_changed") &&
      string_or(poll.detection, "reason").find("REFERENCE_REFRESH") != std::string::npos &&
      (!memory.last_fresh_reference_at || now - *memory.last_fresh_reference_at > 2s)) {
    set_hint(memory, "Änderung am Board ins Leerbild übernommen · fehlt ein Pfeil? Im Spiel nachtragen", now + 12s);
  }
}

// The play page's status line: the takeout line while one runs, else the board's own text under
// the codes it stands for (while the board is ready, `over_ready` or the question for a missed
// dart in its place, also under a poll that waits for new frames), else `line`; while
// a camera still starts, what a ready recognition would say waits for it. Posted only when it
// changed.
void post_live_line(const PollFacts& poll, const std::string& code, const std::optional<std::string>& takeout,
                    const std::optional<std::string>& line, const std::optional<std::string>& over_ready,
                    bool missed_dart, WorkerContext& context, const WorkerEnv& env) {
  if (takeout) {
    if (*takeout != context.last_status_texts.live) {
      context.last_status_texts.live = *takeout;
      env.post([text = *takeout](WindowView& view) { ui_status::play_status(view, text); });
    }
    return;
  }
  std::optional<std::string> shown = line;
  if (poll.board && (code.empty() || one_of(code, kBoardTextCodes))) {
    if (poll.board->ready && over_ready) {
      shown = over_ready;
    } else if (poll.board->ready && missed_dart) {
      shown = kMissedDartText;
    } else {
      shown = poll.board->text;
    }
  }
  if (recognition_says_ready(poll, code)) {
    if (!context.all_cameras_live) {
      shown = kCamerasStartingText;
    } else if (!shown && context.last_status_texts.live == kCamerasStartingText) {
      // The cameras have started under a code without a line of its own: the ready line follows.
      shown = poll.board ? poll.board->text : std::string(kReadyLine);
    }
  }
  if (shown && *shown != context.last_status_texts.live) {
    context.last_status_texts.live = *shown;
    env.post([text = *shown](WindowView& view) { ui_status::live_status(view, text); });
  }
}

// The engine detail line: a detection's status and darts, or the reply's status (none while it
// waits for an interval or new frames); posted only when it changed.
void post_engine_detail(const PollFacts& poll, WorkerContext& context, const WorkerEnv& env) {
  std::optional<std::string> detail;
  if (poll.status == "DETECTION") {
    const Json& result = member(poll.reply, "result");
    detail = localization::compose("{}\nPfeile: {}", core::json::write_compact(member(result, "status")),
                                   core::json::write_compact(member(result, "entries")));
  } else if (poll.status != "WAIT_INTERVAL" && poll.status != "WAIT_NEW_FRAMES") {
    detail = poll.status;
  }
  if (detail && *detail != context.last_status_texts.code) {
    context.last_status_texts.code = *detail;
    env.post([text = *detail](WindowView& view) { ui_status::engine_detail(view, text); });
  }
}
// Whether the poll shows the cause of a refused reset gone.
bool refusal_cause_gone(const PollFacts& poll, const std::string& code, ReferenceRefusal& refusal, SteadyTime now) {
  if (one_of(code, {"EMPTY_RESET", "STARTUP_READY"})) return true;
  if (!refusal.board_moving) return false;
  const bool at_rest = poll.board ? poll.board->ready : code == "READY";
  if (!at_rest) {
    refusal.at_rest_since.reset();
    return false;
  }
  if (!refusal.at_rest_since) refusal.at_rest_since = now;
  return now - *refusal.at_rest_since >= kRestBeforeWithdraw;
}
}  // namespace

void note_reference_refusal(WorkerContext& context, const std::string& text) {
  const bool refusal = text == service::kReferenceBoardMoving || text == service::kDartsStillInBoard ||
                       text == service::kDartsNotReadable;
  if (!refusal) return;
  context.reference_refusal = ReferenceRefusal{text, text == service::kReferenceBoardMoving, std::nullopt};
}

void withdraw_reference_refusal(WorkerContext& context, const WorkerEnv& env) {
  if (!context.reference_refusal) return;
  const std::string text = std::move(context.reference_refusal->text);
  context.reference_refusal.reset();
  if (context.shown_failure == text) context.shown_failure.clear();
  // The live line may have been the refusal: the current one is posted again.
  context.last_status_texts.live.clear();
  env.post([text](WindowView& view) { ui_status::withdraw_failure(view, text); });
}

int round_points(const Json& entries, const std::array<std::string, 3>& labels) {
  if (entries.is_array() &&
      std::any_of(entries.begin(), entries.end(), [](const Json& e) { return is_true(e, "unresolved_score"); })) {
    return -1;
  }
  int points = 0;
  for (const std::string& label : labels) {
    if (label == "BULL") {
      points += 50;
    } else if (label == "25") {
      points += 25;
    } else if (!label.empty()) {
      const int multiplier = label[0] == 'S' ? 1 : label[0] == 'D' ? 2 : label[0] == 'T' ? 3 : 0;
      std::string_view rest = std::string_view(label).substr(1);
      if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
      int n = 0;
      const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
      if (error == std::errc() && end == rest.data() + rest.size() && !rest.empty() && n >= 1 && n <= 20) {
        points += multiplier * n;
      }
    }
  }
  return points;
}

namespace {

// Whether the round's darts `entries` hold one the window has not seen: another count, or another
// last dart (a new round's first dart after the takeout).
bool adds_a_dart(const Json& before, const Json& entries) {
  if (!entries.is_array() || entries.empty()) return false;
  return entries.size() != before.size() || entries.back() != before.back();
}

}  // namespace

void show_detection(const Json& reply, WorkerState& state, const WorkerEnv& env) {
  WorkerContext& c = state.context;
  const Json* found = detection_document(reply);
  if (found == nullptr || *found == c.last_poll_result) return;
  c.last_poll_result = *found;
  const Json& x = c.last_poll_result;

  const Json& t = member(member(x, "runtime_timing"), "capture_to_result_ms");
  std::string timing = "Erkennungszeit noch nicht verfügbar";
  std::string latency = "—";
  if (t.is_number()) {
    const double ms = t.get<double>();
    state.last_capture_to_result_ms = ms;
    timing = localization::compose("Letzte Bildprüfung: {:.0f} ms vom Kamerabild bis zum Engine-Ergebnis", ms);
    // The German decimal comma; the English window shows a point.
    latency = fmt::format("{:.2f} s", ms / 1000.0);
    std::replace(latency.begin(), latency.end(), '.', ',');
  }
  const Json& entries = member(x, "entries");
  const bool new_dart = adds_a_dart(state.last_round_entries, entries);
  state.last_round_entries = entries.is_array() ? entries : Json::array();
  env.post([timing, latency, new_dart](WindowView& view) {
    ui_status::throw_timing(view, timing, new_dart ? std::optional<std::string>(latency) : std::nullopt);
  });

  ui_status::Round round = round_cards(x, c.visit_darts, c.cloud_darts, c.local_test);
  env.post([round = std::move(round)](WindowView& view) { ui_status::round(view, round); });
  // The reset took its new reference: on an empty board nothing else on screen changes.
  if (member(x, "reason") == "USER_RESET_REFERENCE") {
    env.post([](WindowView& view) {
      view.set("station_notice_text",
               std::string("Neue Referenz übernommen: Das Board, wie es gerade aussieht, gilt jetzt als leer."));
    });
  }
}

std::optional<Picture> read_board_3d(const std::string& profile_root,
                                     std::optional<std::filesystem::file_time_type>& stamp) {
  const std::filesystem::path path = std::filesystem::path(profile_root) / "round-reports" / "latest-3d.rgb";
  std::error_code ec;
  const std::filesystem::file_time_type modified = std::filesystem::last_write_time(path, ec);
  if (ec || (stamp && *stamp == modified)) return std::nullopt;
  stamp = modified;
  core::Result<std::string> bytes = core::read_file(path, 12 + std::size_t{kMax3dSide} * kMax3dSide * 3);
  if (!bytes.ok() || bytes->size() < 12 || bytes->compare(0, 4, "V3D1") != 0) return std::nullopt;
  const std::uint32_t width = little_endian(*bytes, 4);
  const std::uint32_t height = little_endian(*bytes, 8);
  if (width < 1 || width > kMax3dSide || height < 1 || height > kMax3dSide) return std::nullopt;
  if (bytes->size() != 12 + std::size_t{width} * height * 3) return std::nullopt;
  auto rgb = std::make_shared<std::vector<std::uint8_t>>(bytes->begin() + 12, bytes->end());
  return Picture{static_cast<int>(width), static_cast<int>(height), std::move(rgb), nullptr};
}

void apply_poll(const Json& reply, WorkerState& state, const WorkerEnv& env) {
  WorkerContext& context = state.context;
  LiveStatusMemory& memory = state.live_status_memory;
  const SteadyTime now = env.now();

  show_detection(reply, state, env);
  const PollFacts poll = read_poll(reply);
  const std::string code = effective_code(poll, context, memory, now);
  post_ready_flag(poll, code, env);
  const bool long_wait = long_startup_wait(code, memory, now);

  // A finding of the detection, else a hint of the last seconds while the board is ready, stands
  // in place of the code's line.
  std::optional<std::string> shown_instead = finding_line(poll.detection, code);
  note_hints(poll.detection, memory, now);
  std::optional<std::string> hint;
  if (memory.hint_until && now < *memory.hint_until) hint = memory.hint_text;
  if (!shown_instead && hint && one_of(code, kHintCodes)) shown_instead = hint;
  const std::optional<std::string> takeout = takeout_line(poll, code, memory, now);
  note_later(poll, code, memory, now);
  const bool missed_dart = memory.missed_dart_until && now < *memory.missed_dart_until;
  std::optional<std::string> line = live_line(code, poll.three_darts, poll.takeout, long_wait, reply);
  if (shown_instead) {
    line = shown_instead;
  } else if (missed_dart && one_of(code, {"READY", "EMPTY_RESET", "STARTUP_READY"})) {
    line = kMissedDartText;
  }

  if (std::optional<Picture> picture = read_board_3d(context.profile_root, state.board_3d_stamp)) {
    env.post([picture = *picture](WindowView& view) { ui_status::board_3d_image(view, picture); });
  }
  if (context.reference_refusal && refusal_cause_gone(poll, code, *context.reference_refusal, now)) {
    withdraw_reference_refusal(context, env);
  }
  // What stands over a ready board's own text: a displaced camera for as long as the last
  // detection names it, else the hint of the last seconds.
  std::optional<std::string> over_ready = displaced_line(poll.detection);
  if (!over_ready) over_ready = hint;
  post_live_line(poll, code, takeout, line, over_ready, missed_dart, context, env);
  post_engine_detail(poll, context, env);
}

}  // namespace orv::ui_controller
