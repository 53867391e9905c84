// The confirmations before deleting this PC's data or the account: the card's place and buttons,
// that each request is raised only by the confirm button (after the dialog closed itself), and
// that while a command runs confirming is impossible and nothing else closes the dialog.
#include "screen_test_support.h"

#include <QSignalSpy>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;

struct Instance {
  const char* name;
  void (*open)(RootState&);
  bool (*is_open)(const RootState&);
};

const Instance kInstances[] = {
    {"local data", [](RootState& s) { s.write_local_data_dialog_open(true); },
     [](const RootState& s) { return s.local_data_dialog_open(); }},
    {"account", [](RootState& s) { s.write_account_deletion_dialog_open(true); },
     [](const RootState& s) { return s.account_deletion_dialog_open(); }},
};

std::unique_ptr<MainWindow> dialog_at(const Instance& instance, int width, int height) {
  return window_at(width, height, [&instance](RootState& s) {
    s.write_signed_in(true);
    instance.open(s);
  });
}

TEST(ConfirmDialog, CardAndButtons) {
  struct Case {
    int width, height;
    QRectF panel;
  };
  for (const Instance& instance : kInstances) {
    for (const Case& c : {Case{1280, 800, QRectF(370, 265, 540, 270)}, Case{640, 480, QRectF(50, 105, 540, 270)}}) {
      SCOPED_TRACE(std::string(instance.name) + " " + std::to_string(c.width));
      auto window = dialog_at(instance, c.width, c.height);
      ASSERT_TRUE(window);
      const QRectF panel = scene_rect(named(*window, "confirm_panel"));
      EXPECT_EQ(panel, c.panel);
      EXPECT_EQ(scene_rect(named(*window, "confirm_title")).topLeft(), QPointF(panel.x() + 24, panel.y() + 24));
      EXPECT_EQ(scene_rect(named(*window, "confirm_message")).width(), panel.width() - 48);
      const QRectF row = scene_rect(named(*window, "confirm_button_row"));
      EXPECT_EQ(row, QRectF(panel.x() + 24, panel.y() + 206, panel.width() - 48, 40));
      EXPECT_EQ(scene_rect(named(*window, "confirm_cancel_button")),
                QRectF(row.right() - 210 - 12 - 140, row.y(), 140, 40));
      EXPECT_EQ(scene_rect(named(*window, "confirm_confirm_button")), QRectF(row.right() - 210, row.y(), 210, 40));
      const QImage shot = window->snapshot();
      EXPECT_EQ(hex(pixel(shot, static_cast<int>(panel.x()), static_cast<int>(panel.center().y()))), "#4a1f25");
      EXPECT_EQ(hex(pixel(shot, static_cast<int>(panel.x()) + 6, static_cast<int>(panel.center().y()))), "#111723");
      const QRectF confirm = scene_rect(item_named(*window, "confirm_confirm_button"));
      EXPECT_EQ(hex(pixel(shot, static_cast<int>(confirm.x()) + 5, static_cast<int>(confirm.center().y()))), "#e5484d");
      const QRectF cancel = scene_rect(item_named(*window, "confirm_cancel_button"));
      EXPECT_EQ(hex(pixel(shot, static_cast<int>(cancel.x()) + 5, static_cast<int>(cancel.center().y()))), "#161e2d");
    }
  }
  // At 1280 × 800 the row's buttons lie at 130 and 282 inside the 492 px row.
  auto window = dialog_at(kInstances[0], 1280, 800);
  ASSERT_TRUE(window);
  EXPECT_EQ(named(*window, "confirm_cancel_button")->x(), 130);
  EXPECT_EQ(named(*window, "confirm_confirm_button")->x(), 282);
  // A window narrower than the card's width + 48 shrinks it to W − 48.
  window->state().set_window_size(500, 480);
  settle(50);
  EXPECT_EQ(scene_rect(named(*window, "confirm_panel")), QRectF(24, 105, 452, 270));
  EXPECT_EQ(scene_rect(named(*window, "confirm_message")).width(), 404);
}

// Cancel closes and raises nothing; confirm closes first, then raises the instance's request.
TEST(ConfirmDialog, RequestsOnlyAfterConfirm) {
  for (const Instance& instance : kInstances) {
    SCOPED_TRACE(instance.name);
    const bool account = instance.name == std::string("account");
    auto window = dialog_at(instance, 1280, 800);
    ASSERT_TRUE(window);
    RootState& s = window->state();
    QSignalSpy wipe(&s, &RootState::wipe_local_data);
    QSignalSpy request(&s, &RootState::data_request);
    bool closed_before = false;
    QString status_before;
    auto record = [&] {
      closed_before = !instance.is_open(s);
      status_before = s.data_request_text();
    };
    QObject::connect(&s, &RootState::wipe_local_data, &s, record);
    QObject::connect(&s, &RootState::data_request, &s, record);

    ASSERT_TRUE(click_item(*window, "confirm_cancel_button"));
    settle(50);
    EXPECT_FALSE(instance.is_open(s));
    EXPECT_EQ(item_named(*window, "confirm_panel"), nullptr);
    EXPECT_EQ(wipe.count() + request.count(), 0);

    instance.open(s);
    settle(50);
    ASSERT_TRUE(click_item(*window, "confirm_confirm_button"));
    settle(50);
    EXPECT_FALSE(instance.is_open(s));
    EXPECT_TRUE(closed_before);
    EXPECT_EQ(wipe.count(), account ? 0 : 1);
    ASSERT_EQ(request.count(), account ? 1 : 0);
    if (account) {
      EXPECT_EQ(request.at(0).at(0).toString(), "delete");
      EXPECT_EQ(status_before, "Anfrage wird gesendet …");
    }
  }
}

// While a command runs the confirm button ignores clicks and keys; cancel still works; Escape
// and clicks beside the card do nothing at any time; signing out removes the dialog without a
// request and without clearing its flag.
TEST(ConfirmDialog, BusyEscapeOutsideClicksAndSignOut) {
  for (const Instance& instance : kInstances) {
    SCOPED_TRACE(instance.name);
    auto window = dialog_at(instance, 1280, 800);
    ASSERT_TRUE(window);
    RootState& s = window->state();
    QSignalSpy wipe(&s, &RootState::wipe_local_data);
    QSignalSpy request(&s, &RootState::data_request);
    QQuickItem* confirm = named(*window, "confirm_confirm_button");
    confirm->forceActiveFocus(Qt::TabFocusReason);
    s.write_busy(true);
    settle(300);
    EXPECT_FALSE(usable(confirm));
    EXPECT_DOUBLE_EQ(confirm->opacity(), 0.45);
    ASSERT_TRUE(click_item(*window, "confirm_confirm_button"));
    EXPECT_FALSE(key_accepted(*window, Qt::Key_Return, "\r"));
    EXPECT_FALSE(key_accepted(*window, Qt::Key_Space, " "));
    EXPECT_FALSE(key_accepted(*window, Qt::Key_Escape, QString()));
    click(*window, QPoint(100, 400));       // beside the card
    click(*window, QPoint(1280 - 18, 27));  // the title bar's close button lies beneath
    settle(50);
    EXPECT_TRUE(instance.is_open(s));
    EXPECT_EQ(wipe.count() + request.count(), 0);
    EXPECT_EQ(s.data_request_text(), "");

    // Cancel works while busy; once the command is over the confirm button works again, and
    // Escape still does nothing.
    ASSERT_TRUE(click_item(*window, "confirm_cancel_button"));
    EXPECT_FALSE(instance.is_open(s));
    instance.open(s);
    s.write_busy(false);
    settle(50);
    EXPECT_TRUE(usable(named(*window, "confirm_confirm_button")));
    QTest::keyClick(&window->window(), Qt::Key_Escape);
    settle(50);
    EXPECT_TRUE(instance.is_open(s));

    s.write_signed_in(false);
    settle(50);
    EXPECT_EQ(item_named(*window, "confirm_panel"), nullptr);
    EXPECT_TRUE(instance.is_open(s));
    EXPECT_EQ(wipe.count() + request.count(), 0);
  }
}

}  // namespace
}  // namespace orv::main_window
