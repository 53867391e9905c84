// The diagnostics sample: this program's and the machine's load, the "diagnostics" request and
// what the window shows of its reply; and the diagnostics texts it builds.
#include "ui_controller/diagnostics_sampling.h"

#include "platform/system_load.h"
#include "scripted_service.h"
#include "support/temp_folder.h"
#include "ui_controller/diagnostic_lines.h"
#include "ui_test_support.h"

#include <gtest/gtest.h>

namespace orv::ui_controller {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedService;

class UiDiagnosticsSample : public ::testing::Test, public testing::WorkerFixture {
 protected:
  void SetUp() override {
    env.load.process_cpu = [this] { return process_cpu_; };
    env.load.system_cpu = [this] { return system_cpu_; };
    env.load.memory_percent = [] { return std::optional<double>(41.6); };
    auto client = service_.start(data_.path(), clock);
    ASSERT_TRUE(client.ok());
    context.service.emplace(std::move(client).value());
    context.signed_in = true;
  }
  std::vector<Json> diagnostics_requests() const {
    std::vector<Json> out;
    for (const Json& r : service_.requests()) {
      if (r["command"] == "diagnostics") out.push_back(r);
    }
    return out;
  }

  Json reply_ = {{"cameras", Json::array({{{"delivering", true}, {"state", "Läuft"}, {"recent_fps", 29.96}, {"frame_age_ms", 12.2}},
                                          {{"delivering", true}, {"usb_device", "USB 046D:0825"}, {"reported_width", 1280},
                                           {"reported_height", 720}, {"codec", "MJPG"}, {"read_failures", 2}}})},
                 {"recognition_timing", {{"capture_to_result_ms", 84.0}, {"captured_at_seconds", 12.5}}},
                 {"round_reports", {{"errors", 2}, {"admin_analysis", {{"enabled", true}, {"samples", 17}}}}}};
  std::optional<std::uint64_t> process_cpu_ = 1'000'000;
  std::optional<platform::SystemCpuTimes> system_cpu_ = platform::SystemCpuTimes{1000, 500};
  testing::TempFolder data_{"orv-ui-diagnostics"};
  ScriptedService service_{[this](const Json& request) {
    ScriptedService::Answer answer;
    if (request["command"] == "diagnostics") answer.result = reply_;
    return answer;
  }};
};

TEST_F(UiDiagnosticsSample, TheLoadOfThisProgramGoesWithTheNextRequest) {
  sample_diagnostics(state, env);
  clock.advance(1s);
  process_cpu_ = 1'500'000;  // 50 ms in 1 s
  sample_diagnostics(state, env);
  const std::vector<Json> sent = diagnostics_requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0]["ui_cpu"].is_null()) << "the first sample has nothing to compare";
  EXPECT_DOUBLE_EQ(sent[1]["ui_cpu"].get<double>(), 5.0);
  EXPECT_DOUBLE_EQ(*context.ui_cpu, 5.0);

  clock.advance(100ms);
  process_cpu_ = 9'000'000;
  sample_diagnostics(state, env);
  EXPECT_DOUBLE_EQ(*context.ui_cpu, 5.0) << "samples closer than 0.2 s keep the last figure";
}

TEST_F(UiDiagnosticsSample, TheReplyBecomesChipsLinesAndTheRecordingStates) {
  context.board_running = true;
  state.cloud_facts.connected = true;
  state.cloud_facts.server_ms = 120;
  sample_diagnostics(state, env);
  system_cpu_ = platform::SystemCpuTimes{2000, 750};  // 75 % load
  clock.advance(1100ms);
  sample_diagnostics(state, env);
  RecordingView& v = shown();
  const Rows chips = v.rows("diagnostics_rows");
  ASSERT_EQ(chips.size(), 5u);
  auto chip = [&](std::size_t i) { return std::get<std::string>(chips[i].cells[0].second); };
  EXPECT_EQ(chip(0), "Server 120 ms");
  EXPECT_EQ(chip(1), "Kameras 30 · 0 fps");
  EXPECT_EQ(chip(2), "Erkennung 84 ms");
  EXPECT_EQ(chip(3), "Übertragung –");
  EXPECT_EQ(chip(4), "PC · CPU 75 % · RAM 42 %");
  EXPECT_EQ(v.text("diagnostics_warning"), "");
  EXPECT_TRUE(v.flag("analysis_recording"));
  EXPECT_EQ(v.text("analysis_recording_text"), "Zusatzaufzeichnung aktiv · 17 Bewegungsproben · endet nach 5 Minuten");
  EXPECT_EQ(v.text("round_reports_text"), "Bericht konnte nicht vollständig gespeichert werden: Schreibfehler");
  EXPECT_EQ(v.text("camera_1_fps"), "Läuft · 30.0 FPS · 12 ms");
  EXPECT_EQ(v.text("camera_2_details"), "USB 046D:0825\n1280 × 720 · MJPG\nLesefehler: 2 · beschädigte Bilder: 0\nNeu verbunden: 0");
  EXPECT_EQ(v.text("camera_3_fps"), "Nicht geprüft · — FPS · —") << "the third camera from null";
  EXPECT_EQ(v.text("camera_3_details"), "\n0 × 0 · —\nLesefehler: 0 · beschädigte Bilder: 0\nNeu verbunden: 0");
}

TEST_F(UiDiagnosticsSample, TheMachinesLoadStaysWithinZeroAndAHundred) {
  struct Case {
    platform::SystemCpuTimes next;
    const char* chip;
  };
  const std::vector<Case> cases = {
      {{2000, 1500}, "PC · CPU 0 % · RAM 42 %"},  // idle grew as much as the total
      {{3000, 3000}, "PC · CPU 0 % · RAM 42 %"},  // more idle than total
      {{3000, 3000}, "PC –"},                     // the total did not grow
  };
  sample_diagnostics(state, env);
  for (const Case& c : cases) {
    system_cpu_ = c.next;
    clock.advance(1100ms);
    sample_diagnostics(state, env);
    const Rows chips = shown().rows("diagnostics_rows");
    ASSERT_EQ(chips.size(), 5u);
    EXPECT_EQ(std::get<std::string>(chips[4].cells[0].second), c.chip);
  }
}

TEST_F(UiDiagnosticsSample, AFailedRequestShowsNothingAndNoServiceSendsNothing) {
  service_.set_script([](const Json&) { return ScriptedService::Answer{Json::object(), "FACILITY_NOT_AVAILABLE"}; });
  sample_diagnostics(state, env);
  EXPECT_EQ(shown().written(), std::vector<std::string>{});
  EXPECT_TRUE(state.ui_cpu_sample) << "the sample was taken before the request";
  context.service.reset();
  const std::size_t before = service_.requests().size();
  sample_diagnostics(state, env);
  EXPECT_EQ(service_.requests().size(), before);
}

TEST(UiDiagnosticLines, TheChipsAndTheirAdvice) {
  using lines::CameraDiagnosticsInput;
  core::ManualClock clock;
  auto chips = [&](const CameraDiagnosticsInput& input) {
    CameraDiagnosticsHistory history;
    return lines::update_camera_diagnostics(input, history, std::nullopt, clock.now());
  };
  auto camera = [](double fps, double requested, Json extra = Json::object()) {
    Json c = {{"delivering", true}, {"recent_fps", fps}, {"requested_fps", requested}, {"fps_measurement_ready", true}};
    c.update(extra);
    return c;
  };
  CameraDiagnosticsInput base;
  base.server_connected = true;
  base.cameras_active = true;

  struct Case {
    const char* what;
    std::function<void(CameraDiagnosticsInput&)> change;
    std::size_t chip;
    std::string text;
    int level;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"latency 199", [](auto& i) { i.server_ms = 199; }, 0, "Server 199 ms", 0, ""},
      {"latency 200", [](auto& i) { i.server_ms = 200; }, 0, "Server 200 ms", 1,
       "Server antwortet langsam (200 ms) · Internetverbindung prüfen."},
      {"latency 600", [](auto& i) { i.server_ms = 600; }, 0, "Server 600 ms", 2,
       "Server antwortet langsam (600 ms) · Internetverbindung prüfen."},
      {"one pending", [](auto& i) { i.pending = 1; }, 3, "1 Wurf warten", 1, ""},
      {"two pending offline", [](auto& i) { i.pending = 2; i.server_connected = false; }, 3, "2 Würfe warten", 2,
       "Keine Verbindung zum Server · Würfe werden gespeichert und nachgesendet. Internet prüfen."},
      {"transmission 399", [](auto& i) { i.transmission_ms = 399; }, 3, "Übertragung 399 ms", 0, ""},
      {"transmission 400", [](auto& i) { i.transmission_ms = 400; }, 3, "Übertragung 400 ms", 1, ""},
      {"transmission 1200", [](auto& i) { i.transmission_ms = 1200; }, 3, "Übertragung 1200 ms", 2, ""},
      {"14 of 30 fps", [&](auto& i) { i.cameras = Json::array({camera(14, 30)}); }, 1, "Kameras 14 fps", 0, ""},
      {"11 of 30 fps", [&](auto& i) { i.cameras = Json::array({camera(11, 30)}); }, 1, "Kameras 11 fps", 2,
       "Kamera 1 liefert nur 11 statt 30 Bilder/s · meist zu wenig Licht (die Kamera belichtet dann länger) oder ein "
       "überlasteter USB-Anschluss bzw. eine zu hohe Auflösung."},
      {"9.6 of 20 fps", [&](auto& i) { i.cameras = Json::array({camera(9.6, 20)}); }, 1, "Kameras 10 fps", 2,
       "Kamera 1 liefert nur 10 statt 20 Bilder/s · meist zu wenig Licht (die Kamera belichtet dann länger) oder ein "
       "überlasteter USB-Anschluss bzw. eine zu hohe Auflösung."},
      {"YUY2 bandwidth",
       [&](auto& i) {
         const Json yuy2 = {{"codec", "YUY2"}, {"reported_width", 1280}, {"reported_height", 720}};
         i.cameras = Json::array({camera(8, 30, yuy2), camera(30, 30, yuy2), camera(30, 30, yuy2)});
       },
       1, "Kameras 8 · 30 · 30 fps", 2,
       "Kamera 1 liefert nur 8 statt 30 Bilder/s · unkomprimiert brauchen die drei Kameras zusammen 166 MB/s, durch eine "
       "USB-2-Leitung passen rund 50. Unter Einrichten ein MJPG-Format oder 640 × 480 wählen, oder die Kameras an "
       "getrennte USB-Anschlüsse stecken."},
      {"exposure -3",
       [&](auto& i) { i.cameras = Json::array({camera(8, 30, {{"exposure_lock", "auto off, exposure=manual( -3 )"}})}); },
       1, "Kameras 8 fps", 2,
       "Kamera 1 belichtet 1/8 s lang und schafft deshalb nur 8 statt 30 Bilder/s · es ist zu dunkel: mehr Licht ans "
       "Board."},
      {"exposure -6", [&](auto& i) { i.cameras = Json::array({camera(8, 30, {{"exposure_lock", "exposure=manual(-6)"}})}); },
       1, "Kameras 8 fps", 2,
       "Kamera 1 liefert nur 8 statt 30 Bilder/s · meist zu wenig Licht (die Kamera belichtet dann länger) oder ein "
       "überlasteter USB-Anschluss bzw. eine zu hohe Auflösung."},
      {"starting up", [&](auto& i) { i.cameras = Json::array({{{"running", true}, {"capture_uptime_ms", 1999}}}); }, 1,
       "Kameras startet fps", 0, ""},
      {"judged at 2000",
       [&](auto& i) { i.cameras = Json::array({{{"running", true}, {"capture_uptime_ms", 2000}}}); }, 1,
       "Kameras 0 fps", 2, "Kamera 1 liefert kein Bild · Kabel und USB-Anschluss prüfen."},
      {"no server and no picture: the server comes first",
       [&](auto& i) {
         i.server_connected = false;
         i.cameras = Json::array({camera(30, 30), {{"delivering", false}}});
       },
       0, "Server getrennt", 2,
       "Keine Verbindung zum Server · Würfe werden gespeichert und nachgesendet. Internet prüfen."},
      {"cameras off", [](auto& i) { i.cameras_active = false; i.detection_ms = 80.0; }, 2, "Erkennung –", 3, ""},
  };
  for (const Case& c : cases) {
    CameraDiagnosticsInput input = base;
    c.change(input);
    const lines::CameraDiagnostics out = chips(input);
    ASSERT_EQ(out.chips.size(), 5u) << c.what;
    EXPECT_EQ(out.chips[c.chip].text, c.text) << c.what;
    EXPECT_EQ(out.chips[c.chip].level, c.level) << c.what;
    EXPECT_EQ(out.warning, c.warning) << c.what;
  }
}

TEST(UiDiagnosticLines, ThreeSlowDetectionsWithinTenSecondsAreReported) {
  core::ManualClock clock;
  CameraDiagnosticsHistory history;
  lines::CameraDiagnosticsInput input;
  input.server_connected = true;
  input.cameras_active = true;
  auto sample = [&](double ms, double captured) {
    input.detection_ms = ms;
    clock.advance(2s);
    return lines::update_camera_diagnostics(input, history, captured, clock.now());
  };
  EXPECT_EQ(sample(650, 1).chips[2].level, 0);
  EXPECT_EQ(sample(700, 2).chips[2].level, 0);
  EXPECT_EQ(sample(700, 2).chips[2].level, 0) << "the same capture counts once";
  const lines::CameraDiagnostics slow = sample(620, 3);
  EXPECT_EQ(slow.chips[2].text, "Erkennung 620 ms");
  EXPECT_EQ(slow.chips[2].level, 1);
  EXPECT_EQ(slow.warning, "Mehrere Bildprüfungen dauern länger · bei verzögerter Wertung die Diagnose speichern.");
  EXPECT_EQ(sample(400, 4).chips[2].level, 0) << "a quick result empties the history";
}

TEST(UiDiagnosticLines, TransportTimingAndMediaLines) {
  EXPECT_EQ(lines::transport_status_line({{"connected", true}, {"game_connected", true}}),
            "Web-Spiel verbunden · Übertragung bereit");
  EXPECT_EQ(lines::transport_status_line({{"connected", true}}), "Web-Spiel fehlt · Spiel mit demselben Konto öffnen");
  EXPECT_EQ(lines::transport_status_line(Json::object()),
            "Cloud unterbrochen · gespeicherte Ereignisse werden erneut gesendet");
  EXPECT_EQ(lines::transport_status_line({{"connected", true}, {"darts", Json::array({{{"status", "board_only"}}})}}),
            "Wurf ohne bestätigte Spielübertragung · Dart anklicken und im Web prüfen");
  EXPECT_EQ(lines::transport_status_line({{"transport", {{"pending", 3}, {"round_context_wait", true}}}}),
            "3 Ereignis(se) gespeichert · warten auf Cloudbestätigung");
  EXPECT_EQ(lines::cloud_timing_line({{"ack_p50_ms", 8}, {"ack_p95_ms", 20}, {"samples", 12}}),
            "Cloud-Antwort: meist 8 ms · 95 % bis 20 ms · 12 letzte Bestätigungen");
  EXPECT_EQ(lines::media_status_line({{"connected", true},
                                      {"streams", Json::array({{{"camera", 0}, {"view", "warped"}, {"requested_fps", 20},
                                                                {"actual_fps", 19.44}},
                                                               {{"camera", 1}, {"requested_fps", 0}},
                                                               {{"camera", 2}, {"requested_fps", 5}}})}}),
            "Internetvideo über Cloud · verbunden · K0 Board: 19.4 FPS / K2 Original: 0.0 FPS");
  EXPECT_EQ(lines::media_status_line(nullptr), "Internetvideo · kein Zuschauer fordert Bilder an");
}

TEST(UiSystemLoad, TheProcFilesAreReadInHundredNanosecondUnits) {
  EXPECT_EQ(platform::parse_process_cpu_time("1234 (orv (ui) arbeit) S 1 2 3 4 5 6 7 8 9 10 150 50 0 0 20", 100),
            std::optional<std::uint64_t>(2'000'000'000 / 100))
      << "200 ticks of 10 ms";
  EXPECT_FALSE(platform::parse_process_cpu_time("1234 (x) S 1 2", 100));
  const auto times = platform::parse_system_cpu_times("cpu  100 5 50 800 20 3 2 0 0 0\ncpu0 1 2 3 4\n", 100);
  ASSERT_TRUE(times);
  EXPECT_EQ(times->total, 980u * 100'000);
  EXPECT_EQ(times->idle, 820u * 100'000);
  EXPECT_FALSE(platform::parse_system_cpu_times("intr 5\n", 100));
  EXPECT_DOUBLE_EQ(*platform::parse_memory_load_percent("MemTotal: 1000 kB\nMemFree: 10 kB\nMemAvailable: 250 kB\n"), 75.0);
  EXPECT_FALSE(platform::parse_memory_load_percent("MemTotal: 1000 kB\n"));
  EXPECT_TRUE(platform::process_cpu_time());
  EXPECT_TRUE(platform::system_cpu_times());
  EXPECT_TRUE(platform::memory_load_percent());
}

}  // namespace
}  // namespace orv::ui_controller
