// ServiceCommands: the recognition service over its line protocol with the scripted stand-in
// library and the cloud double, signed in as anna (account 42): the fixture of the tests of the
// commands the service carries out itself. ask() sends a request and returns its reply;
// runtime_requests() tells what reached the runtime.
#pragma once

#include "core/ids.h"
#include "preferences/preferences.h"
#include "service/service_harness.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orv::testing {

// Signs in as anna and waits until the session is authenticated; false when it never was.
inline bool sign_in(LineService& service) {
  const Json login = service.ask({{"command", "login"}, {"id", "login"}, {"username", "anna"}, {"password", "geheim"}});
  if (login["ok"] != true) return false;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    if (service.ask({{"command", "cloud_status"}, {"id", "wait"}})["result"]["authenticated"] == true) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A start configuration whose three reviewed reference images lie in the profile's calibrations.
inline Json reviewed_start_config(const TempFolder& data, const fs::path& profile) {
  Json references = Json::array(), hashes = Json::array();
  for (int c = 0; c < 3; ++c) {
    const std::string bytes = "reference image " + std::to_string(c);
    references.push_back(data.write(profile / "calibrations" / "one" / ("empty-" + std::to_string(c) + ".png"), bytes).string());
    hashes.push_back(core::sha256_hex(bytes));
  }
  return {{"devices", {"a", "b", "c"}}, {"width", 1280}, {"height", 720}, {"references", references},
          {"reference_sha256", hashes}, {"reference_review", "CONFIRMED_EMPTY"}, {"lens_pipeline", "RAW"}};
}

class ServiceCommands : public ::testing::Test {
 protected:
  // A signed-in service on a stand-in with `script`.
  void start(const Json& script = Json::object()) {
    standin_ = std::make_unique<StandinLibrary>(script);
    cloud_ = std::make_unique<SignInDouble>(data_.path() / "cloud");
    service_ = std::make_unique<LineService>(standin_->path(), data_.path() / "events.sqlite", cloud_->setup());
    ASSERT_TRUE(service_->out().next());  // the hello
    ASSERT_TRUE(sign_in(*service_));
  }
  Json ask(Json request) {
    if (!request.contains("id")) request["id"] = ++id_;
    return service_->ask(std::move(request));
  }
  // The result of a request that must succeed.
  Json result(const Json& request) {
    const Json reply = ask(request);
    EXPECT_EQ(reply["ok"], true) << request << " -> " << reply;
    return reply["result"];
  }
  fs::path profile() const { return *preferences::profile_dir(data_.path(), "42"); }
  Json start_config() const { return reviewed_start_config(data_, profile()); }
  Json preferences() const { return *preferences::load_preferences(data_.path(), "42"); }
  std::vector<Json> runtime_requests(const std::string& command) const { return standin_->runtime_requests(command); }

  TempFolder data_{"orv-commands"};
  std::unique_ptr<SignInDouble> cloud_;
  std::unique_ptr<StandinLibrary> standin_;
  std::unique_ptr<LineService> service_;
  int id_ = 0;
};

}  // namespace orv::testing
