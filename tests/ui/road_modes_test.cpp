// The window's run without a person at the screen: the sign-in through the sign-in page (waits
// while the page is busy, fills both fields, presses the button, once) and the play page's
// pictures per dart (taken once the dart's card shows the game's verdict, one per dart and round).
#include "core/files.h"
#include "main_window/preview_modes.h"
#include "support/temp_folder.h"
#include "ui_test_support.h"

#include <QSignalSpy>

#include <chrono>
#include <filesystem>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;

// Processes events until `done` or a generous deadline.
template <typename Done>
bool settle_until(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < until) settle(20);
  return done();
}

TEST(RoadSignIn, WaitsWhileBusyThenFillsTheFieldsAndPressesTheButtonOnce) {
  auto window = make_window();
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_login_busy(true);
  show_at(*window, 1280, 840);
  QSignalSpy login(&s, &RootState::login);
  arm_sign_in(*window, "demo", "geheim 1");
  settle(600);
  EXPECT_EQ(login.count(), 0);
  EXPECT_EQ(s.username_text(), QString());  // nothing typed while the page is busy

  s.write_login_busy(false);
  ASSERT_TRUE(settle_until([&] { return login.count() > 0; }));
  EXPECT_EQ(login.takeFirst(), (QList<QVariant>{QStringLiteral("demo"), QStringLiteral("geheim 1")}));
  EXPECT_EQ(s.username_text(), QStringLiteral("demo"));
  settle(1500);
  EXPECT_EQ(login.count(), 0);  // once
}

TEST(RoadSignIn, NothingWhenSignedInFirst) {
  auto window = make_window();
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_signed_in(true);
  show_at(*window, 1280, 840);
  QSignalSpy login(&s, &RootState::login);
  arm_sign_in(*window, "demo", "demo");
  settle(400);
  s.write_signed_in(false);  // a later sign-out is the user's
  settle(1500);
  EXPECT_EQ(login.count(), 0);
  EXPECT_EQ(s.password_text(), QString());
}

TEST(RoadPictures, OnePicturePerDartOnceItsVerdictShowsAndRoundsCounted) {
  orv::testing::TempFolder temp("orv-road-pictures");
  auto window = make_window();
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_signed_in(true);
  s.write_update_available(false);
  show_at(*window, 1280, 840);
  const std::filesystem::path folder = temp.path() / "pictures";
  arm_play_pictures(*window, folder);
  auto exists = [&](const char* name) { return std::filesystem::exists(folder / name); };

  s.write_dart_1_label(QStringLiteral("T20"));
  s.write_round_dart_count(1);
  s.write_dart_1_status(QStringLiteral("Wartet auf Cloud"));
  settle(1200);
  EXPECT_FALSE(exists("round-1-dart-1.png"));  // no verdict yet

  s.write_dart_1_status(QStringLiteral("Cloud bestätigt"));
  ASSERT_TRUE(settle_until([&] { return exists("round-1-dart-1.json"); }));
  auto about = core::read_file(folder / "round-1-dart-1.json", 1u << 20);
  ASSERT_TRUE(about.ok());
  auto json = core::json::parse(*about);
  ASSERT_TRUE(json.ok());
  EXPECT_EQ((*json)["cards"][0]["label"], "T20");
  EXPECT_EQ((*json)["cards"][0]["verdict"], "Cloud bestätigt");
  EXPECT_EQ((*json)["cards"][1]["label"], "—");
  EXPECT_EQ((*json)["width"], 1280);
  const QImage picture(QString::fromStdString((folder / "round-1-dart-1.png").string()));
  ASSERT_FALSE(picture.isNull());
  const auto& rect = (*json)["cards"][0]["rect"];
  // The thrown card's fill and the empty second card's, at their left padding.
  EXPECT_EQ(hex(picture.pixelColor(rect[0].get<int>() + 6, rect[1].get<int>() + rect[3].get<int>() / 2)), "#1f141b");
  const auto& second = (*json)["cards"][1]["rect"];
  EXPECT_EQ(hex(picture.pixelColor(second[0].get<int>() + 6, second[1].get<int>() + second[3].get<int>() / 2)), "#0f141e");

  // Another verdict of the same dart takes no second picture; the next round's first dart does.
  std::filesystem::remove(folder / "round-1-dart-1.png");
  s.write_dart_1_status(QStringLiteral("Cloud abgelehnt"));
  settle(1200);
  EXPECT_FALSE(exists("round-1-dart-1.png"));
  s.write_round_dart_count(0);
  s.write_dart_1_label(QStringLiteral("—"));
  s.write_dart_1_status(QString());
  settle(100);
  s.write_dart_1_label(QStringLiteral("S5"));
  s.write_round_dart_count(1);
  s.write_dart_1_status(QStringLiteral("Cloud bestätigt"));
  ASSERT_TRUE(settle_until([&] { return exists("round-2-dart-1.json"); }));

  // Away from the play page nothing is taken.
  s.write_page(2);
  s.write_dart_2_label(QStringLiteral("D1"));
  s.write_round_dart_count(2);
  s.write_dart_2_status(QStringLiteral("Cloud bestätigt"));
  settle(1200);
  EXPECT_FALSE(exists("round-2-dart-2.png"));
}

}  // namespace
}  // namespace orv::main_window
