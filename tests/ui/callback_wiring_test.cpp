// The handlers of the window's callbacks: each sending callback offers its command and marks
// the window as its row says; a full channel changes nothing; the UI-thread handlers.
#include "main_window/callback_wiring.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <tuple>
#include <string>
#include <variant>

namespace orv::main_window {
namespace {

namespace cmd = ui_controller::command;
using ui_controller::UiCommand;
using ui_controller::UiCommandChannel;
using ui_controller::UiCommandSender;

struct Wired {
  std::shared_ptr<UiCommandChannel> channel = std::make_shared<UiCommandChannel>(ui_controller::kUiCommandSlots);
  UiCommandSender sender{channel};
  RootState state;
  Wired() { wire_command_callbacks(state, sender); }
  std::optional<UiCommand> next() { return channel->try_receive(); }
};

struct SendCase {
  const char* name;
  std::function<void(RootState&)> raise;
  std::function<bool(const UiCommand&)> matches;
  bool busy;
};

template <typename T, typename Check>
std::function<bool(const UiCommand&)> is(Check check) {
  return [check](const UiCommand& c) {
    const T* v = std::get_if<T>(&c);
    return v != nullptr && check(*v);
  };
}
template <typename T>
std::function<bool(const UiCommand&)> is() {
  return [](const UiCommand& c) { return std::holds_alternative<T>(c); };
}

TEST(CallbackWiring, EachCallbackSendsItsCommand) {
  const SendCase cases[] = {
      {"rotate_camera", [](RootState& s) { emit s.rotate_camera(2, 5); },
       is<cmd::RotateCamera>([](auto& c) { return c.camera == 2 && c.mode == 5; }), true},
      {"select_cameras", [](RootState& s) { emit s.select_cameras(3, 1, 2); },
       is<cmd::SelectCameras>([](auto& c) { return c.first == 3 && c.second == 1 && c.third == 2; }), true},
      {"mark_twenty", [](RootState& s) { emit s.mark_twenty(1, 0.5, 0.25); },
       is<cmd::MarkTwenty>([](auto& c) { return c.camera == 1 && c.x == 0.5f && c.y == 0.25f; }), true},
      {"start_board", [](RootState& s) { emit s.start_board("/c/native-config.json", true); },
       is<cmd::StartBoard>([](auto& c) { return c.config == "/c/native-config.json" && c.local_test; }), true},
      {"review_capture", [](RootState& s) { emit s.review_capture("fixture:199", "send"); },
       is<cmd::ReviewCapture>([](auto& c) { return c.key == "fixture:199" && c.action == "send"; }), true},
      {"set_settle_time", [](RootState& s) { emit s.set_settle_time(100); },
       is<cmd::SetSettleTime>([](auto& c) { return c.ms == 100; }), false},
      {"data_request", [](RootState& s) { emit s.data_request("export"); },
       is<cmd::DataRequest>([](auto& c) { return c.kind == "export"; }), false},
      {"save_start_behaviour", [](RootState& s) { emit s.save_start_behaviour(false, true); },
       is<cmd::SaveStartBehaviour>([](auto& c) { return !c.auto_start && c.local_test; }), false},
      {"set_preview_camera -1", [](RootState& s) { emit s.set_preview_camera(-1); },
       is<cmd::SetPreviewCamera>([](auto& c) { return c.index == -1; }), false},
      {"import_calibration", [](RootState& s) { emit s.import_calibration("/x/ä b.json"); },
       is<cmd::ImportCalibration>([](auto& c) { return c.path == "/x/ä b.json"; }), false},
      {"stop_board", [](RootState& s) { emit s.stop_board(); }, is<cmd::StopBoard>(), true},
      {"search_cameras", [](RootState& s) { emit s.search_cameras(); }, is<cmd::SearchCameras>(), true},
      {"logout", [](RootState& s) { emit s.logout(); }, is<cmd::Logout>(), false},
      {"accept_legal", [](RootState& s) { emit s.accept_legal(true); },
       is<cmd::AcceptLegal>([](auto& c) { return c.share_calibration_samples; }), false},
      {"start_quick_calibration", [](RootState& s) { emit s.start_quick_calibration(); },
       is<cmd::StartQuickCalibration>(), true},
  };
  for (const SendCase& c : cases) {
    Wired w;
    c.raise(w.state);
    auto sent = w.next();
    ASSERT_TRUE(sent) << c.name;
    EXPECT_TRUE(c.matches(*sent)) << c.name << " sent alternative " << sent->index();
    EXPECT_FALSE(w.next()) << c.name << ": one command per raise";
    EXPECT_EQ(w.state.busy(), c.busy) << c.name;
  }
}

TEST(CallbackWiring, LoginAndTakeOverDifferOnlyInTakeover) {
  Wired w;
  emit w.state.login("", "");
  emit w.state.take_over_session("anna", "geheim");
  auto login = w.next();
  auto takeover = w.next();
  ASSERT_TRUE(login && takeover);
  const auto* l = std::get_if<cmd::Login>(&*login);
  const auto* t = std::get_if<cmd::Login>(&*takeover);
  ASSERT_TRUE(l && t);
  EXPECT_FALSE(l->takeover);
  EXPECT_EQ(l->username, "");
  EXPECT_TRUE(t->takeover);
  EXPECT_EQ(t->username, "anna");
  EXPECT_EQ(t->password, "geheim");
  EXPECT_TRUE(w.state.login_busy());
  EXPECT_FALSE(w.state.takeover_available());
  EXPECT_FALSE(w.state.busy());
}

// Regression: the password was emptied as soon as the sign-in was queued, so that after a
// refusal the take-over button stayed dimmed until it was typed again. Both typed texts stay in
// the form while the sign-in runs; the command carries the password to the worker.
TEST(CallbackWiring, TheTypedCredentialsStayWhileTheSignInRuns) {
  for (const bool takeover : {false, true}) {
    SCOPED_TRACE(takeover ? "take_over_session" : "login");
    Wired w;
    w.state.write_username_text("anna");
    w.state.write_password_text("geheim");
    if (takeover) w.state.write_takeover_available(true);
    auto raise = [&] {
      if (takeover) {
        emit w.state.take_over_session(w.state.username_text(), w.state.password_text());
      } else {
        emit w.state.login(w.state.username_text(), w.state.password_text());
      }
    };
    raise();
    auto sent = w.next();
    ASSERT_TRUE(sent);
    const auto* l = std::get_if<cmd::Login>(&*sent);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->password, "geheim");
    EXPECT_EQ(l->takeover, takeover);
    EXPECT_EQ(w.state.password_text(), "geheim");
    EXPECT_EQ(w.state.username_text(), "anna");
    EXPECT_TRUE(w.state.login_busy());
    EXPECT_TRUE(w.state.login_by_password()) << "the sign-in button reads \"Anmeldung läuft …\"";
    EXPECT_FALSE(w.state.takeover_available());
    // A check of the stored session is no sign-in with the password.
    emit w.state.restore_session();
    EXPECT_FALSE(w.state.login_by_password());

    // A full channel: nothing queued, nothing changes.
    Wired full;
    for (std::size_t i = 0; i < ui_controller::kUiCommandSlots; ++i) emit full.state.set_settle_time(100);
    full.state.write_username_text("anna");
    full.state.write_password_text("geheim");
    if (takeover) {
      emit full.state.take_over_session("anna", "geheim");
    } else {
      emit full.state.login("anna", "geheim");
    }
    EXPECT_EQ(full.state.password_text(), "geheim");
    EXPECT_FALSE(full.state.login_busy());
  }
}

TEST(CallbackWiring, AFullChannelDropsTheCommandAndChangesNothing) {
  Wired w;
  for (int i = 0; i < 9; ++i) emit w.state.set_settle_time(100);  // the ninth is dropped
  EXPECT_EQ(w.channel->size(), 8u);
  emit w.state.start_board("c", false);
  EXPECT_FALSE(w.state.busy());
  emit w.state.login("a", "b");
  EXPECT_FALSE(w.state.login_busy());
  w.state.write_saved_view_status("kept");
  emit w.state.load_saved_calibrations();
  EXPECT_EQ(w.state.saved_view_status(), "kept");
  // The install request's own failure text.
  w.state.write_update_installing(true);
  emit w.state.install_update();
  EXPECT_FALSE(w.state.update_installing());
  EXPECT_EQ(w.state.update_status_text(), "Anwendung ist beschäftigt · bitte erneut installieren");
}

TEST(CallbackWiring, InstallAndSavedViewHandlers) {
  Wired w;
  emit w.state.install_update();
  EXPECT_TRUE(w.state.busy());
  EXPECT_EQ(w.state.update_status_text(), "Kameras werden gestoppt; Installation wird vorbereitet …");
  ASSERT_TRUE(w.next());

  w.state.rows("saved_view_rows")->set_rows({{{"title", "Kamera 1"}}});
  w.state.write_saved_view_shown(true);
  w.state.write_saved_view_index(2);
  emit w.state.show_saved_calibration(1);
  auto shown = w.next();
  ASSERT_TRUE(shown);
  EXPECT_EQ(std::get<cmd::ShowSavedCalibration>(*shown).index, 1);
  EXPECT_EQ(w.state.rows("saved_view_rows")->count(), 0);
  EXPECT_FALSE(w.state.saved_view_shown());
  EXPECT_EQ(w.state.saved_view_index(), -1);
  EXPECT_EQ(w.state.saved_view_status(), "Gespeicherte Bilder werden geladen …");
  emit w.state.load_saved_calibrations();
  EXPECT_EQ(w.state.saved_view_status(), "Gespeicherte Kalibrierungen werden geladen …");
}

TEST(CallbackWiring, ManualEditorHandlers) {
  Wired w;
  RootState& s = w.state;
  wire_ui_thread_callbacks(s, w.sender, {});
  s.write_manual_image_width(1280);
  s.write_manual_image_height(720);
  s.rows("manual_points")->set_rows({{{"label", "20/1"}, {"x", 0.5}, {"y", 0.5}},
                                     {{"label", "6/10"}, {"x", 0.6}, {"y", 0.5}}});
  struct Move {
    int index;
    double x, y, want_x, want_y;
  };
  for (const Move m : {Move{0, 1.0, 1.0, 1.0 - 1.0 / 1280, 1.0 - 1.0 / 720}, Move{0, -0.2, 0.3, 0.0, 0.3},
                       Move{1, 0.25, std::nan(""), 0.25, 0.0}}) {
    s.write_manual_points_changed(true);
    s.write_calibration_checked(true);
    emit s.move_manual_point(m.index, m.x, m.y);
    const QVariantMap row = s.rows("manual_points")->get(m.index);
    EXPECT_DOUBLE_EQ(row.value("x").toDouble(), m.want_x);
    EXPECT_DOUBLE_EQ(row.value("y").toDouble(), m.want_y);
    EXPECT_EQ(row.value("label").toString(), m.index == 0 ? "20/1" : "6/10");
    EXPECT_FALSE(s.manual_points_changed());
    EXPECT_FALSE(s.calibration_checked());
  }
  s.write_manual_points_changed(true);
  emit s.move_manual_point(7, 0.1, 0.1);  // no such point: nothing changes
  EXPECT_TRUE(s.manual_points_changed());

  // A picture size of 0 leaves the point at 0, a number, not minus infinity.
  s.write_manual_image_width(0);
  s.write_manual_image_height(0);
  emit s.move_manual_point(1, 0.7, 0.4);
  EXPECT_EQ(s.rows("manual_points")->get(1).value("x").toDouble(), 0.0);
  EXPECT_EQ(s.rows("manual_points")->get(1).value("y").toDouble(), 0.0);
  s.write_manual_image_width(1280);
  s.write_manual_image_height(720);
  emit s.move_manual_point(1, 0.25, 0.0);

  s.write_manual_points_changed(true);
  emit s.preview_manual_points();
  auto preview = w.next();
  ASSERT_TRUE(preview);
  const auto& points = std::get<cmd::PreviewManualPoints>(*preview).points;
  ASSERT_EQ(points.size(), 2u);
  EXPECT_DOUBLE_EQ(points[1][0].get<double>(), 0.25);
  EXPECT_FALSE(s.manual_points_changed());
  EXPECT_TRUE(s.busy());

  for (const auto& [mode, camera, next] : {std::tuple{true, 1, true}, std::tuple{true, 2, false},
                                          std::tuple{false, 0, false}}) {
    s.write_manual_calibration_mode(mode);
    s.write_manual_editor_camera(camera);
    emit s.finish_manual_edit(true);
    auto finished = w.next();
    ASSERT_TRUE(finished);
    EXPECT_EQ(std::get<cmd::FinishManualEdit>(*finished).next_camera, next);
    EXPECT_TRUE(std::get<cmd::FinishManualEdit>(*finished).commit);
  }
}

TEST(CallbackWiring, PreviewFlagsFollowTheirCallbacks) {
  Wired w;
  RootState& s = w.state;
  wire_ui_thread_callbacks(s, w.sender, {});
  emit s.preview_visible_changed(true);
  emit s.board_view_toggled(true);
  EXPECT_TRUE(ui_controller::PREVIEW_VISIBLE.load());
  EXPECT_TRUE(ui_controller::BOARD_VIEW_ENABLED.load());
  emit s.preview_visible_changed(false);
  emit s.board_view_toggled(false);
  EXPECT_FALSE(ui_controller::PREVIEW_VISIBLE.load());
  EXPECT_FALSE(ui_controller::BOARD_VIEW_ENABLED.load());
}

}  // namespace
}  // namespace orv::main_window
