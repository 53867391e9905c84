/*
 * Turns the status documents into the texts the window shows. Small helpers check the type of a
 * value before reading it, so one of the wrong type becomes a zero, a dash or a fallback text
 * instead of an error. The one function with a memory is update_camera_diagnostics: it first
 * brings the slow-detection history up to date, then adds one chip per topic in display order
 * while gathering issues, and finally picks one issue as the warning. That history belongs to the
 * caller, who has to pass the same object for every sample.
 */
#include "ui_controller/diagnostic_lines.h"

#include "board_status/status_texts.h"
#include "core/text.h"
#include "diagnostics/camera_texts.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace orv::ui_controller::lines {
namespace {

using core::json::is_true;
using core::json::member;
using core::json::unsigned_value;

using namespace std::chrono_literals;

// Zero stands for "no number", so a camera without a figure adds nothing to a sum and fails the
// "greater than" tests that follow.
double number_or_zero(const Json& object, const char* key) {
  const Json& value = member(object, key);
  return value.is_number() ? value.get<double>() : 0.0;
}

// Holds only for an explicit false. A null or a text is not false, so a camera that does not
// report a flag is not blamed for it.
bool is_false(const Json& object, const char* key) {
  const Json& value = member(object, key);
  return value.is_boolean() && !value.get<bool>();
}

// The fallback replaces values that are not text; an empty string is text and comes back empty.
std::string text_or(const Json& object, const char* key, std::string fallback) {
  const Json& value = member(object, key);
  return value.is_string() ? value.get<std::string>() : std::move(fallback);
}

bool positive_integer(const Json& value) {
  const std::optional<std::uint64_t> n = unsigned_value(value);
  return n && *n > 0;
}

// The rate text of one camera for the cameras chip.
std::string rate_text(const Json& camera) {
  // Start-up is tested first, because a starting camera has no meaningful rate yet. "misst" also
  // needs "delivering": a camera that sends nothing shows its number instead.
  if (diagnostics::capture_starting_up(camera)) return "startet";
  if (is_false(camera, "fps_measurement_ready") && is_true(camera, "delivering")) return "misst";
  return fmt::format("{:.0f}", number_or_zero(camera, "recent_fps"));
}

// The exposure time in seconds from "exposure=manual(<e>)", for −13 ≤ e ≤ 2.
std::optional<double> exposure_seconds(const Json& camera) {
  const Json& lock = member(camera, "exposure_lock");
  if (!lock.is_string()) return std::nullopt;
  const std::string& text = lock.get_ref<const std::string&>();
  const std::string marker = "exposure=manual(";
  const std::size_t at = text.find(marker);
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(text).substr(at + marker.size());
  // Without a closing bracket find gives npos and the whole rest is kept; the full-match test
  // below then decides whether it is a number.
  rest = rest.substr(0, rest.find(')'));
  rest = core::trim_ascii_whitespace(rest);
  int e = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), e);
  // The whole text must be one integer: "-6.5" stops at the point and is refused, as is an empty
  // text. The range is tested after the error code, since e stays 0 when parsing fails.
  if (error != std::errc() || end != rest.data() + rest.size() || e < -13 || e > 2) return std::nullopt;
  // The setting is an exponent of two: -6 gives 2^-6, which is 1/64 s.
  return std::ldexp(1.0, e);
}

// A problem found during one sample. The level uses the scale of the chips, where 1 is a warning
// and 2 is serious; the highest one decides the warning text.
struct Issue {
  int level;
  std::string text;
};

}  // namespace

std::array<std::string, 3> score_rows(const Json& round, const Json& cloud_darts, bool local_test) {
  std::array<std::string, 3> rows;
  for (std::size_t i = 0; i < 3; ++i) rows[i] = board_status::entry_delivery_text(round, cloud_darts, local_test, i);
  return rows;
}

std::vector<std::string> timed_rows(const Json& round, const Json& cloud_darts) {
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < 3; ++i) rows.push_back(board_status::entry_detail_text(round, cloud_darts, i));
  return rows;
}

// The first condition that holds wins, so the order is the priority: a needed check, waiting data,
// darts without a confirmed transfer, and the connection last. With two events pending and the
// cloud gone, the line names the two events and not the interruption.
std::string transport_status_line(const Json& status) {
  const Json& transport = member(status, "transport");
  if (is_true(member(status, "journal_recovery"), "review_required")) {
    return "Frühere lokale Ereignisse benötigen Prüfung · Daten bleiben gespeichert";
  }
  if (positive_integer(member(transport, "waiting_rounds"))) {
    return "Würfe lokal gespeichert · warten auf bestätigten Rundenwechsel";
  }
  if (const std::optional<std::uint64_t> pending = unsigned_value(member(transport, "pending")); pending && *pending > 0) {
    return fmt::format("{} Ereignis(se) gespeichert · warten auf Cloudbestätigung", *pending);
  }
  if (is_true(transport, "round_context_wait")) return "Rundenabschluss gespeichert · Webzuordnung wird bestätigt";
  if (positive_integer(member(transport, "held_recent"))) {
    return "Frühere Übertragung benötigt Prüfung · Belege bleiben gespeichert";
  }
  // Comparing JSON with a text is simply false for other types, so a dart without a status is
  // passed over. One match is enough, whichever dart it is.
  const Json& darts = member(status, "darts");
  if (darts.is_array()) {
    for (const Json& dart : darts) {
      const Json& s = member(dart, "status");
      if (s == "unassigned" || s == "board_only" || s == "rejected") {
        return "Wurf ohne bestätigte Spielübertragung · Dart anklicken und im Web prüfen";
      }
    }
  }
  if (is_true(status, "connected")) {
    return is_true(status, "game_connected") ? "Web-Spiel verbunden · Übertragung bereit"
                                             : "Web-Spiel fehlt · Spiel mit demselben Konto öffnen";
  }
  return "Cloud unterbrochen · gespeicherte Ereignisse werden erneut gesendet";
}

std::string cloud_timing_line(const Json& transport) {
  const std::optional<std::uint64_t> p50 = unsigned_value(member(transport, "ack_p50_ms"));
  const std::optional<std::uint64_t> p95 = unsigned_value(member(transport, "ack_p95_ms"));
  // Both percentiles are needed for the sentence; with only one of them the line still says that
  // measuring has yet to start.
  if (!p50 || !p95) return "Cloud-Zeitmessung startet mit dem ersten bestätigten Wurf";
  return fmt::format("Cloud-Antwort: meist {} ms · 95 % bis {} ms · {} letzte Bestätigungen", *p50, *p95,
                     unsigned_value(member(transport, "samples")).value_or(0));
}

std::string media_status_line(const Json& media) {
  std::vector<std::string> rates;
  const Json& streams = member(media, "streams");
  if (streams.is_array()) {
    for (const Json& stream : streams) {
      // A stream with no requested rate has no viewer, so it is left out even if it still reports
      // an actual rate. When this leaves nothing, the line says that nobody asks for images.
      if (!positive_integer(member(stream, "requested_fps"))) continue;
      rates.push_back(fmt::format("K{} {}: {:.1f} FPS", core::json::write_compact(member(stream, "camera")),
                                  member(stream, "view") == "warped" ? "Board" : "Original",
                                  number_or_zero(stream, "actual_fps")));
    }
  }
  if (rates.empty()) return "Internetvideo · kein Zuschauer fordert Bilder an";
  return fmt::format("Internetvideo über Cloud · {} · {}", is_true(media, "connected") ? "verbunden" : "verbindet neu",
                     fmt::join(rates, " / "));
}

std::string camera_fps_line(const Json& camera) {
  const Json& fps = member(camera, "recent_fps");
  const Json& age = member(camera, "frame_age_ms");
  // A negative age shows as a dash, like a missing one, while an age of 0 is a real reading and
  // shows as "0 ms".
  return fmt::format("{} · {} FPS · {}", text_or(camera, "state", "Nicht geprüft"),
                     fps.is_number() ? fmt::format("{:.1f}", fps.get<double>()) : std::string("—"),
                     age.is_number() && age.get<double>() >= 0 ? fmt::format("{:.0f} ms", age.get<double>())
                                                               : std::string("—"));
}

std::string camera_details_line(const Json& camera) {
  // Counters that are missing or not unsigned read as 0, so the text keeps its four lines for
  // every camera.
  auto count = [&](const char* key) { return unsigned_value(member(camera, key)).value_or(0); };
  return fmt::format("{}\n{} × {} · {}\nLesefehler: {} · beschädigte Bilder: {}\nNeu verbunden: {}",
                     text_or(camera, "usb_device", ""), count("reported_width"), count("reported_height"),
                     text_or(camera, "codec", "—"), count("read_failures"), count("corrupt_frames"),
                     count("reconnects"));
}

// Meant to be called once per sample with a clock that does not run backwards. Every branch below
// adds exactly one chip per topic, so the result has five chips in a fixed order, also when
// readings are missing.
CameraDiagnostics update_camera_diagnostics(const CameraDiagnosticsInput& input, CameraDiagnosticsHistory& history,
                                            std::optional<double> captured_at_seconds, core::SteadyTime now) {
  // Slow-detection history: three slow results in a row, the oldest at most 10 s ago.
  if (!input.cameras_active) {
    // With the cameras off both parts are forgotten, so slow results from before a stop cannot
    // count towards the three of the next run.
    history.last_capture.reset();
    history.slow.clear();
  } else {
    while (!history.slow.empty() && now - history.slow.front() > 10s) history.slow.pop_front();
    // Several samples can see the same detection, so a result counts only when its capture time is
    // new. The finite test matters because NaN differs from itself and would look new in every
    // sample.
    if (captured_at_seconds && std::isfinite(*captured_at_seconds) && history.last_capture != captured_at_seconds) {
      // Noted even when no duration came with it; a duration that arrives later for the same
      // capture is therefore not counted.
      history.last_capture = captured_at_seconds;
      if (input.detection_ms && std::isfinite(*input.detection_ms)) {
        // Exactly 600 ms is slow. One faster result clears the series: 700, 650, 400 and 800 ms
        // leave a single entry, that of the 800.
        if (*input.detection_ms >= 600) {
          history.slow.push_back(now);
          while (history.slow.size() > 3) history.slow.pop_front();
        } else {
          history.slow.clear();
        }
      }
    }
  }
  // The state ends by itself when entries age out. Slow results at 0, 4 and 8 s hold it until 10
  // s; a sample at 11 s drops the first and only two remain.
  const bool slow = input.cameras_active && history.slow.size() == 3;

  CameraDiagnostics out;
  std::vector<Issue> issues;

  // Server.
  if (!input.server_connected) {
    out.chips.push_back({"Server getrennt", 2});
    issues.push_back({2, "Keine Verbindung zum Server · Würfe werden gespeichert und nachgesendet. Internet prüfen."});
  } else if (!input.server_ms) {
    out.chips.push_back({"Server verbunden", 0});
  } else {
    const std::uint64_t l = *input.server_ms;
    // The limits belong to the higher level: 199 ms is 0, 200 ms is 1 and 600 ms is 2.
    const int level = l < 200 ? 0 : l < 600 ? 1 : 2;
    out.chips.push_back({fmt::format("Server {} ms", l), level});
    if (level > 0) issues.push_back({level, fmt::format("Server antwortet langsam ({} ms) · Internetverbindung prüfen.", l)});
  }

  // Cameras.
  const std::size_t count = input.cameras.is_array() ? std::min<std::size_t>(input.cameras.size(), 3) : 0;
  if (!input.cameras_active) {
    out.chips.push_back({"Kameras aus", 3});
  } else {
    // The total over the cameras is needed before the loop that judges each one, because its
    // advice quotes the whole load.
    double bandwidth = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const Json& camera = input.cameras[i];
      const Json& codec = member(camera, "codec");
      if (codec == "YUY2" || codec == "YUYV" || codec == "UYVY") {
        // These formats take 2 bytes per pixel. At 640 × 480 and 30 fps that is 18.4 MB/s for one
        // camera and 55.3 MB/s for three, which is above the limit of 45 used below. The requested
        // rate counts, since the measured one may already have dropped.
        bandwidth += number_or_zero(camera, "reported_width") * number_or_zero(camera, "reported_height") * 2 *
                     number_or_zero(camera, "requested_fps") / 1'000'000.0;
      }
    }
    int level = 0;
    std::vector<std::string> rates;
    for (std::size_t i = 0; i < count; ++i) {
      const Json& camera = input.cameras[i];
      rates.push_back(rate_text(camera));
      const std::size_t k = i + 1;
      // The chip already has this camera's text; it raises no issue while it is still starting.
      if (diagnostics::capture_starting_up(camera)) continue;
      if (member(camera, "image_quality") == "DARK_FRAME") {
        issues.push_back({1, fmt::format("Kamera {} liefert ein sehr dunkles Bild · Beleuchtung und automatische "
                                         "Belichtung prüfen.",
                                         k)});
        // A dark image does not end the checks, so the same camera can add a more serious issue.
        // max keeps a level 2 set by an earlier camera.
        level = std::max(level, 1);
      }
      if (!is_true(camera, "delivering")) {
        issues.push_back({2, fmt::format("Kamera {} liefert kein Bild · Kabel und USB-Anschluss prüfen.", k)});
        level = 2;
        // Without images a statement about format or rate would mean nothing, so the next camera
        // follows.
        continue;
      }
      if (is_false(camera, "format_matches_requested")) {
        issues.push_back(
            {2, fmt::format("Kamera {} hat MJPG nicht übernommen ({} × {} · {}). Unter Kameras einen gemeldeten "
                            "MJPG-Modus wählen und Vorschau prüfen; 30 FPS allein beheben keinen Formatfehler.",
                            k, core::json::write_compact(member(camera, "reported_width")),
                            core::json::write_compact(member(camera, "reported_height")),
                            text_or(camera, "codec", "unbekannt"))});
        level = 2;
        continue;
      }
      const double measured = number_or_zero(camera, "recent_fps");
      const double requested = number_or_zero(camera, "requested_fps");
      // A target of 0 means no finding. The rate must be below 12 and below half of the request:
      // 11 of 30 is too slow, while 8 of 15 is not, because half is 7.5. During measuring nothing
      // is judged.
      const double target =
          measured < 12 && measured < requested / 2 && !is_false(camera, "fps_measurement_ready") ? requested : 0;
      if (target <= 0) continue;
      level = 2;
      const double broken = number_or_zero(camera, "truncated_frames") + number_or_zero(camera, "corrupt_frames");
      const double frames = number_or_zero(camera, "frames");
      const std::optional<double> exposure = exposure_seconds(camera);
      std::string text;
      // The causes are tried in order and the first that fits gives the text: broken images, USB
      // load, long exposure, then the general advice. Broken images need at least ten, so that a
      // few early ones decide nothing, and a 30 % share: 40 broken beside 60 good ones qualify.
      if (broken >= 10 && broken >= 0.3 * (frames + broken)) {
        text = fmt::format("Kamera {}: die meisten Bilder kommen unvollständig an (nur {:.0f} statt {:.0f} Bilder/s). "
                           "Unter Einrichten ein anderes Format probieren (kleinere MJPG-Auflösung oder 15 FPS) oder "
                           "die Kamera an einen anderen USB-Anschluss stecken.",
                           k, measured, target);
      } else if (bandwidth > 45) {
        text = fmt::format("Kamera {} liefert nur {:.0f} statt {:.0f} Bilder/s · unkomprimiert brauchen die drei "
                           "Kameras zusammen {:.0f} MB/s, durch eine USB-2-Leitung passen rund 50. Unter Einrichten "
                           "ein MJPG-Format oder 640 × 480 wählen, oder die Kameras an getrennte USB-Anschlüsse "
                           "stecken.",
                           k, measured, target, bandwidth);
      } else if (exposure && *exposure > 1.2 / target) {
        // The exposure is too long when it exceeds the time per image by more than a fifth. For 30
        // fps the limit is 1.2 / 30 = 0.04 s: exponent -4 (0.0625 s) is over it, -5 (0.03125 s) is
        // not. Without a readable manual exposure the general text below applies.
        text = fmt::format("Kamera {} belichtet 1/{:.0f} s lang und schafft deshalb nur {:.0f} statt {:.0f} Bilder/s "
                           "· es ist zu dunkel: mehr Licht ans Board.",
                           k, 1.0 / *exposure, measured, target);
      } else {
        text = fmt::format("Kamera {} liefert nur {:.0f} statt {:.0f} Bilder/s · meist zu wenig Licht (die Kamera "
                           "belichtet dann länger) oder ein überlasteter USB-Anschluss bzw. eine zu hohe Auflösung.",
                           k, measured, target);
      }
      issues.push_back({2, std::move(text)});
    }
    out.chips.push_back({fmt::format("Kameras {} fps", fmt::join(rates, " · ")), level});
  }

  // Detection.
  if (!input.cameras_active || !input.detection_ms) {
    out.chips.push_back({"Erkennung –", 3});
  } else {
    // A single slow result does not change the level; only the series from the history does.
    out.chips.push_back({fmt::format("Erkennung {:.0f} ms", *input.detection_ms), slow ? 1 : 0});
    if (slow) issues.push_back({1, "Mehrere Bildprüfungen dauern länger · bei verzögerter Wertung die Diagnose speichern."});
  }

  // Transmission.
  if (input.pending > 0) {
    // Waiting darts take the place of the transmission time. They are level 1 while the server is
    // connected and 2 when it is not.
    out.chips.push_back({fmt::format("{} {} warten", input.pending, input.pending == 1 ? "Wurf" : "Würfe"),
                         input.server_connected ? 1 : 2});
  } else if (input.transmission_ms) {
    const std::uint64_t t = *input.transmission_ms;
    out.chips.push_back({fmt::format("Übertragung {} ms", t), t < 400 ? 0 : t < 1200 ? 1 : 2});
  } else {
    out.chips.push_back({"Übertragung –", 3});
  }

  // PC.
  if (input.cpu_percent && input.memory_percent) {
    // Shown only when both readings exist. The level stays 0 at any load, and no issue comes from
    // it.
    out.chips.push_back({fmt::format("PC · CPU {:.0f} % · RAM {:.0f} %", *input.cpu_percent, *input.memory_percent), 0});
  } else {
    out.chips.push_back({"PC –", 3});
  }

  // The sort is stable, so among equal levels the order of the checks decides: server before
  // cameras, camera 1 before camera 3. A slow server at level 1 still gives way to a camera
  // without an image at level 2.
  std::stable_sort(issues.begin(), issues.end(), [](const Issue& a, const Issue& b) { return a.level > b.level; });
  if (!issues.empty()) out.warning = issues.front().text;
  return out;
}

}  // namespace orv::ui_controller::lines
