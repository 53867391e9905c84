// The whole road through the worker: the real library replays a rendered round on three virtual
// cameras, the in-process service records its darts, the cloud double's game acknowledges them,
// and the window's root state shows each rendered dart with its label, its explanation and the
// cloud's verdict. Signed in and started by commands, as the window's callbacks send them. Real
// time: run alone, not under the sanitizers.
#include "ui_controller/ui_worker.h"

#include "engine/boundary/rendered_board.h"
#include "service/service_harness.h"
#include "support/reviewed_configuration.h"
#include "support/scoped_env.h"
#include "ui_test_support.h"
#include "worker_run.h"

#include <gtest/gtest.h>

namespace orv::ui_controller {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(UiStationRoad, EachRenderedDartShowsWithItsExplanationAndTheCloudsVerdict) {
  const testing::RenderedBoard board(3);
  testing::ScopedEnv cameras("ORV_VIRTUAL_CAMERAS", board.dir.c_str());
  testing::TempFolder data("orv-ui-road");
  testing::SignInDouble cloud(data.path() / "cloud");
  cloud.double_server().set_game_context({1001, Json::array({1, 1, 1, 0}), true});
  cloud.double_server().set_advance_turn_on_takeout(true);
  // The board socket's timers (its context requests, the context's freshness) run in real time.
  const cloud::CloudSetup setup = cloud.real_time_setup();
  testing::ServiceSlot slot(data.path(), ORV_LIBRARY_PATH, setup);

  WorkerOptions options;
  options.library = ORV_LIBRARY_PATH;
  options.data_dir = data.path();
  options.cloud_setup = setup;
  options.start_service = slot.starter();
  options.launch = [](const std::string&, const ui_controller::LaunchFailed&) { return core::Status(); };
  testing::WorkerRun run(std::move(options), nullptr);
  RecordingView& view = run.window->view;

  ASSERT_TRUE(run.send(command::Login{"anna", "geheim", false}));
  ASSERT_TRUE(run.until([](const RecordingView& v) { return v.flag("signed_in"); }, 60s)) << view.text("login_message");
  EXPECT_EQ(view.text("user_name"), "Anna");
  ASSERT_TRUE(run.until([](const RecordingView& v) { return v.flag("cloud_game_connected"); }, 60s));

  const fs::path config = testing::reviewed_configuration(board.config, data.path());
  ASSERT_TRUE(run.send(command::StartBoard{config.string(), false}));
  ASSERT_TRUE(run.until([](const RecordingView& v) { return v.flag("board_running"); }, 60s))
      << view.text("play_status_text");

  // Each dart: its rendered field as the label, its explanation, the game's acknowledgement.
  const std::size_t count = std::min<std::size_t>(board.sequence.darts.size(), 3);
  ASSERT_GT(count, 0u);
  std::vector<bool> seen(count, false);
  const bool all = run.until(
      [&](const RecordingView& v) {
        const StringList explanations = v.list("hit_explanations");
        for (std::size_t d = 0; d < count; ++d) {
          const std::string n = std::to_string(d + 1);
          const std::string& field = board.sequence.darts[d].field;
          if (v.text("dart_" + n + "_label") == field && v.text("dart_" + n + "_status") == "Cloud bestätigt" &&
              explanations.size() > d && explanations[d].rfind("Dart " + n + " · " + field + "\n", 0) == 0 &&
              explanations[d].find("Cloud-Antwort nach ") != std::string::npos) {
            seen[d] = true;
          }
        }
        return std::all_of(seen.begin(), seen.end(), [](bool s) { return s; });
      },
      std::chrono::seconds(static_cast<int>(board.seconds) + 90), 5ms);
  for (std::size_t d = 0; d < count; ++d) {
    EXPECT_TRUE(seen[d]) << "dart " << d + 1 << " (" << board.sequence.darts[d].field << "): label "
                         << view.text("dart_" + std::to_string(d + 1) + "_label") << ", status "
                         << view.text("dart_" + std::to_string(d + 1) + "_status");
  }
  EXPECT_TRUE(all);
  // The live line went through the ready state, and the throw's timing was shown.
  const auto said = [&](const char* property, const std::string& text) {
    return std::any_of(view.writes.begin(), view.writes.end(), [&](const auto& w) {
      return w.first == property && std::get<std::string>(w.second) == text;
    });
  };
  EXPECT_TRUE(said("play_status_text", "Bereit für deinen nächsten Wurf"));
  EXPECT_TRUE(std::any_of(view.writes.begin(), view.writes.end(), [](const auto& w) {
    return w.first == "timing_text" && std::get<std::string>(w.second).rfind("Letzte Bildprüfung: ", 0) == 0;
  }));

  ASSERT_TRUE(run.send(command::StopBoard{}));
  ASSERT_TRUE(run.until([](const RecordingView& v) { return !v.flag("board_running"); }, 60s));
  run.finish();
}

}  // namespace
}  // namespace orv::ui_controller
