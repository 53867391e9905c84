/*
 * Turns the cameras' JSON and a few measured values into five status chips and the one sentence of
 * advice that matters most. update_camera_diagnostics is the entry with memory: it keeps the
 * recent slow detections in the caller's history, decides whether detection counts as slow and
 * passes that on to camera_diagnostics_text, which keeps no state. There each section fills its
 * own chip and may add issues, and the most severe issue becomes the advice. The two line
 * functions at the end stand apart and describe a single camera each.
 */
#include "diagnostics/camera_diagnostics.h"

#include "diagnostics/status_lines.h"
#include "localization/text.h"
#include "core/text.h"
#include "board_status/camera_texts.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace orv::diagnostics {
namespace {

using core::json::Json;
using core::json::is_true;
using core::json::member;
using core::json::number_or;
using namespace std::chrono_literals;
using board_status::capture_starting_up;

constexpr auto kSlowWindow = 10s;
constexpr double kSlowDetectionMs = 600.0;
constexpr std::size_t kSlowResults = 3;
// Limits the rates, the issues and the bandwidth sum alike; further cameras in the input are
// ignored by all three.
constexpr std::size_t kJudgedCameras = 3;

// The separator goes in only once there is text, so leading empty parts leave no trace: "", "a",
// "b" give "a" + separator + "b".
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// Each threshold belongs to the worse level: with 200 and 600, 199 is good, 200 and 599 are a
// warning and 600 is a problem.
std::uint32_t latency_level(std::uint64_t ms, std::uint64_t warning, std::uint64_t problem) {
  return ms < warning ? kGood : ms < problem ? kWarning : kProblem;
}

// The cameras chip while a camera's rate is not known yet (it starts, or its rate is still being
// measured): a sentence instead of the figures.
constexpr const char* kRateUnknown = "Kameras starten · Bildrate folgt";
constexpr const char* kRateUnknownShort = "Kameras starten";

// The measured rate as the cameras chip shows it.
std::string rate_text(const Json& camera) { return fmt::format("{:.0f}", number_or(camera, "recent_fps", 0.0)); }

// The requested rate when the measured one is far below it and may be judged, else 0.
double target_rate(const Json& camera) {
  // Both limits must be undercut. At 30 requested, 11 measured returns 30 and 13 returns 0; at 20
  // requested, 11 returns 0 because it is not below half. Only an explicit false in
  // "fps_measurement_ready" withholds the judgement.
  const double recent = number_or(camera, "recent_fps", 0.0);
  const double requested = number_or(camera, "requested_fps", 0.0);
  const bool judged = member(camera, "fps_measurement_ready") != Json(false);
  return judged && recent < 12.0 && recent < requested / 2.0 ? requested : 0.0;
}

// MB/s that the uncompressed cameras among the first three need together.
double uncompressed_bandwidth(const std::vector<Json>& cameras) {
  double total = 0.0;
  for (std::size_t i = 0; i < cameras.size() && i < kJudgedCameras; ++i) {
    const Json& codec = member(cameras[i], "codec");
    if (codec != Json("YUY2") && codec != Json("YUYV") && codec != Json("UYVY")) continue;
    // These formats take two bytes per pixel. 640 × 480 at 30 frames is 18.4 MB/s, so three such
    // cameras need 55.3 MB/s. It uses the requested rate, because the measured one may already be
    // held down by the shortage.
    total += number_or(cameras[i], "reported_width", 0.0) * number_or(cameras[i], "reported_height", 0.0) * 2.0 *
             number_or(cameras[i], "requested_fps", 0.0) / 1'000'000.0;
  }
  return total;
}

// Seconds of a manual exposure "exposure=manual(e)" (2^e, e from -13 to 2), or none.
std::optional<double> exposure_seconds(const Json& camera) {
  const Json& lock = member(camera, "exposure_lock");
  if (!lock.is_string()) return std::nullopt;
  const std::string_view text = lock.get_ref<const std::string&>();
  constexpr std::string_view kMarker = "exposure=manual(";
  const std::size_t at = text.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view inside = text.substr(at + kMarker.size());
  // Without a closing bracket, find gives npos and the whole rest is kept; it then has to be a
  // number to pass.
  inside = inside.substr(0, inside.find(')'));
  inside = core::trim_ascii_whitespace(inside);
  // from_chars accepts a minus sign but no plus.
  if (!inside.empty() && inside.front() == '+') inside.remove_prefix(1);
  int exponent = 0;
  const auto [end, ec] = std::from_chars(inside.data(), inside.data() + inside.size(), exponent);
  // Comparing `end` refuses trailing text, so "-5.5" gives none instead of being read as -5.
  if (inside.empty() || ec != std::errc() || end != inside.data() + inside.size()) return std::nullopt;
  if (exponent < -13 || exponent > 2) return std::nullopt;
  // "exposure=manual(-5)" gives 1/32 s, that is 0.03125.
  return std::ldexp(1.0, exponent);
}

// The frame-rate advice for camera k at target `target`.
std::string frame_rate_advice(const Json& camera, std::size_t k, double target, double bandwidth) {
  // Tries the causes from the most direct evidence to the general one, and the first match wins:
  // damaged frames, then bandwidth, then exposure, then a sentence that names the usual reasons.
  // `target` must be above 0, since the exposure test divides by it; the caller asks only in that
  // case.
  const double measured = number_or(camera, "recent_fps", 0.0);
  const double damaged = number_or(camera, "truncated_frames", 0.0) + number_or(camera, "corrupt_frames", 0.0);
  const double frames = number_or(camera, "frames", 0.0);
  // Needs at least ten damaged frames, so that a few at the start do not decide, and a share of 30
  // %. Ten damaged beside 20 good ones pass (10 ≥ 9); beside 30 good ones they do not (10 < 12).
  if (damaged >= 10.0 && damaged >= 0.3 * (frames + damaged)) {
    return localization::compose(
        "Kamera {}: die meisten Bilder kommen unvollständig an (nur {:.0f} statt {:.0f} Bilder/s). Unter "
        "Einrichten ein anderes Format probieren (kleinere MJPG-Auflösung oder 15 FPS) oder die Kamera an einen "
        "anderen USB-Anschluss stecken.",
        k, measured, target);
  }
  // The sum covers all judged cameras, not just this one. The limit lies a little below the
  // roughly 50 MB/s that the text names.
  if (bandwidth > 45.0) {
    return localization::compose(
        "Kamera {} liefert nur {:.0f} statt {:.0f} Bilder/s · unkomprimiert brauchen die drei Kameras zusammen "
        "{:.0f} MB/s, durch eine USB-2-Leitung passen rund 50. Unter Einrichten ein MJPG-Format oder 640 × 480 "
        "wählen, oder die Kameras an getrennte USB-Anschlüsse stecken.",
        k, measured, target, bandwidth);
  }
  // An exposure longer than the frame interval caps the rate; 20 % is left as tolerance. At a
  // target of 30 the limit is 0.04 s: exponent -4 (1/16 s) is reported, -5 (1/32 s) is not.
  if (const std::optional<double> exposure = exposure_seconds(camera); exposure && *exposure > 1.2 / target) {
    return localization::compose(
        "Kamera {} belichtet 1/{:.0f} s lang und schafft deshalb nur {:.0f} statt {:.0f} Bilder/s · es ist zu "
        "dunkel: mehr Licht ans Board.",
        k, 1.0 / *exposure, measured, target);
  }
  return localization::compose(
      "Kamera {} liefert nur {:.0f} statt {:.0f} Bilder/s · meist zu wenig Licht (die Kamera belichtet dann "
      "länger) oder ein überlasteter USB-Anschluss bzw. eine zu hohe Auflösung.",
      k, measured, target);
}

// A count or size: a non-negative integer, or a non-negative number cut to one; else 0.
std::uint64_t count_of(const Json& camera, const char* key) {
  const Json& value = member(camera, key);
  if (const auto whole = core::json::unsigned_value(value)) return *whole;
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The upper bound stays below 2^64 (about 1.845e19), because converting a larger double to
    // this type is undefined. 29.9 becomes 29.
    if (std::isfinite(d) && d >= 0.0 && d < 1.8e19) return static_cast<std::uint64_t>(d);
  }
  return 0;
}

}  // namespace

// Covers two phases: the capture is still coming up, or pictures already arrive but their rate is
// not measured yet. A camera in neither phase that delivers nothing is not starting, so it can be
// reported as faulty.
bool camera_starting(const Json& camera) {
  if (capture_starting_up(camera)) return true;
  return member(camera, "fps_measurement_ready") == Json(false) && is_true(camera, "delivering");
}

// Not the opposite of camera_starting: a camera that neither starts nor delivers is false in both.
bool camera_live(const Json& camera) { return is_true(camera, "delivering") && !camera_starting(camera); }

// Detection counts as slow after three slow results in a row, all within the window. Slow results
// at 0, 4 and 9 s make it true at 9 s; at 10.5 s the first has expired and it is false again,
// without any new result. `now` must not run backwards between calls, because expiry only looks at
// the oldest entry.
CameraDiagnostics update_camera_diagnostics(const CameraDiagnosticsInput& input, SlowDetectionHistory& history,
                                            std::optional<double> captured_at_seconds, core::SteadyTime now) {
  // Forgets the history, so that slow results from before a stop do not add to those after the
  // next start.
  if (!input.cameras_active) {
    history.reset();
    return camera_diagnostics_text(input, false);
  }
  while (!history.slow.empty() && now - history.slow.front() > kSlowWindow) history.slow.pop_front();
  // The same result may be passed in many times; its capture time makes it count once. The test is
  // for a different time, not a later one, so a clock that starts over still brings new results.
  // NaN has to be kept out, since it differs even from itself and would count as new on every
  // call.
  if (captured_at_seconds && std::isfinite(*captured_at_seconds) && history.last_capture_time != captured_at_seconds) {
    history.last_capture_time = captured_at_seconds;
    if (input.detection_ms && std::isfinite(*input.detection_ms)) {
      if (*input.detection_ms >= kSlowDetectionMs) {
        history.slow.push_back(now);
        while (history.slow.size() > kSlowResults) history.slow.pop_front();
      } else {
        // One fast result ends the row, however many slow ones came before it.
        history.slow.clear();
      }
    }
  }
  return camera_diagnostics_text(input, history.slow.size() == kSlowResults);
}

// The position in `chips` is fixed: server, cameras, detection, transmission, PC. Each branch sets
// its chip, also when the value is missing, so none keeps its default.
CameraDiagnostics camera_diagnostics_text(const CameraDiagnosticsInput& input, bool slow_detection) {
  std::vector<DiagnosticIssue> issues;
  CameraDiagnostics out;

  // Server.
  if (!input.server_connected) {
    out.chips[0] = {"Server getrennt", kProblem, "Server offline", ""};
    issues.push_back({kProblem, "Keine Verbindung zum Server · Würfe werden gespeichert und nachgesendet. Internet prüfen."});
  } else if (!input.server_latency_ms) {
    out.chips[0] = {"Server verbunden", kGood, "Server online", ""};
  } else {
    const std::uint64_t latency = *input.server_latency_ms;
    out.chips[0] = {localization::compose("Server {} ms", latency), latency_level(latency, 200, 600)};
    if (latency >= 200) {
      // Repeats the limits given to latency_level above; change both together, or the chip and the
      // advice will disagree.
      issues.push_back({latency < 600 ? kWarning : kProblem,
                        localization::compose("Server antwortet langsam ({} ms) · Internetverbindung prüfen.", latency)});
    }
  }

  // Cameras.
  if (!input.cameras_active) {
    out.chips[1] = {"Kameras aus", kInactive};
  } else {
    std::uint32_t level = kGood;
    std::vector<std::string> rates;
    bool rates_known = true;
    // Summed before the loop, because the advice for the first camera already depends on the
    // cameras after it.
    const double bandwidth = uncompressed_bandwidth(input.cameras);
    for (std::size_t i = 0; i < input.cameras.size() && i < kJudgedCameras; ++i) {
      const Json& camera = input.cameras[i];
      const std::size_t k = i + 1;
      rates.push_back(rate_text(camera));
      // One starting camera is enough to replace all figures with the sentence, while the chip's
      // level still comes from the checks below.
      rates_known = rates_known && !camera_starting(camera);
      // Skips only a capture that is still coming up. A camera that delivers but has no measured
      // rate yet goes on to the picture and format checks; target_rate holds back the judgement of
      // its rate.
      if (capture_starting_up(camera)) continue;
      if (member(camera, "image_quality") == Json("DARK_FRAME")) {
        issues.push_back({kWarning, localization::compose("Kamera {} liefert ein sehr dunkles Bild · Beleuchtung und "
                                                "automatische Belichtung prüfen.",
                                                k)});
        // max keeps a problem found at an earlier camera from being lowered to a warning. The loop
        // goes on after a dark picture, so the same camera can also add a problem, which then
        // ranks first.
        level = std::max<std::uint32_t>(level, kWarning);
      }
      if (!is_true(camera, "delivering")) {
        issues.push_back({kProblem, localization::compose("Kamera {} liefert kein Bild · Kabel und USB-Anschluss prüfen.", k)});
        level = kProblem;
        // Without pictures, the format and the rate would only yield follow-up complaints that
        // hide the real cause.
        continue;
      }
      if (member(camera, "format_matches_requested") == Json(false)) {
        const Json& codec = member(camera, "codec");
        issues.push_back(
            {kProblem,
             localization::compose("Kamera {} hat MJPG nicht übernommen ({} × {} · {}). Unter Kameras einen gemeldeten "
                         "MJPG-Modus wählen und Vorschau prüfen; 30 FPS allein beheben keinen Formatfehler.",
                         k, core::json::write_compact(member(camera, "reported_width")),
                         core::json::write_compact(member(camera, "reported_height")),
                         core::json::text_or(codec, "unbekannt"))});
        level = kProblem;
        // The wrong format comes first; advice on the rate would be about a mode that was not
        // asked for.
        continue;
      }
      if (const double target = target_rate(camera); target > 0.0) {
        issues.push_back({kProblem, frame_rate_advice(camera, k, target, bandwidth)});
        level = kProblem;
      }
    }
    // Rates of 30, 29 and 30 give "Kameras 30 · 29 · 30 fps" and the short form "30·29·30 fps".
    out.chips[1] = rates_known ? StatusChip{localization::compose("Kameras {} fps", join(rates, " · ")), level,
                                            localization::compose("{} fps", join(rates, "·")), ""}
                               : StatusChip{kRateUnknown, level, kRateUnknownShort, ""};
  }

  // Detection.
  if (!input.cameras_active || !input.detection_ms) {
    out.chips[2] = {"Erkennung –", kInactive, "Erk. –", ""};
  } else {
    // A single slow result shows its figure but stays good; the warning depends on
    // `slow_detection` alone, so the chip and the issue below change together.
    out.chips[2] = {localization::compose("Erkennung {ms:.0f} ms", *input.detection_ms),
                    slow_detection ? kWarning : kGood, localization::compose("Erk. {ms:.0f} ms", *input.detection_ms),
                    ""};
    if (slow_detection) {
      issues.push_back({kWarning, "Mehrere Bildprüfungen dauern länger · bei verzögerter Wertung die Diagnose speichern."});
    }
  }

  // Transmission.
  if (input.pending > 0) {
    // Waiting throws take precedence over the last transmission time. They are a warning while the
    // server is connected and a problem without it, because then they cannot be sent for now.
    const bool one = input.pending == 1;
    out.chips[3] = {waiting_throws_text(input.pending),
                    input.server_connected ? kWarning : kProblem,
                    one ? localization::fixed_text("1 wartet") : localization::compose("{} warten", input.pending), ""};
  } else if (input.transmission_ms) {
    out.chips[3] = {localization::compose("Übertragung {} ms", *input.transmission_ms),
                    latency_level(*input.transmission_ms, 400, 1200),
                    localization::compose("Übertr. {} ms", *input.transmission_ms), ""};
  } else {
    out.chips[3] = {"Übertragung –", kInactive, "Übertr. –", ""};
  }

  // PC.
  if (input.cpu_percent && input.memory_percent) {
    // Needs both values; if one is missing, the other is not shown either. The level stays good
    // whatever the load, and no issue is added.
    out.chips[4] = {localization::compose("PC · CPU {:.0f} % · RAM {:.0f} %", *input.cpu_percent, *input.memory_percent), kGood,
                    localization::compose("CPU {:.0f} % · RAM {:.0f} %", *input.cpu_percent, *input.memory_percent),
                    localization::compose("CPU {:.0f} %", *input.cpu_percent)};
  } else {
    out.chips[4] = {"PC –", kInactive};
  }

  // Stable, so within a level the order of the sections decides: server, then cameras by number,
  // then detection. If camera 1 is dark (warning) and camera 2 delivers nothing (problem), the
  // advice is about camera 2. The remaining issues are dropped.
  std::stable_sort(issues.begin(), issues.end(),
                   [](const DiagnosticIssue& a, const DiagnosticIssue& b) { return a.level > b.level; });
  if (!issues.empty()) out.top_issue = issues.front().text;
  return out;
}

std::string camera_fps_line(const Json& camera) {
  const Json& state = member(camera, "state");
  // A stopped camera has no rate, and the age of its last picture only grows.
  if (state == Json(board_status::kStoppedState)) return board_status::kStoppedState;
  const Json& recent = member(camera, "recent_fps");
  const Json& age = member(camera, "frame_age_ms");
  // A missing or negative age is shown as a dash, not as a number.
  const bool age_known = age.is_number() && age.get<double>() >= 0.0;
  // The German decimal comma; the English window shows a point.
  std::string rate = recent.is_number() ? fmt::format("{:.1f}", recent.get<double>()) : std::string("—");
  // Replaced in the rate alone, before the line is put together, so that points in the state text
  // stay. A rate of 29.97 reads "30,0".
  std::replace(rate.begin(), rate.end(), '.', ',');
  return localization::compose("{} · {} FPS · {}", core::json::text_or(state, "Nicht geprüft"), rate,
                     age_known ? localization::compose("{:.0f} ms", age.get<double>()) : std::string("—"));
}

std::string camera_details_line(const Json& camera) {
  const std::string device = core::json::string_or(camera, "usb_device");
  // count_of gives 0 for missing, negative and non-numeric values too, so one unusable dimension
  // is enough to take this branch. The failure counters are shown in both forms.
  if (count_of(camera, "reported_width") == 0 || count_of(camera, "reported_height") == 0) {
    // A camera that delivers no picture (a stopped one) has no size to show.
    return localization::compose("{}\nKein Bildformat · Kamera liefert gerade kein Bild\nLesefehler: {} · beschädigte "
                                 "Bilder: {}\nNeu verbunden: {}",
                                 device, count_of(camera, "read_failures"), count_of(camera, "corrupt_frames"),
                                 count_of(camera, "reconnects"));
  }
  return localization::compose("{}\n{} × {} · {}\nLesefehler: {} · beschädigte Bilder: {}\nNeu verbunden: {}",
                     device, count_of(camera, "reported_width"),
                     count_of(camera, "reported_height"),
                     core::json::string_or(camera, "codec", "—"),
                     count_of(camera, "read_failures"), count_of(camera, "corrupt_frames"),
                     count_of(camera, "reconnects"));
}

}  // namespace orv::diagnostics
