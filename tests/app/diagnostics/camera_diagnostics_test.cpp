/*
 * Pins the exact wording, level and short forms of the German status texts that are built from a
 * CameraDiagnosticsInput, along with some of their English translations. Most tests start from one
 * healthy station, patch a few JSON members or fields, call camera_diagnostics_text and compare
 * chips and the single top advice. Chips are addressed by position: server, cameras, detection,
 * transmission or waiting throws, PC. The slow-detection test instead goes through
 * update_camera_diagnostics, which carries a SlowDetectionHistory from poll to poll and depends on
 * the capture time and clock passed in. The last test covers the two per-camera text lines, which
 * need only a camera's JSON.
 */
#include "diagnostics/camera_diagnostics.h"

#include "localization/localization.h"

#include <gtest/gtest.h>

#include <functional>

namespace orv::diagnostics {
namespace {

using core::json::Json;
using namespace std::chrono_literals;

// Baseline that raises no advice: 30 of 30 fps, a finished start, MJPG accepted at 1280 × 720 and
// no damaged frames. Cases overwrite single members, so a value changed here shifts the
// expectation of each case that leaves that member alone.
Json healthy_camera() {
  return {{"running", true},          {"classic_startup_ready", true}, {"capture_uptime_ms", 60000},
          {"recent_fps", 30.0},       {"requested_fps", 30},           {"fps_measurement_ready", true},
          {"delivering", true},       {"format_matches_requested", true}, {"codec", "MJPG"},
          {"reported_width", 1280},   {"reported_height", 720},        {"frames", 9000},
          {"truncated_frames", 0},    {"corrupt_frames", 0},           {"exposure_lock", "exposure=auto"}};
}

// Connected without a latency value, three healthy cameras, a fast detection, nothing pending.
CameraDiagnosticsInput healthy_station() {
  CameraDiagnosticsInput input;
  input.server_connected = true;
  input.cameras_active = true;
  input.cameras = {healthy_camera(), healthy_camera(), healthy_camera()};
  // The fractions make rounding visible: 84.4 shows as 84, 12.4 as 12 and 40.6 as 41. Cutting off
  // the decimals would give 40 for the memory figure and fail the test.
  input.detection_ms = 84.4;
  input.transmission_ms = 120;
  input.cpu_percent = 12.4;
  input.memory_percent = 40.6;
  return input;
}

constexpr const char* kOffline = "Keine Verbindung zum Server · Würfe werden gespeichert und nachgesendet. Internet prüfen.";
// Starts after the camera's name, so a case can put "Kamera 1 " in front. The figures 11 and 30
// are fixed in the text, so it fits only cases with 11 of 30 fps; the 9.6 of 20 case spells out
// its own sentence.
constexpr const char* kLight =
    "liefert nur 11 statt 30 Bilder/s · meist zu wenig Licht (die Kamera belichtet dann länger) oder ein überlasteter "
    "USB-Anschluss bzw. eine zu hohe Auflösung.";

TEST(CameraDiagnostics, HealthyStationShowsFiveGoodChipsAndNoAdvice) {
  const CameraDiagnostics d = camera_diagnostics_text(healthy_station(), false);
  // Each with its shorter forms for a narrow bottom bar (empty: the longer form stands).
  const std::array<StatusChip, 5> expected = {{{"Server verbunden", kGood, "Server online", ""},
                                               {"Kameras 30 · 30 · 30 fps", kGood, "30·30·30 fps", ""},
                                               {"Erkennung 84 ms", kGood, "Erk. 84 ms", ""},
                                               {"Übertragung 120 ms", kGood, "Übertr. 120 ms", ""},
                                               {"PC · CPU 12 % · RAM 41 %", kGood, "CPU 12 % · RAM 41 %", "CPU 12 %"}}};
  // Compares whole chips, so the short forms count here, unlike in the table test further down.
  EXPECT_EQ(d.chips, expected);
  EXPECT_EQ(d.top_issue, "");

  // A default input has no connection, no active cameras and no figures. The missing server is a
  // problem and gives the advice, while the other four chips are merely inactive. The second
  // argument is true here, yet the detection chip is still expected to be inactive.
  CameraDiagnosticsInput off;
  const CameraDiagnostics idle = camera_diagnostics_text(off, true);
  const std::array<StatusChip, 5> inactive = {{{"Server getrennt", kProblem, "Server offline", ""},
                                               {"Kameras aus", kInactive},
                                               {"Erkennung –", kInactive, "Erk. –", ""},
                                               {"Übertragung –", kInactive, "Übertr. –", ""},
                                               {"PC –", kInactive}}};
  EXPECT_EQ(idle.chips, inactive);
  EXPECT_EQ(idle.top_issue, kOffline);
}

// The short forms of a station with figures: the server's stays as it is, the cameras keep their
// rates, the throws waiting keep their count.
TEST(CameraDiagnostics, ShortFormsKeepEveryFigureThatCounts) {
  CameraDiagnosticsInput input = healthy_station();
  input.server_latency_ms = 104;
  // 17 of 30 fps is reduced but still good, so the chip keeps its level and shows the lower rate
  // in both forms.
  input.cameras[1].update(Json{{"recent_fps", 17.0}});
  // Waiting throws take over the fourth chip: the transmission time of 120 ms is still set but no
  // longer shown.
  input.pending = 12;
  input.cpu_percent = 70.4;
  const CameraDiagnostics d = camera_diagnostics_text(input, false);
  const std::array<StatusChip, 5> expected = {{{"Server 104 ms", kGood},
                                               {"Kameras 30 · 17 · 30 fps", kGood, "30·17·30 fps", ""},
                                               {"Erkennung 84 ms", kGood, "Erk. 84 ms", ""},
                                               {"12 Würfe warten", kWarning, "12 warten", ""},
                                               {"PC · CPU 70 % · RAM 41 %", kGood, "CPU 70 % · RAM 41 %", "CPU 70 %"}}};
  EXPECT_EQ(d.chips, expected);
  // One dart waits: the verb in the singular, in both forms.
  input.pending = 1;
  EXPECT_EQ(camera_diagnostics_text(input, false).chips[3], (StatusChip{"1 Wurf wartet", kWarning, "1 wartet", ""}));
}

// Regression: while the cameras started, the bottom bar read "Kameras misst · misst · startet fps"
// ("Cameras measuring · measuring · starting fps") for about 2 s. While a camera's rate is not
// known, the chip says so in a sentence, in both forms and both languages; the rates follow once
// each is measured.
TEST(CameraDiagnostics, ASentenceWhileARateIsNotKnown) {
  // The baseline's recent_fps of 30 and its finished measurement stay in place, so the unfinished
  // start at 800 ms is what makes this camera's rate unknown.
  const Json starting = {{"capture_uptime_ms", 800}, {"classic_startup_ready", false}};
  // 4 fps would be far too slow if it were judged. Because the measurement is not ready, the chip
  // stays good and shows no figure.
  const Json measuring = {{"fps_measurement_ready", false}, {"recent_fps", 4.0}};
  // One unknown rate out of three is enough for this sentence; the known rates of the other
  // cameras are then left out too.
  const StatusChip sentence{"Kameras starten · Bildrate folgt", kGood, "Kameras starten", ""};
  const struct {
    const char* name;
    std::array<Json, 3> changes;
    StatusChip chip;
  } cases[] = {
      {"two measuring, one starting", {measuring, measuring, starting}, sentence},
      {"all three starting", {starting, starting, starting}, sentence},
      {"one still measuring", {Json::object(), measuring, Json::object()}, sentence},
      {"all measured", {Json::object(), Json::object(), Json::object()},
       {"Kameras 30 · 30 · 30 fps", kGood, "30·30·30 fps", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CameraDiagnosticsInput input = healthy_station();
    // Merges the changes into the healthy camera, and an empty object leaves it as it was.
    for (std::size_t i = 0; i < 3; ++i) input.cameras[i].update(c.changes[i]);
    // Copies the chip, because the result it comes from is a temporary that is gone after this
    // statement.
    const StatusChip chip = camera_diagnostics_text(input, false).chips[1];
    EXPECT_EQ(chip, c.chip);
    EXPECT_EQ(chip.text.find("misst"), std::string::npos);
    // The search does not hit the new sentence: "starten" ends in n, so it does not contain
    // "startet".
    EXPECT_EQ(chip.text.find("startet"), std::string::npos);
  }
  EXPECT_EQ(localization::tr_for(true, sentence.text), "Cameras starting · frame rate follows");
  EXPECT_EQ(localization::tr_for(true, sentence.short_text), "Cameras starting");
}

// One table: each case changes the healthy station and names the chip it checks and the advice.
TEST(CameraDiagnostics, ChipsAndTheTopAdvice) {
  struct Case {
    const char* name;
    // Receives a fresh healthy station and alters it in place. std::function lets plain lambdas
    // and the capturing ones from the camera helper share one table.
    std::function<void(CameraDiagnosticsInput&)> change;
    // Index into the chips: 0 server, 1 cameras, 2 detection, 3 transmission or waiting throws, 4
    // PC.
    std::size_t chip;
    StatusChip expected;
    // The one advice that wins when several things are wrong. The cases fix parts of the order: a
    // lost server comes before a missing image, a missing image before a dark one, and a refused
    // format before a low rate. A low rate is then explained by its likely cause; with 8 truncated
    // and 4 corrupt of 20 frames, 12 of 20 are damaged, so the advice speaks of most frames.
    std::string top_issue;
  };
  // Both values are captured by copy, since the returned lambda runs long after this call. The
  // index counts from 0 while the texts count from 1, so camera(0, ...) leads to "Kamera 1".
  auto camera = [](std::size_t c, const Json& members) {
    return [c, members](CameraDiagnosticsInput& in) { in.cameras[c].update(members); };
  };
  // Limits are tested from both sides where it matters: 199 and 200 ms for the server, 399 and 400
  // ms for transmission, 1999 and 2000 ms for the start. For the rate, 14 of 30 (47 %) passes
  // while 9.6 of 20 (48 %) does not, so a plain share of the requested rate cannot replace the
  // rule. The exposure value is a power of two in seconds: -3 means 1/8 s, too long for 30 fps,
  // while -6 means 1/64 s, which leaves room for it, so the general light advice stays.
  const std::vector<Case> cases = {
      {"server 199 ms", [](auto& in) { in.server_latency_ms = 199; }, 0, {"Server 199 ms", kGood}, ""},
      {"server 200 ms", [](auto& in) { in.server_latency_ms = 200; }, 0, {"Server 200 ms", kWarning},
       "Server antwortet langsam (200 ms) · Internetverbindung prüfen."},
      {"server 600 ms", [](auto& in) { in.server_latency_ms = 600; }, 0, {"Server 600 ms", kProblem},
       "Server antwortet langsam (600 ms) · Internetverbindung prüfen."},
      {"one throw waiting", [](auto& in) { in.pending = 1; }, 3, {"1 Wurf wartet", kWarning}, ""},
      {"two waiting offline",
       [](auto& in) {
         // Waiting throws alone are a warning without advice. Together with the lost connection
         // the same chip becomes a problem.
         in.pending = 2;
         in.server_connected = false;
       },
       3, {"2 Würfe warten", kProblem}, kOffline},
      {"transmission 399 ms", [](auto& in) { in.transmission_ms = 399; }, 3, {"Übertragung 399 ms", kGood}, ""},
      {"transmission 400 ms", [](auto& in) { in.transmission_ms = 400; }, 3, {"Übertragung 400 ms", kWarning}, ""},
      {"transmission 1200 ms", [](auto& in) { in.transmission_ms = 1200; }, 3, {"Übertragung 1200 ms", kProblem}, ""},
      {"14 of 30 fps is no issue", camera(0, {{"recent_fps", 14.0}}), 1, {"Kameras 14 · 30 · 30 fps", kGood}, ""},
      {"11 of 30 fps", camera(0, {{"recent_fps", 11.0}}), 1, {"Kameras 11 · 30 · 30 fps", kProblem},
       std::string("Kamera 1 ") + kLight},
      {"9.6 of 20 fps", camera(1, {{"recent_fps", 9.6}, {"requested_fps", 20}}), 1,
       {"Kameras 30 · 10 · 30 fps", kProblem},
       "Kamera 2 liefert nur 10 statt 20 Bilder/s · meist zu wenig Licht (die Kamera belichtet dann länger) oder ein "
       "überlasteter USB-Anschluss bzw. eine zu hohe Auflösung."},
      {"an unmeasured rate is not judged", camera(0, {{"recent_fps", 3.0}, {"fps_measurement_ready", false}}), 1,
       {"Kameras starten · Bildrate folgt", kGood, "Kameras starten", ""}, ""},
      {"three YUY2 cameras at 720p30",
       [](auto& in) {
         // YUY2 takes 2 bytes per pixel: 1280 × 720 × 2 × 30 is about 55.3 MB/s per camera, and
         // three make the 166 MB/s in the advice. The single 640 × 480 camera in the next case
         // needs about 18 MB/s, below the 50 named there, so it gets the light advice.
         for (Json& c : in.cameras) c["codec"] = "YUY2";
         in.cameras[1]["recent_fps"] = 11.0;
       },
       1, {"Kameras 30 · 11 · 30 fps", kProblem},
       "Kamera 2 liefert nur 11 statt 30 Bilder/s · unkomprimiert brauchen die drei Kameras zusammen 166 MB/s, durch "
       "eine USB-2-Leitung passen rund 50. Unter Einrichten ein MJPG-Format oder 640 × 480 wählen, oder die Kameras "
       "an getrennte USB-Anschlüsse stecken."},
      {"one YUY2 camera at 640 x 480 stays below the USB 2 limit",
       camera(0, {{"codec", "YUY2"}, {"reported_width", 640}, {"reported_height", 480}, {"recent_fps", 11.0}}),
       1, {"Kameras 11 · 30 · 30 fps", kProblem}, std::string("Kamera 1 ") + kLight},
      {"exposure 1/8 s", camera(0, {{"recent_fps", 11.0}, {"exposure_lock", "exposure=manual( -3 ) gain=4"}}), 1,
       {"Kameras 11 · 30 · 30 fps", kProblem},
       "Kamera 1 belichtet 1/8 s lang und schafft deshalb nur 11 statt 30 Bilder/s · es ist zu dunkel: mehr Licht ans "
       "Board."},
      {"exposure 1/64 s", camera(0, {{"recent_fps", 11.0}, {"exposure_lock", "exposure=manual(-6)"}}), 1,
       {"Kameras 11 · 30 · 30 fps", kProblem}, std::string("Kamera 1 ") + kLight},
      {"exposure out of range", camera(0, {{"recent_fps", 11.0}, {"exposure_lock", "exposure=manual(-14)"}}), 1,
       {"Kameras 11 · 30 · 30 fps", kProblem}, std::string("Kamera 1 ") + kLight},
      {"mostly damaged frames",
       camera(2, {{"recent_fps", 11.0}, {"frames", 20}, {"truncated_frames", 8}, {"corrupt_frames", 4}}), 1,
       {"Kameras 30 · 30 · 11 fps", kProblem},
       "Kamera 3: die meisten Bilder kommen unvollständig an (nur 11 statt 30 Bilder/s). Unter Einrichten ein anderes "
       "Format probieren (kleinere MJPG-Auflösung oder 15 FPS) oder die Kamera an einen anderen USB-Anschluss "
       "stecken."},
      {"starting at 1999 ms",
       camera(0, {{"capture_uptime_ms", 1999}, {"classic_startup_ready", false}, {"delivering", false},
                  {"recent_fps", 0.0}, {"image_quality", "DARK_FRAME"}}),
       1, {"Kameras starten · Bildrate folgt", kGood, "Kameras starten", ""}, ""},
      {"judged at 2000 ms",
       camera(0, {{"capture_uptime_ms", 2000}, {"classic_startup_ready", false}, {"delivering", false},
                  {"recent_fps", 0.0}}),
       1, {"Kameras 0 · 30 · 30 fps", kProblem}, "Kamera 1 liefert kein Bild · Kabel und USB-Anschluss prüfen."},
      {"dark image", camera(1, {{"image_quality", "DARK_FRAME"}}), 1, {"Kameras 30 · 30 · 30 fps", kWarning},
       "Kamera 2 liefert ein sehr dunkles Bild · Beleuchtung und automatische Belichtung prüfen."},
      {"dark and no image: the missing image first",
       camera(1, {{"image_quality", "DARK_FRAME"}, {"delivering", false}}), 1, {"Kameras 30 · 30 · 30 fps", kProblem},
       "Kamera 2 liefert kein Bild · Kabel und USB-Anschluss prüfen."},
      {"format refused", camera(0, {{"format_matches_requested", false}, {"codec", "YUY2"}, {"recent_fps", 5.0}}), 1,
       {"Kameras 5 · 30 · 30 fps", kProblem},
       "Kamera 1 hat MJPG nicht übernommen (1280 × 720 · YUY2). Unter Kameras einen gemeldeten MJPG-Modus wählen und "
       "Vorschau prüfen; 30 FPS allein beheben keinen Formatfehler."},
      {"format refused without a size or codec",
       [](auto& in) {
         // Assigns instead of merging, so the baseline members are gone. The missing rate reads as
         // 0, and missing readiness flags do not count as still starting. The advice prints the
         // size as JSON values, hence "640.0" and "null", and a missing codec as "unbekannt".
         in.cameras[0] = {{"delivering", true}, {"format_matches_requested", false}, {"reported_width", 640.0}};
       },
       1, {"Kameras 0 · 30 · 30 fps", kProblem},
       "Kamera 1 hat MJPG nicht übernommen (640.0 × null · unbekannt). Unter Kameras einen gemeldeten MJPG-Modus "
       "wählen und Vorschau prüfen; 30 FPS allein beheben keinen Formatfehler."},
      {"no server and camera 2 without image: the server first",
       [](auto& in) {
         in.server_connected = false;
         // The camera chip still turns to a problem although all three rates read 30; only the
         // advice gives way to the server.
         in.cameras[1]["delivering"] = false;
       },
       1, {"Kameras 30 · 30 · 30 fps", kProblem}, kOffline},
      {"no detection time", [](auto& in) { in.detection_ms.reset(); }, 2, {"Erkennung –", kInactive}, ""},
      {"cameras off", [](auto& in) { in.cameras_active = false; }, 2, {"Erkennung –", kInactive}, ""},
      {"no memory figure", [](auto& in) { in.memory_percent.reset(); }, 4, {"PC –", kInactive}, ""},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so no change carries over to the next one.
    CameraDiagnosticsInput input = healthy_station();
    c.change(input);
    const CameraDiagnostics d = camera_diagnostics_text(input, false);
    // Only text and level are compared, because most cases leave out the short forms that the real
    // chip carries.
    EXPECT_EQ(d.chips[c.chip].text, c.expected.text) << c.name;
    EXPECT_EQ(d.chips[c.chip].level, c.expected.level) << c.name;
    EXPECT_EQ(d.top_issue, c.top_issue) << c.name;
  }
}

TEST(CameraDiagnostics, ThreeSlowDetectionsInARowWithinTenSeconds) {
  core::ManualClock clock;
  SlowDetectionHistory history;
  CameraDiagnosticsInput input = healthy_station();
  // The capture time tells results apart: a poll that passes the same value again adds nothing to
  // the history.
  double captured = 100.0;
  // One poll with a new detection result of `ms`; whether it shows the slow-detection warning.
  auto poll = [&](double ms, bool new_result = true) {
    input.detection_ms = ms;
    if (new_result) captured += 1.0;
    const CameraDiagnostics d = update_camera_diagnostics(input, history, captured, clock.now());
    // The clock moves after the update, so successive polls are judged 2 s apart and the first one
    // at the starting time.
    clock.advance(2s);
    return d.chips[2].level == kWarning;
  };
  EXPECT_FALSE(poll(650));
  EXPECT_FALSE(poll(700));
  EXPECT_FALSE(poll(700, false));  // the same result again counts once
  // Written out instead of using poll because the whole chip and the advice are checked. It is the
  // third distinct slow result, 6 s after the first, so the warning begins here. The capture time
  // and the clock must then be moved by hand, as poll does.
  input.detection_ms = 620;
  const CameraDiagnostics slow = update_camera_diagnostics(input, history, captured + 1.0, clock.now());
  captured += 1.0;
  clock.advance(2s);
  EXPECT_EQ(slow.chips[2], (StatusChip{"Erkennung 620 ms", kWarning, "Erk. 620 ms", ""}));
  EXPECT_EQ(slow.top_issue, "Mehrere Bildprüfungen dauern länger · bei verzögerter Wertung die Diagnose speichern.");
  EXPECT_TRUE(poll(900));

  // A fast result in between empties the queue.
  EXPECT_FALSE(poll(400));
  EXPECT_FALSE(poll(650));
  EXPECT_FALSE(poll(650));
  EXPECT_TRUE(poll(650));

  // The oldest of three more than 10 s back drops out; exactly 10 s back stays.
  history.reset();
  EXPECT_FALSE(poll(650));  // at t
  clock.advance(4s);
  EXPECT_FALSE(poll(650));  // t + 6 s
  EXPECT_TRUE(poll(650));   // t + 8 s; now t + 10 s
  // Without a capture time no result is added, so this call only lets the history age. The clock
  // stands at t + 10 s and the entry from t still counts.
  EXPECT_EQ(update_camera_diagnostics(input, history, std::nullopt, clock.now()).chips[2].level, kWarning);
  clock.advance(1ms);
  // One millisecond later the entry from t is dropped. The two from t + 6 s and t + 8 s remain,
  // too few for a warning, so 650 ms shows as good.
  EXPECT_EQ(update_camera_diagnostics(input, history, std::nullopt, clock.now()).chips[2].level, kGood);
  EXPECT_EQ(history.slow.size(), 2u);

  // Cameras off: the history is forgotten.
  EXPECT_TRUE(poll(650));
  input.cameras_active = false;
  // Passes a new capture time with a slow figure on purpose: with the cameras off it must not be
  // recorded, and the last capture time is cleared as well.
  update_camera_diagnostics(input, history, captured + 1.0, clock.now());
  EXPECT_TRUE(history.slow.empty());
  EXPECT_FALSE(history.last_capture_time);
}

TEST(CameraDiagnostics, RateAndDetailLines) {
  // 29.96 is rounded to one decimal and appears as 30,0; the age of 33.4 ms is rounded to 33.
  Json camera = {{"state", "Kamera aktiv"}, {"recent_fps", 29.96}, {"frame_age_ms", 33.4}};
  // The German window's decimal comma (it read "30.0 FPS"), the English window's point.
  EXPECT_EQ(camera_fps_line(camera), "Kamera aktiv · 30,0 FPS · 33 ms");
  EXPECT_EQ(localization::tr_for(true, camera_fps_line(camera)), "Camera active · 30.0 FPS · 33 ms");
  // A negative age counts as unknown and shows a dash, as does a missing rate. A rate of 0.0, in
  // contrast, is a real figure and appears as 0,0 further down.
  EXPECT_EQ(camera_fps_line({{"frame_age_ms", -1}}), "Nicht geprüft · — FPS · —");
  // Regression: a stopped camera read "Gestoppt · 30.0 FPS · 3974 ms", its last rate and a
  // growing age.
  EXPECT_EQ(camera_fps_line({{"state", "Gestoppt"}, {"recent_fps", 30.0}, {"frame_age_ms", 3974.0}}), "Gestoppt");
  // Unlike a stopped camera, one without a current image keeps its rate and its growing age.
  EXPECT_EQ(camera_fps_line({{"state", "Kein aktuelles Bild"}, {"recent_fps", 0.0}, {"frame_age_ms", 3974.0}}),
            "Kein aktuelles Bild · 0,0 FPS · 3974 ms");

  // The height is a floating-point value on purpose: this line prints it as 720, whereas the
  // refused-format advice prints such a value with its decimal.
  camera = {{"usb_device", "USB 046D:0825"}, {"reported_width", 1280},   {"reported_height", 720.0},
            {"codec", "MJPG"},               {"read_failures", 2},       {"corrupt_frames", 5},
            {"reconnects", 1}};
  EXPECT_EQ(camera_details_line(camera),
            "USB 046D:0825\n1280 × 720 · MJPG\nLesefehler: 2 · beschädigte Bilder: 5\nNeu verbunden: 1");
  // Regression: a stopped camera read "0 × 0 · —" on the help page.
  EXPECT_EQ(camera_details_line(Json::object()),
            "\nKein Bildformat · Kamera liefert gerade kein Bild\nLesefehler: 0 · beschädigte Bilder: 0\nNeu verbunden: 0");
  // A width of 0 is enough to replace the format line, although height and codec are still set;
  // the device and the counters stay.
  camera["reported_width"] = 0;
  EXPECT_EQ(camera_details_line(camera), "USB 046D:0825\nKein Bildformat · Kamera liefert gerade kein Bild\nLesefehler: 2 · "
                                         "beschädigte Bilder: 5\nNeu verbunden: 1");
}

}  // namespace
}  // namespace orv::diagnostics
