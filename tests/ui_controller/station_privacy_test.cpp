// The user's pictures stay the user's: a whole session by commands on the real library with three
// virtual cameras replaying a rendered board, the in-process service and the cloud double, under
// the usual umask 022 (the program's own stricter mask is not set in this process, so the writers'
// own modes are what is tested). The empty board is calibrated automatically and recalibrated
// quickly (once closed unsaved, once saved), its saved calibration is shown and corrected by
// hand; then the cameras see darts, the board plays a round with round reports, and diagnostics
// are dumped and exported. Then every file under the
// data folder is the user's alone (0600, folders 0700), and no folder of an unsaved calibration
// stayed. Real time: run alone, not under the sanitizers.
#include "ui_controller/ui_worker.h"

#include "support/station.h"
#include "ui_test_support.h"
#include "worker_run.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

namespace orv::ui_controller {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The names of the files and folders below `root`, relative to it (links not followed).
std::vector<fs::path> everything_below(const fs::path& root) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

bool any_named(const fs::path& root, const std::function<bool(const std::string&)>& matches) {
  const std::vector<fs::path> found = everything_below(root);
  return std::any_of(found.begin(), found.end(), [&](const fs::path& p) { return matches(p.filename().string()); });
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class UmaskOf022 {
 public:
  UmaskOf022() : before_(::umask(022)) {}
  ~UmaskOf022() { ::umask(before_); }

 private:
  mode_t before_;
};

TEST(UiStationPrivacy, EveryFileASessionLeavesInTheDataFolderIsTheUsersAlone) {
  const UmaskOf022 usual_umask;
  testing::RenderedStation station;
  testing::WorkerRun run(station.worker_options(), nullptr);
  RecordingView& view = run.window->view;
  auto until = [&](const std::function<bool(const RecordingView&)>& done, std::chrono::seconds timeout = 120s) {
    return run.until(done, timeout, 5ms);
  };
  const fs::path data = station.data_dir;
  // Marks the click on the 20 for every camera the calibration left unsure.
  auto confirm_twenties = [&] {
    for (int c = 0; c < 3; ++c) {
      const std::string n = std::to_string(c + 1);
      if (view.flag("camera_" + n + "_calibrated")) continue;
      const auto [x, y] = station.twenty(c);
      ASSERT_TRUE(run.send(command::MarkTwenty{c, static_cast<float>(x), static_cast<float>(y)}));
      ASSERT_TRUE(until([&](const RecordingView& v) { return v.flag("camera_" + n + "_calibrated"); }))
          << view.text("calibration_message");
    }
  };

  // What is in the data folder, looked at along the way (some files live only for a while: the
  // overlays of a calibration, the editor's pictures): every path seen, and each one open to
  // group or others with its mode.
  std::set<std::string> seen;
  std::ostringstream open_to_others;
  auto look = [&] {
    for (const fs::path& path : everything_below(data)) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;  // gone since it was listed
      if (seen.insert(path.string()).second && (st.st_mode & 077) != 0) {
        open_to_others << std::oct << (st.st_mode & 0777) << " " << path.string() << "\n";
      }
    }
  };

  // Signed in, the cameras chosen, round reports on.
  ASSERT_TRUE(run.send(command::Login{"anna", "geheim", false}));
  ASSERT_TRUE(until([](const RecordingView& v) { return v.flag("signed_in"); })) << view.text("login_message");
  ASSERT_TRUE(until([](const RecordingView& v) { return v.list("camera_device_labels").size() == 4; }))
      << view.text("camera_message");
  ASSERT_TRUE(run.send(command::AcceptLegal{false}));
  ASSERT_TRUE(until([](const RecordingView& v) { return !v.flag("consent_required"); }));
  ASSERT_TRUE(run.send(command::SetRecordReports{true}));
  ASSERT_TRUE(run.send(command::SelectCameras{1, 2, 3}));
  ASSERT_TRUE(until([](const RecordingView& v) { return v.flag("camera_selection_saved"); })) << view.text("play_note_text");
  const int mode = view.number("selected_camera_mode");

  // "Board kalibrieren" on a stopped board: the preview, the automatic calibration, saved; the
  // board starts on it.
  ASSERT_TRUE(run.send(command::StartPreview{mode}));
  ASSERT_TRUE(until([](const RecordingView& v) { return v.flag("preview_only") && v.flag("board_running"); }))
      << view.text("play_note_text");
  ASSERT_TRUE(run.send(command::PrepareSetupCameras{mode}));
  ASSERT_TRUE(until([](const RecordingView& v) { return v.number("calibration_stage") == 3; }, 300s))
      << view.text("calibration_message");
  look();
  confirm_twenties();
  ASSERT_TRUE(run.send(command::SaveCalibration{}));
  ASSERT_TRUE(until([](const RecordingView& v) { return !v.text("config_path").empty() && v.number("page") == 0; }))
      << view.text("play_note_text");
  ASSERT_TRUE(until([](const RecordingView& v) { return v.flag("board_running") && !v.flag("preview_only"); }))
      << view.text("play_note_text");
  ASSERT_TRUE(run.send(command::StopBoard{}));
  ASSERT_TRUE(until([](const RecordingView& v) { return !v.flag("board_running"); }));
  ASSERT_TRUE(run.send(command::StartBoard{view.text("config_path"), false}));
  ASSERT_TRUE(until([](const RecordingView& v) { return v.flag("board_running") && !v.flag("preview_only"); }))
      << view.text("play_note_text");

  // A quick calibration closed without saving, then one saved.
  ASSERT_TRUE(run.send(command::StartQuickCalibration{}));
  ASSERT_TRUE(until([](const RecordingView& v) { return v.flag("quick_calibration_open"); })) << view.text("play_note_text");
  ASSERT_TRUE(until([](const RecordingView& v) { return v.number("calibration_stage") == 3; }, 300s))
      << view.text("calibration_message");
  look();
  ASSERT_TRUE(run.send(command::CloseQuickCalibration{}));
  ASSERT_TRUE(until([](const RecordingView& v) {
    return !v.flag("quick_calibration_open") && v.flag("board_running") && !v.flag("preview_only");
  })) << view.text("play_note_text");
  const std::string before_quick = view.text("config_path");
  ASSERT_TRUE(run.send(command::StartQuickCalibration{}));
  ASSERT_TRUE(until([](const RecordingView& v) { return v.flag("quick_calibration_open"); })) << view.text("play_note_text");
  ASSERT_TRUE(until([](const RecordingView& v) { return v.number("calibration_stage") == 3; }, 300s))
      << view.text("calibration_message");
  look();
  confirm_twenties();
  if (view.flag("quick_calibration_open")) {
    ASSERT_TRUE(until([](const RecordingView& v) { return !v.flag("busy"); }));
    if (view.flag("quick_calibration_open")) {
      ASSERT_TRUE(run.send(command::SaveCalibration{}));
    }
  }
  ASSERT_TRUE(until([&](const RecordingView& v) {
    return !v.flag("quick_calibration_open") && v.text("config_path") != before_quick && v.flag("board_running") &&
           !v.flag("preview_only");
  })) << view.text("play_note_text") << " / " << view.text("calibration_message");

  // The saved calibration shown (its pictures cached), then corrected by hand and saved.
  ASSERT_TRUE(run.send(command::LoadSavedCalibrations{}));
  ASSERT_TRUE(run.send(command::ShowSavedCalibration{0}));
  ASSERT_TRUE(until([](const RecordingView& v) { return v.flag("saved_view_shown"); })) << view.text("play_note_text");
  ASSERT_TRUE(run.send(command::OpenCalibrationForCorrection{0}));
  ASSERT_TRUE(until([](const RecordingView& v) { return v.flag("manual_editor_open") && v.flag("manual_points_changed"); }))
      << view.text("play_note_text") << " / " << view.text("manual_message");
  look();
  ASSERT_TRUE(run.send(command::FinishManualEdit{true, false}));
  ASSERT_TRUE(until([](const RecordingView& v) {
    return fs::path(v.text("config_path")).parent_path().filename().string().starts_with("manual-") &&
           v.flag("board_running");
  })) << view.text("play_note_text");

  // The cameras see darts: a round, recorded as round reports.
  ASSERT_TRUE(run.send(command::StopBoard{}));
  ASSERT_TRUE(until([](const RecordingView& v) { return !v.flag("board_running"); }));
  station.show_darts();
  ASSERT_TRUE(run.send(command::StartBoard{view.text("config_path"), false}));
  ASSERT_TRUE(until([](const RecordingView& v) { return v.flag("board_running") && !v.flag("preview_only"); }))
      << view.text("play_note_text");
  const std::string first = station.first_dart();
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(until([&](const RecordingView& v) { return wrote(v, "dart_1_label", first); }))
      << view.text("dart_1_label") << " / " << view.text("play_status_text");
  ASSERT_TRUE(until([&](const RecordingView&) {
    return any_named(data, [](const std::string& name) { return name.starts_with("event-") && ends_with(name, "-cam-1.png"); });
  })) << "no round report picture";

  // While the board runs: a dump with the current pictures, and a diagnostic bundle.
  ASSERT_TRUE(run.send(command::SaveDump{}));
  ASSERT_TRUE(until([&](const RecordingView&) {
    return any_named(data, [](const std::string& name) { return name == "current-cam-1.jpg"; });
  })) << view.text("play_note_text");
  ASSERT_TRUE(run.send(command::ExportDiagnostics{}));
  ASSERT_TRUE(until([&](const RecordingView&) {
    const std::vector<fs::path> all = everything_below(data);
    return std::count_if(all.begin(), all.end(), [](const fs::path& p) {
             return p.filename().string().starts_with("Orvane-dump-");
           }) >= 2;
  })) << "no diagnostic bundle";

  look();
  ASSERT_TRUE(run.send(command::StopBoard{}));
  ASSERT_TRUE(until([](const RecordingView& v) { return !v.flag("board_running"); }));
  look();
  run.finish();
  look();

  // Each kind of file the session makes was there.
  const auto has = [&](const std::function<bool(const std::string&)>& matches) {
    return std::any_of(seen.begin(), seen.end(), [&](const std::string& p) { return matches(p); });
  };
  struct Kind {
    const char* what;
    std::function<bool(const std::string&)> matches;
  };
  const std::vector<Kind> kinds = {
      {"journal", [](const std::string& p) { return ends_with(p, "/events.sqlite"); }},
      {"round report picture", [](const std::string& p) { return p.find("/round-reports/") != std::string::npos && ends_with(p, "-cam-1.png"); }},
      {"round report reference", [](const std::string& p) { return p.find("/round-reports/") != std::string::npos && ends_with(p, "/reference-1.png"); }},
      {"calibration snapshot", [](const std::string& p) { return p.find("/calibrations/setup-") != std::string::npos && ends_with(p, "/CAM_1.png"); }},
      {"quick calibration", [](const std::string& p) { return p.find("/calibrations/quick-") != std::string::npos && ends_with(p, "/native-config.json"); }},
      {"calibration overlay", [](const std::string& p) { return p.find("/overlay-") != std::string::npos && ends_with(p, ".png"); }},
      {"editor overlay", [](const std::string& p) { return fs::path(p).filename().string().starts_with("manual-") && ends_with(p, ".png"); }},
      {"manual correction", [](const std::string& p) { return p.find("/calibrations/manual-") != std::string::npos && ends_with(p, "/native-config.json"); }},
      {"calibration quality", [](const std::string& p) { return p.find("/calibrations/manual-") != std::string::npos && ends_with(p, "/calibration-quality.json"); }},
      {"calibration view cache", [](const std::string& p) { return p.find("/cache/calibration-view/") != std::string::npos && ends_with(p, ".png"); }},
      {"dump picture", [](const std::string& p) { return ends_with(p, "/current-cam-1.jpg"); }},
      {"preferences", [](const std::string& p) { return ends_with(p, "/preferences.json"); }},
  };
  for (const Kind& kind : kinds) EXPECT_TRUE(has(kind.matches)) << "no " << kind.what;

  // None of them was readable by group or others.
  EXPECT_EQ(open_to_others.str(), "") << "of " << seen.size() << " files and folders";
  EXPECT_TRUE(has([](const std::string& p) { return ends_with(p, "/events.sqlite-wal"); }));

  // What was not saved is gone: every calibration folder holds its configuration.
  std::ostringstream unsaved;
  for (const auto& entry : fs::directory_iterator(*preferences::profile_dir(data, testing::kAccount) / "calibrations")) {
    if (entry.is_directory() && !fs::exists(entry.path() / "native-config.json")) unsaved << entry.path().string() << "\n";
  }
  EXPECT_EQ(unsaved.str(), "");
}

}  // namespace
}  // namespace orv::ui_controller
