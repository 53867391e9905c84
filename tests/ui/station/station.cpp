#include "station/station.h"

#include "boardsim/boardsim.h"
#include "engine/boundary/rendered_board.h"
#include "preferences/preferences.h"
#include "service/service_harness.h"
#include "station_fixture.h"
#include "support/scoped_env.h"
#include "worker_run.h"

#include <stdexcept>

namespace orv::testing {

namespace fs = std::filesystem;
namespace sim = orv::boardsim;

struct Station::Parts {
  TempFolder folder{"orv-ui-station"};
  sim::Sequence round;
  sim::Sequence empty;
  fs::path cameras_dir = folder.path() / "cameras";
  fs::path data_dir = folder.path() / "data";
  std::unique_ptr<ScopedEnv> cameras;
  LibraryCopy library{"orv-ui-station-library"};  // no board model: the colours find the board
  std::unique_ptr<SignInDouble> cloud;
  cloud::CloudSetup setup;
  std::unique_ptr<ServiceSlot> slot;
};

Station::Station() : parts_(std::make_unique<Parts>()) {
  Parts& p = *parts_;
  sim::SequenceOptions render;
  render.lead_in_frames = 100;
  p.round = sim::make_sequence(sim::SequenceKind::Round, 3, render);
  p.empty = p.round;
  p.empty.frames.resize(30);
  p.empty.darts.clear();
  p.empty.events.clear();
  sim::WriteOptions write;
  write.fps = 30;
  for (const auto& [sequence, folder] : {std::pair(&p.empty, p.cameras_dir), std::pair(&p.round, p.folder.path() / "round")}) {
    const std::string error = sim::write_sequence(folder.string(), *sequence, write);
    if (!error.empty()) throw std::runtime_error(error);
  }
  fs::remove(p.cameras_dir / "ground_truth.json");
  p.cameras = std::make_unique<ScopedEnv>("ORV_VIRTUAL_CAMERAS", p.cameras_dir.c_str());
  p.cloud = std::make_unique<SignInDouble>(p.folder.path() / "cloud");
  p.cloud->double_server().set_game_context({1001, core::json::Json::array({1, 1, 1, 0}), true});
  p.setup = p.cloud->setup();
  p.setup.clock = std::shared_ptr<const core::Clock>(&core::system_clock(), [](const core::Clock*) {});
  p.slot = std::make_unique<ServiceSlot>(p.data_dir, p.library.library, p.setup);
}

Station::~Station() = default;

ui_controller::WorkerOptions Station::worker_options() const {
  ui_controller::WorkerOptions options;
  options.library = parts_->library.library;
  options.data_dir = parts_->data_dir;
  options.cloud_setup = parts_->setup;
  options.start_service = parts_->slot->starter();
  options.launch = [](const std::string&) { return core::Status(); };
  return options;
}

fs::path Station::saved_calibration() const {
  core::Result<core::json::Json> preferences = preferences::load_preferences(parts_->data_dir, "42");
  if (!preferences.ok()) throw std::runtime_error(preferences.error().full());
  const core::json::Json cameras = (*preferences)["cameras"];
  core::json::Json rendered = sim::start_config(parts_->cameras_dir.string(), parts_->empty, 30);
  for (const char* key : {"device_bindings", "camera_rotations", "fourcc", "width", "height", "fps"}) {
    rendered[key] = cameras[key];
  }
  return reviewed_configuration(rendered, parts_->data_dir);
}

std::pair<double, double> Station::twenty(int camera) const {
  const sim::SimCamera& c = parts_->round.cameras[static_cast<std::size_t>(camera)];
  const cv::Point2d point = sim::project(c, {0, 130, 0});
  return {point.x / c.width, point.y / c.height};
}

std::string Station::first_dart() const { return parts_->round.darts.empty() ? "" : parts_->round.darts[0].field; }

void Station::show_darts() const {
  for (int c = 1; c <= 3; ++c) {
    const std::string name = "cam" + std::to_string(c) + ".avi";
    fs::copy_file(parts_->folder.path() / "round" / name, parts_->cameras_dir / (name + ".new"));
    fs::rename(parts_->cameras_dir / (name + ".new"), parts_->cameras_dir / name);
  }
}

}  // namespace orv::testing
