// Fixtures of the real-time station tests: a renderer's board configuration made the signed-in
// account's reviewed calibration, and a whole station on the real library (a rendered empty
// board on three virtual cameras and the round that follows it, the cloud double's sign-in and
// game, the in-process service for the worker). Test threads only; one station per test.
#pragma once

#include "boardsim/boardsim.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/json.h"
#include "engine/boundary/rendered_board.h"
#include "preferences/preferences.h"
#include "service/service_harness.h"
#include "support/reviewed_configuration.h"
#include "support/scoped_env.h"
#include "ui_controller/ui_worker.h"
#include "worker_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace orv::testing {

// The cameras show the empty start of rendered round 3 in a loop until show_darts() puts the
// whole round in their place (seen from their next start on). The library is a copy without a
// board model, so the colours find the board.
struct RenderedStation {
  TempFolder folder{"orv-ui-station"};
  boardsim::Sequence round;
  boardsim::Sequence empty;
  std::filesystem::path cameras_dir = folder.path() / "cameras";
  std::filesystem::path data_dir = folder.path() / "data";
  std::unique_ptr<ScopedEnv> cameras;
  LibraryCopy library{"orv-ui-station-library"};
  std::unique_ptr<SignInDouble> cloud;
  cloud::CloudSetup setup;
  std::unique_ptr<ServiceSlot> slot;

  RenderedStation() {
    boardsim::SequenceOptions render;
    render.lead_in_frames = 100;
    round = boardsim::make_sequence(boardsim::SequenceKind::Round, 3, render);
    empty = round;
    empty.frames.resize(30);
    empty.darts.clear();
    empty.events.clear();
    boardsim::WriteOptions write;
    write.fps = 30;
    for (const auto& [sequence, target] : {std::pair(&empty, cameras_dir), std::pair(&round, folder.path() / "round")}) {
      const std::string error = boardsim::write_sequence(target.string(), *sequence, write);
      if (!error.empty()) throw std::runtime_error(error);
    }
    std::filesystem::remove(cameras_dir / "ground_truth.json");
    cameras = std::make_unique<ScopedEnv>("ORV_VIRTUAL_CAMERAS", cameras_dir.c_str());
    cloud = std::make_unique<SignInDouble>(folder.path() / "cloud");
    cloud->double_server().set_game_context({1001, core::json::Json::array({1, 1, 1, 0}), true});
    setup = cloud->setup();
    // The board socket's timers run in real time.
    setup.clock = std::shared_ptr<const core::Clock>(&core::system_clock(), [](const core::Clock*) {});
    slot = std::make_unique<ServiceSlot>(data_dir, library.library, setup);
  }

  ui_controller::WorkerOptions worker_options() const {
    ui_controller::WorkerOptions options;
    options.library = library.library;
    options.data_dir = data_dir;
    options.cloud_setup = setup;
    options.start_service = slot->starter();
    options.launch = [](const std::string&) { return core::Status(); };
    return options;
  }

  // The renderer's calibration of the cameras, saved as reviewed for the cameras and mode the
  // account saved (call after the camera set-up was saved).
  std::filesystem::path saved_calibration() const {
    core::Result<core::json::Json> preferences = preferences::load_preferences(data_dir, "42");
    if (!preferences.ok()) throw std::runtime_error(preferences.error().full());
    const core::json::Json saved = (*preferences)["cameras"];
    core::json::Json rendered = boardsim::start_config(cameras_dir.string(), empty, 30);
    for (const char* key : {"device_bindings", "camera_rotations", "fourcc", "width", "height", "fps"}) {
      rendered[key] = saved[key];
    }
    return reviewed_configuration(rendered, data_dir);
  }

  // Where camera `camera` (0..2) sees the red 20, as fractions of its picture.
  std::pair<double, double> twenty(int camera) const {
    const boardsim::SimCamera& c = round.cameras[static_cast<std::size_t>(camera)];
    const cv::Point2d point = boardsim::project(c, {0, 130, 0});
    return {point.x / c.width, point.y / c.height};
  }

  void show_darts() const {
    for (int c = 1; c <= 3; ++c) {
      const std::string name = "cam" + std::to_string(c) + ".avi";
      std::filesystem::copy_file(folder.path() / "round" / name, cameras_dir / (name + ".new"));
      std::filesystem::rename(cameras_dir / (name + ".new"), cameras_dir / name);
    }
  }
};

}  // namespace orv::testing
