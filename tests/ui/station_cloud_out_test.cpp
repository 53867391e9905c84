// A station that starts with a stored session while the cloud is out, on the stand-in library, the
// in-process service and the cloud double: the sign-in page says that the stored session is tried
// again by itself, when, and how many throws wait in the journal, in each language; once the cloud
// is back the stored session signs in without a click and the board starts by itself as the
// account set it.
#include "support/station.h"

#include "cloud/hardware_id.h"
#include "cloud/session_store.h"
#include "core/ids.h"
#include "journal/journal_fixture.h"
#include "journal/recording.h"
#include "localization/localization.h"

#include <regex>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;
namespace fs = std::filesystem;
using core::json::Json;

class StationCloudOut : public StationTest {
 protected:
  void TearDown() override { localization::set_ui_english(false); }

  // Three throws of the account that the previous run left on their way: the start gives them up.
  void leave_throws_on_their_way() {
    auto journal = journal::open((data_.path() / "events.sqlite").string(), core::system_clock());
    ASSERT_TRUE(journal.ok()) << journal.error().full();
    for (const char* dart : {"d1", "d2", "d3"}) {
      const journal::Event thrown = journal::testing::delivered(std::string(journal::kind::kThrow), dart, 1, "g-7",
                                                                Json::array({1, 1, 1, 0}), Json{{"points", 20}},
                                                                orv::testing::kAccount, hardware_id_);
      ASSERT_TRUE(journal::record_event(*journal, thrown).ok());
    }
  }

  std::string hardware_id_;
};

TEST_F(StationCloudOut, TheStoredSessionIsTriedAgainAndSignsInOnceTheCloudIsBack) {
  // The account used the station before, with the automatic start on and its calibration.
  orv::testing::station_used_before(data_.path());
  ASSERT_TRUE(preferences::save_workflow(data_.path(), orv::testing::kAccount, true, false).ok());
  ASSERT_NO_FATAL_FAILURE(orv::testing::write_reviewed_calibration(data_.path()));
  auto hardware = cloud::load_or_create_hardware_id(data_.path());
  ASSERT_TRUE(hardware.ok()) << hardware.error().full();
  hardware_id_ = *hardware;
  leave_throws_on_their_way();
  const std::string token = core::uuid_v4();
  cloud::CloudSetup setup = cloud_.setup();
  ASSERT_TRUE(cloud::session_store::save(data_.path(), setup.key_file, token).ok());

  // Where the cloud will be: a double's port and test CA, the double gone again.
  cloud_double::Options back;
  back.folder = cloud_folder_.path() / "out";
  back.keep_ca = true;
  {
    auto first = cloud_double::CloudDouble::start(back);
    ASSERT_TRUE(first.ok()) << first.error().full();
    back.port = (*first)->port();
    setup.endpoint.port = back.port;
    setup.endpoint.extra_ca_file = (*first)->ca().ca_file;
  }

  auto station = start_on(setup);
  RootState& s = station->state();
  const std::regex german(
      "Anmeldung: Server nicht erreichbar\nNeuer Versuch in [12] s · 3 Würfe warten");
  ASSERT_TRUE(station->until([&] { return std::regex_match(s.login_message().toStdString(), german); }))
      << s.login_message().toStdString();
  EXPECT_FALSE(s.signed_in());
  EXPECT_FALSE(s.login_busy());
  EXPECT_TRUE(station->has("username_input"));
  EXPECT_EQ(station->text("login_status_line"), s.login_message());
  EXPECT_TRUE(usable(named(station->window(), "session_recheck_button")));

  station->window().language().set_language(true);
  localization::set_ui_english(true);
  settle(50);
  const std::regex english("Sign-in: Server not reachable\nTrying again in [12] s · 3 throws pending");
  EXPECT_TRUE(std::regex_match(station->shown("login_status_line"), english)) << station->shown("login_status_line");
  station->window().language().set_language(false);
  localization::set_ui_english(false);

  // The cloud comes back with the session it held; the next try, when its time comes, signs in.
  auto started = cloud_double::CloudDouble::start(back);
  ASSERT_TRUE(started.ok()) << started.error().full();
  std::unique_ptr<cloud_double::CloudDouble> cloud = std::move(*started);
  cloud->add_account({"anna", "geheim", 42, "Anna"});
  cloud->keep_session(token, "anna", hardware_id_);
  EXPECT_TRUE(cloud->requests_to("/api/heartbeat").empty());
  cloud_.clock().advance(std::chrono::seconds(2));
  ASSERT_TRUE(station->until([&] { return s.signed_in() && station->has("main_frame"); }))
      << s.login_message().toStdString();
  ASSERT_FALSE(cloud->requests_to("/api/heartbeat").empty());
  EXPECT_EQ(cloud->requests_to("/api/heartbeat").front().header("authorization"), "Bearer " + token);
  ASSERT_TRUE(station->until([&] { return s.board_running() && !s.preview_only(); }))
      << station->shown("camera_search_message_text");
  station->close();
}

}  // namespace
}  // namespace orv::main_window
