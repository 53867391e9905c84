// The diagnostics sample: this program's and the machine's load, the "diagnostics" request and
// what the window shows of its reply.
#include "ui_controller/diagnostics_sampling.h"

#include "localization/localization.h"
#include "ui_controller/cloud_status_poll.h"

#include "platform/system_load.h"
#include "scripted_service.h"
#include "support/temp_folder.h"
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
  EXPECT_EQ(v.text("camera_1_fps"), "Läuft · 30,0 FPS · 12 ms");
  EXPECT_EQ(v.text("camera_2_details"), "USB 046D:0825\n1280 × 720 · MJPG\nLesefehler: 2 · beschädigte Bilder: 0\nNeu verbunden: 0");
  EXPECT_EQ(v.text("camera_3_fps"), "Nicht geprüft · — FPS · —") << "the third camera from null";
  EXPECT_EQ(v.text("camera_3_details"),
            "\nKein Bildformat · Kamera liefert gerade kein Bild\nLesefehler: 0 · beschädigte Bilder: 0\nNeu verbunden: 0");
}

// The status bar's transmission item counts every dart that waits for the game, as the cloud
// status's journal count says it, in both languages and with the verb in the singular for one.
// It counted the pending events: "3 Würfe warten" while eight parked rounds waited.
TEST_F(UiDiagnosticsSample, TheTransmissionItemCountsEveryDartThatWaits) {
  struct Case {
    Json waiting_darts;
    const char* german;
    const char* english;
  };
  const std::vector<Case> cases = {
      {{{"on_the_way", 3}, {"parked", 24}}, "27 Würfe warten", "27 throws pending"},
      {{{"given_up", 1}}, "1 Wurf wartet", "1 throw pending"},
      {{{"held", 2}, {"parked", 3}}, "5 Würfe warten", "5 throws pending"},
  };
  for (const Case& c : cases) {
    const Json status = {{"authenticated", true}, {"owner", "42"}, {"connected", true},
                         {"transport", {{"pending", 3}, {"waiting_darts", c.waiting_darts}}}};
    apply_cloud_status(status, state, env);
    sample_diagnostics(state, env);
    const Rows chips = shown().rows("diagnostics_rows");
    ASSERT_EQ(chips.size(), 5u);
    const std::string chip = std::get<std::string>(chips[3].cells[0].second);
    EXPECT_EQ(chip, c.german);
    EXPECT_EQ(localization::tr_for(true, chip), c.english);
  }
}

// A camera counts as live for the play page once it no longer starts, as the cameras item has its
// rate then: "3 von 3 Kameras live" and a ready board stood beside "Kameras starten · Bildrate
// folgt". The worker notes whether all three are live.
TEST_F(UiDiagnosticsSample, ACameraIsLiveOnceItNoLongerStarts) {
  const Json measured = {{"delivering", true}, {"fps_measurement_ready", true}, {"recent_fps", 30.0}};
  struct Case {
    const char* what;
    Json first;  // the first camera; the other two are measured
    bool live;  // the first camera counts as live, and so all three
    const char* chip;
  };
  const std::vector<Case> cases = {
      {"its rate still measured", {{"delivering", true}, {"fps_measurement_ready", false}, {"recent_fps", 30.0}},
       false, "Kameras starten · Bildrate folgt"},
      {"in its start-up",
       {{"delivering", true}, {"running", true}, {"capture_uptime_ms", 600}, {"classic_startup_ready", false}},
       false, "Kameras starten · Bildrate folgt"},
      {"measured", measured, true, "Kameras 30 · 30 · 30 fps"},
      {"delivering nothing", {{"delivering", false}, {"fps_measurement_ready", true}}, false,
       "Kameras 0 · 30 · 30 fps"},
  };
  context.board_running = true;
  window->view.set("board_running", true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reply_["cameras"] = Json::array({c.first, measured, measured});
    clock.advance(1100ms);
    sample_diagnostics(state, env);
    RecordingView& v = shown();
    EXPECT_EQ(v.flag("camera_1_live"), c.live);
    EXPECT_TRUE(v.flag("camera_2_live"));
    EXPECT_EQ(context.all_cameras_live, c.live);
    EXPECT_EQ(std::get<std::string>(v.rows("diagnostics_rows")[1].cells[0].second), c.chip);
  }
}

// Regression: after a new start the bottom bar showed the run before's detection time
// ("Erkennung 21 ms") until this run's first detection. The time a poll read stands only for the
// run it belongs to.
TEST_F(UiDiagnosticsSample, TheDetectionTimeOfTheRunBeforeIsNotShown) {
  context.board_running = true;
  reply_.erase("recognition_timing");  // the service forgot its last detection at the start
  state.last_capture_to_result_ms = 21.0;
  context.last_poll_result = nullptr;  // as the start leaves it
  sample_diagnostics(state, env);
  auto chip = [&] { return std::get<std::string>(shown().rows("diagnostics_rows")[2].cells[0].second); };
  EXPECT_EQ(chip(), "Erkennung –");
  context.last_poll_result = {{"entries", Json::array()}, {"runtime_timing", {{"capture_to_result_ms", 21.0}}}};
  clock.advance(1100ms);
  sample_diagnostics(state, env);
  EXPECT_EQ(chip(), "Erkennung 21 ms") << "this run's detection";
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
