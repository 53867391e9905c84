/*
 * Forwards each call to a fixture object held behind a pointer, so station.h needs none of the
 * fixture's headers.
 */
#include "station/station.h"

#include "station_fixture.h"

namespace orv::testing {

struct Station::Parts {
  RenderedStation station;
};

Station::Station() : parts_(std::make_unique<Parts>()) {}
// Defaulted here because unique_ptr can delete Parts only where the type is complete.
Station::~Station() = default;

ui_controller::WorkerOptions Station::worker_options() const { return parts_->station.worker_options(); }
std::filesystem::path Station::saved_calibration() const { return parts_->station.saved_calibration(); }
std::pair<double, double> Station::twenty(int camera) const { return parts_->station.twenty(camera); }
std::string Station::first_dart() const {
  // A round without darts gives an empty string, which keeps darts[0] in range.
  const auto& darts = parts_->station.round.darts;
  return darts.empty() ? std::string() : darts[0].field;
}
void Station::show_darts() const { parts_->station.show_darts(); }

}  // namespace orv::testing
