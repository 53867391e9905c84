// The keyboard focus: controls that cannot be used at the moment (buttons and drop-downs) stay in
// the Tab order, take and keep the focus and show its border, but their keys do nothing; a click
// that makes its button busy leaves the focus border on it; Escape closes an open list; Tab stays
// inside an open dialog; a page scrolls the focused control into view and opens at its top.
#include "page_test_support.h"
#include "screen_test_support.h"

#include <QSignalSpy>
#include <QWheelEvent>

#include <algorithm>
#include <functional>
#include <set>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;

void tab(MainWindow& window) {
  QTest::keyClick(&window.window(), Qt::Key_Tab);
  settle(20);
}

QQuickItem* focused(MainWindow& window) { return window.window().activeFocusItem(); }

// The body rectangle of a button, or the box of a drop-down.
std::string focus_border(MainWindow& window, const char* name) {
  settle(200);  // the border colour animates over 120 ms
  QQuickItem* control = item_named(window, name);
  QQuickItem* body = child_named(control, "action_button_body");
  if (body == nullptr) body = child_named(control, "drop_down_box");
  return border_of(body);
}

// Return, the keypad's Enter and Space activate every kind of control alike, other keys pass on;
// a control that cannot be used lets them all pass.
TEST(KeyActivation, EveryKindOfControlTakesReturnEnterAndSpace) {
  struct Case {
    const char* control;  // its objectName (the language flag: its face's)
    int page;
    std::function<void(RootState&)> prepare;
    // Counts what the control's activation does.
    std::function<void(MainWindow&, int&)> wire;
  };
  const std::vector<Case> cases = {
      {"reset_button", 0, [](RootState& s) { s.write_board_running(true); },
       [](MainWindow& w, int& n) { QObject::connect(&w.state(), &RootState::reset_reference, [&n] { ++n; }); }},
      {"minimize_button", 0, {},
       [](MainWindow& w, int& n) { QObject::connect(&w.state(), &RootState::request_minimize, [&n] { ++n; }); }},
      {"language_face_en", 0, {},
       [](MainWindow& w, int& n) { QObject::connect(&w.language(), &UiLanguage::language_changed, [&n] { ++n; }); }},
      {"nav_settings", 0, {},
       [](MainWindow& w, int& n) {
         QObject::connect(&w.state(), &RootState::pageChanged, [&w, &n] {
           if (w.state().page() == 4) ++n;
         });
       }},
      {"autostart_row", 4, {},
       [](MainWindow& w, int& n) { QObject::connect(&w.state(), &RootState::auto_start_boardChanged, [&n] { ++n; }); }},
      {"consent_terms_card", 0, [](RootState& s) { s.write_consent_required(true); },
       [](MainWindow& w, int& n) { QObject::connect(&w.state(), &RootState::consent_checkedChanged, [&n] { ++n; }); }},
  };
  const std::pair<Qt::Key, QString> keys[] = {{Qt::Key_Return, "\r"}, {Qt::Key_Enter, "\r"}, {Qt::Key_Space, " "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    auto window = page_window(c.page, 1280, 800);
    ASSERT_TRUE(window);
    if (c.prepare) c.prepare(window->state());
    settle(20);
    int activations = 0;
    c.wire(*window, activations);
    QQuickItem* control = item_named(*window, c.control);
    ASSERT_NE(control, nullptr);
    if (QString(c.control).startsWith("language_face_")) control = control->parentItem();
    int expected = 0;
    for (const auto& [key, text] : keys) {
      if (c.page == 0 && window->state().page() != 0) window->state().write_page(0);
      control->forceActiveFocus(Qt::TabFocusReason);
      settle(20);
      EXPECT_TRUE(key_accepted(*window, key, text)) << key;
      EXPECT_EQ(activations, ++expected) << key;
    }
    control->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_FALSE(key_accepted(*window, Qt::Key_A, "a"));
    EXPECT_EQ(activations, expected);
  }
  // A navigation entry while a command runs: the keys pass on.
  auto window = page_window(0, 1280, 800);
  ASSERT_TRUE(window);
  window->state().write_busy(true);
  settle(20);
  item_named(*window, "nav_settings")->forceActiveFocus(Qt::TabFocusReason);
  for (const auto& [key, text] : keys) EXPECT_FALSE(key_accepted(*window, key, text)) << key;
  EXPECT_EQ(window->state().page(), 0);
}

// Regression: a disabled button or drop-down dropped the focus and Tab went past it.
TEST(DisabledFocus, ButtonsStayInTheTabOrderAndShowTheFocus) {
  auto window = page_window(0, 1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_config_path("/home/a/board.json");
  settle(20);
  QSignalSpy reset(&s, &RootState::reset_reference);
  QSignalSpy quick(&s, &RootState::start_quick_calibration);
  // Board stopped: "Reset" and "Schnellkalibrierung" cannot be used, but Tab reaches them in turn.
  QQuickItem* board = item_named(*window, "board_button");
  ASSERT_NE(board, nullptr);
  ASSERT_FALSE(usable(item_named(*window, "reset_button")));
  board->forceActiveFocus(Qt::TabFocusReason);
  tab(*window);
  EXPECT_EQ(focused(*window), item_named(*window, "reset_button"));
  EXPECT_EQ(focus_border(*window, "reset_button"), "#3ec6ff");
  EXPECT_FALSE(key_accepted(*window, Qt::Key_Space, " "));
  EXPECT_FALSE(key_accepted(*window, Qt::Key_Return, "\r"));
  tab(*window);
  EXPECT_EQ(focused(*window), item_named(*window, "calibrate_button"));
  EXPECT_FALSE(key_accepted(*window, Qt::Key_Space, " "));
  EXPECT_EQ(reset.count() + quick.count(), 0);
  // Shift+Tab goes back the same way.
  QTest::keyClick(&window->window(), Qt::Key_Backtab, Qt::ShiftModifier);
  settle(20);
  EXPECT_EQ(focused(*window), item_named(*window, "reset_button"));
}

TEST(DisabledFocus, AClickThatSetsBusyKeepsTheFocusBorder) {
  auto window = page_window(0, 1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_board_running(true);
  settle(20);
  QObject::connect(&s, &RootState::reset_reference, &s, [&s] { s.write_busy(true); });
  ASSERT_TRUE(click_item(*window, "reset_button"));
  settle(20);
  ASSERT_TRUE(s.busy());
  QQuickItem* button = item_named(*window, "reset_button");
  EXPECT_FALSE(usable(button));
  EXPECT_TRUE(button->hasActiveFocus());
  EXPECT_EQ(focus_border(*window, "reset_button"), "#3ec6ff");
  // Once the command is done the button works again from the keyboard.
  QSignalSpy reset(&s, &RootState::reset_reference);
  EXPECT_FALSE(key_accepted(*window, Qt::Key_Space, " "));
  s.write_busy(false);
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Space, " "));
  EXPECT_EQ(reset.count(), 1);
}

// The camera choice fields while the board runs: reachable by Tab with the focus border; Return
// and the arrow keys neither open the list nor change the choice.
TEST(DisabledFocus, DropDownsStayInTheTabOrderAndIgnoreTheirKeys) {
  auto window = page_window(1, 1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_camera_device_labels({"Kamera auswählen …", "0 · USB A", "1 · USB B", "2 · USB C"});
  s.write_board_running(true);
  settle(20);
  QQuickItem* first = item_named(*window, "camera_field_1");
  QQuickItem* second = item_named(*window, "camera_field_2");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_FALSE(usable(second));
  first->forceActiveFocus(Qt::TabFocusReason);
  // Tab from the first field reaches the second (through whatever the tile puts between them).
  for (int i = 0; i < 6 && focused(*window) != second; ++i) tab(*window);
  ASSERT_EQ(focused(*window), second);
  EXPECT_EQ(focus_border(*window, "camera_field_2"), "#3ec6ff");
  const int index = second->property("current_index").toInt();
  EXPECT_FALSE(key_accepted(*window, Qt::Key_Return, "\r"));
  EXPECT_FALSE(key_accepted(*window, Qt::Key_Down, ""));
  EXPECT_EQ(second->property("popup_handle").toInt(), 0);
  EXPECT_EQ(second->property("current_index").toInt(), index);
  click(*window, centre_of(second));
  settle(20);
  EXPECT_EQ(second->property("popup_handle").toInt(), 0);
  // The field says why (after the tip's short delay).
  settle(500);
  QObject* reason = second->findChild<QObject*>(QStringLiteral("drop_down_reason"));
  ASSERT_NE(reason, nullptr);
  EXPECT_TRUE(reason->property("visible").toBool());
  EXPECT_EQ(reason->property("text").toString(), "Bitte das Board zuerst stoppen");
  s.write_board_running(false);
  settle(20);
  EXPECT_TRUE(usable(second));
  EXPECT_FALSE(reason->property("visible").toBool());
}

// Escape closes an open list and keeps the choice.
TEST(DisabledFocus, EscapeClosesAnOpenList) {
  auto window = page_window(1, 1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_camera_device_labels({"Kamera auswählen …", "0 · USB A", "1 · USB B", "2 · USB C"});
  settle(20);
  QQuickItem* field = item_named(*window, "camera_field_1");
  ASSERT_NE(field, nullptr);
  click(*window, centre_of(field));
  settle(20);
  ASSERT_NE(field->property("popup_handle").toInt(), 0);
  const int index = field->property("current_index").toInt();
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Escape, ""));
  settle(20);
  EXPECT_EQ(field->property("popup_handle").toInt(), 0);
  EXPECT_EQ(item_named(*window, "drop_down_popup_frame"), nullptr);
  EXPECT_EQ(field->property("current_index").toInt(), index);
}

bool inside(QQuickItem* item, QQuickItem* scope) {
  for (QQuickItem* p = item; p != nullptr; p = p->parentItem()) {
    if (p == scope) return true;
  }
  return false;
}

// Regression: with a dialog open, Tab went on to the navigation and the board bar under the
// backdrop. Tab and Shift+Tab now cycle through the dialog's controls.
TEST(ModalFocus, TabStaysInsideTheOpenDialog) {
  auto window = page_window(0, 1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_board_running(true);
  item_named(*window, "board_button")->forceActiveFocus(Qt::TabFocusReason);
  s.write_update_available(true);
  s.write_update_version("0.55.33");
  settle(50);
  QQuickItem* dialog = item_named(*window, "block_update_available");
  QQuickItem* languages = item_named(*window, "language_switch");
  ASSERT_NE(dialog, nullptr);
  // The dialog's controls and the language switch drawn above it, never what lies beneath.
  const auto allowed = [&](QQuickItem* item) { return inside(item, dialog) || inside(item, languages); };
  std::set<QQuickItem*> seen;
  for (int i = 0; i < 10; ++i) {
    tab(*window);
    ASSERT_TRUE(allowed(focused(*window))) << "Tab " << i + 1 << " went under the dialog to "
                                           << focused(*window)->metaObject()->className();
    if (inside(focused(*window), dialog)) seen.insert(focused(*window));
  }
  EXPECT_GE(seen.size(), 2u) << "the dialog's controls take their turns";
  for (int i = 0; i < 8; ++i) {
    QTest::keyClick(&window->window(), Qt::Key_Backtab, Qt::ShiftModifier);
    settle(20);
    ASSERT_TRUE(allowed(focused(*window))) << "Shift+Tab " << i + 1 << " went under the dialog to "
                                           << focused(*window)->metaObject()->className();
  }
  // The language switch above the dialog keeps the focus a click gives it.
  QTest::mouseClick(&window->window(), Qt::LeftButton, {}, QPoint(1280 - 234 + 17, 27));
  settle(20);
  EXPECT_FALSE(inside(focused(*window), dialog));
}

// Regression: on the settings page Tab went below the fold and the focus disappeared; the page
// now scrolls the focused control into view.
TEST(PageScroll, TabScrollsTheFocusedControlIntoView) {
  auto window = page_window(4, 1000, 480);
  ASSERT_TRUE(window);
  QQuickItem* area = item_named(*window, "page_area");
  QQuickItem* scroll = item_named(*window, "page_scroll");
  ASSERT_NE(area, nullptr);
  item_named(*window, "page_column")->forceActiveFocus();
  double deepest = 0;
  for (int i = 0; i < 25; ++i) {
    tab(*window);
    QQuickItem* item = focused(*window);
    if (!inside(item, scroll)) continue;
    const QRectF r = scene_rect(item);
    const QRectF view = scene_rect(area);
    EXPECT_GE(r.top(), view.top()) << item->objectName().toStdString();
    EXPECT_LE(r.bottom(), view.bottom()) << item->objectName().toStdString();
    deepest = std::max(deepest, scroll->property("contentY").toDouble());
  }
  EXPECT_GT(deepest, 0) << "Tab never reached a control below the fold";
}

// Regression: a page opened at the scroll position the page before had.
TEST(PageScroll, APageOpensAtItsTop) {
  auto window = page_window(4, 1000, 480);
  ASSERT_TRUE(window);
  QQuickItem* scroll = item_named(*window, "page_scroll");
  QTest::mouseMove(&window->window(), QPoint(600, 300));
  QWheelEvent wheel(QPointF(600, 300), window->window().mapToGlobal(QPointF(600, 300)), QPoint(), QPoint(0, -600),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&window->window(), &wheel);
  settle(20);
  ASSERT_GT(scroll->property("contentY").toDouble(), 0);
  window->state().write_page(2);
  settle(50);
  EXPECT_EQ(scroll->property("contentY").toDouble(), 0);
  window->state().write_page(4);
  settle(50);
  EXPECT_EQ(scroll->property("contentY").toDouble(), 0);
}

}  // namespace
}  // namespace orv::main_window
