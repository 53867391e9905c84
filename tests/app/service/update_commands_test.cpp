// The update commands through the service's line protocol: the signed-in service checks and
// downloads by itself, and update_install holds the runtime commands until it is called off.
#include "service/service_harness.h"

#include "api_updates.h"
#include "update_signing.h"

#include <gtest/gtest.h>

namespace orv::service {
namespace {

using testing::LineService;
using testing::SignInDouble;
using testing::StandinLibrary;
using testing::TempFolder;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ServiceUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    auto key = update_signing::generate();
    ASSERT_TRUE(key.ok());
    key_ = *key;
    cloud_ = std::make_unique<SignInDouble>(data_.path() / "cloud");
    standin_ = std::make_unique<StandinLibrary>(Json::object());
  }
  std::unique_ptr<LineService> start() {
    auto service = std::make_unique<LineService>(standin_->path(), data_.path() / "events.sqlite", cloud_->setup(),
                                                 key_.public_key);
    (void)service->out().next();  // the hello
    return service;
  }
  void sign_in(LineService& service) {
    ASSERT_EQ(service.ask({{"command", "login"}, {"id", "login"}, {"username", "anna"}, {"password", "geheim"}})["ok"],
              true);
  }
  // The "updates" member of cloud_status once `done` holds for it.
  Json updates_when(LineService& service, const std::function<bool(const Json&)>& done) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    Json updates;
    while (std::chrono::steady_clock::now() < until) {
      updates = service.ask({{"command", "cloud_status"}, {"id", "wait"}})["result"]["updates"];
      if (done(updates)) return updates;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "updates stayed " << updates;
    return updates;
  }
  cloud_double::UpdateRelease release() const {
    cloud_double::UpdateRelease r;
    r.version = "0.56.0";
    r.installer = std::string(1'000'000, 'p');
    r.signer = key_;
    return r;
  }

  TempFolder data_{"orv-service-updates"};
  update_signing::KeyPair key_;
  std::unique_ptr<SignInDouble> cloud_;
  std::unique_ptr<StandinLibrary> standin_;
};

TEST_F(ServiceUpdates, ASignedInServiceFetchesTheUpdateAndPreparesItsInstallation) {
  cloud_->double_server().set_update_release(release());
  auto service = start();
  EXPECT_EQ(service->ask({{"command", "update_check"}, {"id", 1}})["error"], "Bitte zuerst anmelden");
  const Json before = service->ask({{"command", "cloud_status"}, {"id", 2}})["result"]["updates"];
  EXPECT_EQ(before["status"], "Updates werden nach der Anmeldung geprüft");
  EXPECT_EQ(before["available"], false);

  sign_in(*service);
  const Json ready = updates_when(*service, [](const Json& u) { return u["downloaded"] == true; });
  EXPECT_EQ(ready["status"], "Update geprüft und bereit zur Installation");
  EXPECT_EQ(ready["version"], "0.56.0");
  EXPECT_EQ(ready["percent"], 100);
  EXPECT_TRUE(fs::exists(data_.path() / "updates" / "Orvane-Native-0.56.0-Setup.exe"));

  const Json checked = service->ask({{"command", "update_check"}, {"id", 3}});
  ASSERT_EQ(checked["ok"], true) << checked;
  EXPECT_EQ(checked["result"]["available"], true);
  updates_when(*service, [](const Json& u) { return u["busy"] == false; });

  const Json install = service->ask({{"command", "update_install"}, {"id", 4}});
  ASSERT_EQ(install["ok"], true) << install;
  EXPECT_EQ(install["result"]["path"], (data_.path() / "updates" / "Orvane-Native-0.56.0-Setup.exe").string());
  EXPECT_EQ(install["result"]["offer"]["kind"], "full");
  EXPECT_FALSE(standin_->calls_of("orv_runtime_call", "stop").empty()) << "the runtime was stopped";

  EXPECT_EQ(service->ask({{"command", "status"}, {"id", 5}})["error"], "Update-Installation wird vorbereitet");
  EXPECT_EQ(service->ask({{"command", "start"}, {"id", 6}})["error"], "Update-Installation wird vorbereitet");
  const Json cancelled = service->ask({{"command", "update_install_cancel"}, {"id", 7}});
  EXPECT_EQ(cancelled["result"], Json({{"status", "STOPPED"}}));
  EXPECT_EQ(service->ask({{"command", "status"}, {"id", 8}})["ok"], true);
}

TEST_F(ServiceUpdates, AManualDownloadNeedsAnOffer) {
  auto service = start();
  sign_in(*service);
  const Json none = updates_when(*service, [](const Json& u) {
    return u["status"] == "Keine neuere freigegebene Version verfügbar" && u["busy"] == false;
  });
  EXPECT_EQ(none["available"], false);
  EXPECT_EQ(service->ask({{"command", "update_download"}, {"id", 1}})["error"], "Kein Update ausgewählt");
  EXPECT_EQ(service->ask({{"command", "update_install"}, {"id", 2}})["error"], "Update zuerst herunterladen");
  EXPECT_EQ(service->ask({{"command", "status"}, {"id", 3}})["ok"], true) << "nothing was stopped or held";
}

}  // namespace
}  // namespace orv::service
