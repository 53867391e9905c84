// SignInDouble: the cloud double with an account, and the cloud setup that points a service at
// it. Without the service's headers, so that Qt sources can include it.
#pragma once

#include "cloud/setup.h"
#include "cloud/threads.h"
#include "cloud_double.h"
#include "core/clock.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace orv::testing {

// The cloud double with the account anna / geheim (id 42). The sessions' clock (heartbeats
// every 30 s) is a test clock.
class SignInDouble {
 public:
  explicit SignInDouble(const std::filesystem::path& folder) {
    cloud_double::Options options;
    options.folder = folder / "ca";
    auto started = cloud_double::CloudDouble::start(options);
    if (!started.ok()) throw std::runtime_error(started.error().full());
    double_ = std::move(*started);
    double_->add_account({"anna", "geheim", 42, "Anna"});
    setup_.endpoint.host = "localhost";
    setup_.endpoint.port = double_->port();
    setup_.endpoint.extra_ca_file = double_->ca().ca_file;
    setup_.key_file = folder / "config" / "session.key";
    setup_.clock = clock_;
  }
  ~SignInDouble() { cloud::wait_for_detached_threads(std::chrono::seconds(30)); }

  const cloud::CloudSetup& setup() const { return setup_; }
  // The setup with the sessions' timers on the system clock, for the tests that run in real time.
  cloud::CloudSetup real_time_setup() const {
    cloud::CloudSetup setup = setup_;
    setup.clock = core::unowned(core::system_clock());
    return setup;
  }
  cloud_double::CloudDouble& double_server() { return *double_; }
  core::ManualClock& clock() { return *clock_; }

 private:
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  std::unique_ptr<cloud_double::CloudDouble> double_;
  cloud::CloudSetup setup_;
};

}  // namespace orv::testing
