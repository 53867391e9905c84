// The gates of the commands the service carries out itself, on the handler directly: which pass
// while a remote board command runs, which need a signed-in account (also through the line
// protocol), and which are refused while an update installation is being prepared. The handler
// refuses before anything reaches the runtime, so these states need no pump.
#include "service/command_handler.h"
#include "service/service_harness.h"

#include <gtest/gtest.h>

#include <set>

namespace orv::service {
namespace {

using testing::TempFolder;
namespace fs = std::filesystem;

const std::vector<std::string> kCommands = {
    "calibrate",         "calibration_snapshot", "quick_snapshot",      "calibration_save", "activate_calibration",
    "preferences_load",  "preferences_save",     "engine_options_save", "workflow_save",    "legal_accept",
    "reset_all",         "wipe_local",           "diagnostics",         "diagnostics_export", "dump_save",
    "round_reports",     "analysis_export",      "analysis_record",     "classic_api_info", "classic_api_check",
    "classic_inspect"};
const std::set<std::string> kDuringRemote = {"preferences_load", "diagnostics", "diagnostics_export", "dump_save",
                                             "round_reports"};

class ServiceCommandGates : public ::testing::Test {
 protected:
  ServiceCommandGates()
      : state_(data_.path() / "lib.so", data_.path() / "events.sqlite", data_.path(),
               std::make_shared<RequestQueue>(kRequestCapacity), MessageSink::stream(std::make_shared<StdioWriter>(-1)),
               nullptr, core::system_clock()) {}

  // Signs account 42 in (a session record without threads).
  void sign_in() {
    cloud::CloudSession::Shared shared;
    shared.state->with([](delivery::CloudState& s) {
      s.owner = "42";
      s.authenticated = true;
      s.auth_pending = false;
    });
    state_.cloud.emplace(std::move(shared), std::make_shared<std::atomic<bool>>(false),
                         core::unowned(core::system_clock()));
  }
  std::string error_of(const std::string& command, Json request = Json::object()) {
    request["command"] = command;
    CommandOutcome outcome = handle_command(state_, command, request);
    const auto* done = std::get_if<core::Result<Json>>(&outcome);
    if (done == nullptr) return "forwarded";
    return done->ok() ? "ok" : done->error().text();
  }

  TempFolder data_{"orv-gates"};
  ServiceState state_;
};

TEST_F(ServiceCommandGates, ARemoteBoardCommandLetsOnlyTheReadingCommandsPass) {
  state_.active_remote.emplace();
  for (const std::string& command : kCommands) {
    // Those that pass meet the sign-in gate next.
    EXPECT_EQ(error_of(command), kDuringRemote.count(command) ? kSignInFirst : kRemoteControlBusy) << command;
  }
  EXPECT_EQ(error_of("no_such_command"), kRemoteControlBusy);
}

TEST_F(ServiceCommandGates, AnUpdateInstallationRefusesTheCalibrationsRuntimeWork) {
  sign_in();
  state_.update_install = true;
  for (const char* command : {"calibrate", "calibration_snapshot", "quick_snapshot", "calibration_save"}) {
    EXPECT_EQ(error_of(command, {{"empty_confirmed", true}}), kUpdatePreparing) << command;
  }
  EXPECT_EQ(error_of("no_such_command"), kUpdatePreparing);
  // The others are carried out.
  state_.board_started = true;
  EXPECT_EQ(error_of("activate_calibration"), "Kalibrierpfad fehlt");
  EXPECT_EQ(error_of("preferences_save"), "Kameras zuerst stoppen");
  EXPECT_EQ(error_of("reset_all"), "Nur für den Admin verfügbar");
  EXPECT_EQ(error_of("analysis_record"), "Adminanalyse ausschließlich für Pemmick verfügbar");
  EXPECT_EQ(error_of("preferences_load"), "ok");
  EXPECT_EQ(error_of("workflow_save"), "ok");
  state_.update_install = false;
  EXPECT_EQ(error_of("calibrate", {{"camera", 0}}), "forwarded");
  EXPECT_EQ(error_of("quick_snapshot"), "Schnellkalibrierung bestätigt ein leeres Board. Bitte alle Pfeile entfernen.");
}

// Through the line protocol: without a signed-in account every one of them is refused.
TEST(ServiceCommandSignIn, EveryServiceCommandNeedsASignedInAccount) {
  TempFolder data("orv-gates");
  testing::StandinLibrary standin(Json::object());
  testing::LineService service(standin.path(), data.path() / "events.sqlite");
  ASSERT_TRUE(service.out().next());
  int id = 0;
  for (const std::string& command : kCommands) {
    const Json reply = service.ask({{"command", command}, {"id", ++id}, {"empty_confirmed", true}, {"path", "/x"}});
    EXPECT_EQ(reply["id"], id);
    EXPECT_EQ(reply["error"], kSignInFirst) << command;
  }
  EXPECT_TRUE(standin.calls_of("orv_runtime_call", "calibrate").empty());
}

}  // namespace
}  // namespace orv::service
