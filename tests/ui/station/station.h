// A station for the window's real-time tests, kept apart from Qt (the service's headers collide
// with Qt's keyword macros): a rendered empty board on three virtual cameras (and the round that
// follows it), a copy of the real library, the cloud double's sign-in and game, and the
// in-process service that the worker starts. One per test; it owns a temporary folder.
#pragma once

#include "ui_controller/ui_worker.h"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace orv::testing {

class Station {
 public:
  Station();
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // The worker's options: the library copy, the data folder, the cloud double, the service.
  ui_controller::WorkerOptions worker_options() const;
  // The renderer's calibration of the cameras, saved in the account's profile as reviewed, for
  // the cameras and mode the account saved (call after the camera set-up was saved).
  std::filesystem::path saved_calibration() const;
  // Where camera `camera` (0..2) sees the red 20, as fractions of its picture.
  std::pair<double, double> twenty(int camera) const;
  // The field of the round's first dart.
  std::string first_dart() const;
  // The cameras show the round with darts from their next start on.
  void show_darts() const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace orv::testing
