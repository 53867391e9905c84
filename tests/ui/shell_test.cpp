// The signed-in main frame: its columns at the widths where they change, which page slots exist
// for which state, the navigation entries, the account card and the application menu, the page
// header, the set-up step bar, the status dots and camera warning of the bottom bar, the page
// scrolling and the message bar.
#include "diagnostics/camera_diagnostics.h"
#include "localization/localization.h"
#include "main_window/window_adapter.h"
#include "page_test_support.h"
#include "ui_controller/status_updates.h"

#include <QQmlComponent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <map>
#include <set>
#include <string>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;

// A signed-in window at W × H on the play page, the pointer parked over the title bar's empty
// middle.
std::unique_ptr<MainWindow> frame_at(int width, int height) { return page_window(0, width, height); }

void click_item(MainWindow& window, const char* name) {
  QQuickItem* item = item_named(window, name);
  ASSERT_NE(item, nullptr) << name;
  click(window, centre_of(item));
}

bool slot_active(MainWindow& window, const char* name) {
  QQuickItem* loader = item_named(window, name);
  EXPECT_NE(loader, nullptr) << name;
  return loader != nullptr && loader->property("active").toBool();
}

std::string colour_of(QQuickItem* item, const char* property = "color") {
  return item == nullptr ? "(none)" : hex(item->property(property).value<QColor>());
}

// The navigation column, the content column and the bottom bar on both sides of 900 px.
TEST(MainFrame, ColumnsAtTheNarrowThreshold) {
  struct Case {
    int width;
    int sidebar, entry, card_height;
  };
  for (const Case c : {Case{899, 72, 48, 58}, Case{900, 216, 192, 74}}) {
    SCOPED_TRACE(c.width);
    auto window = frame_at(c.width, 700);
    ASSERT_TRUE(window);
    QQuickItem* frame = item_named(*window, "main_frame");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->property("content_column_width").toDouble(), c.width - c.sidebar);
    EXPECT_EQ(frame->property("page_area_width").toDouble(), c.width - c.sidebar - 16);
    EXPECT_EQ(scene_rect(item_named(*window, "sidebar")), QRectF(0, 54, c.sidebar, 646));
    EXPECT_EQ(scene_rect(item_named(*window, "content_area")), QRectF(c.sidebar, 54, c.width - c.sidebar, 646));
    // Entries at y 12, 60, 108 and 156 of the column, 44 px high.
    const char* entries[] = {"nav_play", "nav_setup", "nav_settings", "nav_help"};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(scene_rect(item_named(*window, entries[i])), QRectF(12, 54 + 12 + 48 * i, c.entry, 44)) << entries[i];
    }
    // The account card ends 12 px above the column's bottom.
    const QRectF card = scene_rect(item_named(*window, "account_card"));
    EXPECT_EQ(card, QRectF(12, 700 - 12 - c.card_height, c.entry, c.card_height));
    EXPECT_EQ(item_named(*window, "cloud_dot") != nullptr, c.width == 899);
    EXPECT_EQ(item_named(*window, "cloud_status_footer") != nullptr, c.width == 900);

    const QImage shot = window->snapshot();
    EXPECT_EQ(hex(pixel(shot, 5, 400)), "#0d121c");               // the column
    EXPECT_EQ(hex(pixel(shot, c.sidebar - 1, 400)), "#1c2433");   // its divider
    EXPECT_EQ(hex(pixel(shot, c.sidebar - 2, 400)), "#0d121c");
    EXPECT_EQ(hex(pixel(shot, c.sidebar + 5, 400)), "#0a0d14");   // the content column
    // Page 0: "Spielen" is current (indicator and box), "Einrichten" is not.
    EXPECT_EQ(hex(pixel(shot, 13, 54 + 12 + 22)), "#e5484d");
    EXPECT_EQ(hex(pixel(shot, 12 + c.entry - 14, 54 + 12 + 3)), "#1b2436");
    EXPECT_EQ(hex(pixel(shot, 13, 54 + 60 + 22)), "#0d121c");
    EXPECT_EQ(hex(pixel(shot, 12 + c.entry - 14, 54 + 60 + 3)), "#0d121c");
    // The account card's fill and border.
    EXPECT_EQ(hex(pixel(shot, 16, static_cast<int>(card.y()) + 8)), "#111723");
    EXPECT_EQ(hex(pixel(shot, 12, static_cast<int>(card.center().y()))), "#222c3d");
    // The bottom bar: 30 px with its top line.
    EXPECT_EQ(hex(pixel(shot, c.sidebar + 5, 669)), "#0a0d14");
    EXPECT_EQ(hex(pixel(shot, c.sidebar + 5, 670)), "#1c2433");
    EXPECT_EQ(hex(pixel(shot, c.sidebar + 5, 690)), "#0b1019");
  }
}

// The update button sits above the account card; without it the card stays where it is.
TEST(MainFrame, UpdateButtonAboveTheAccountCard) {
  struct Case {
    int width;
    const char* label;
  };
  for (const Case c : {Case{899, "Update"}, Case{900, "Update 0.55.33"}}) {
    SCOPED_TRACE(c.width);
    auto window = frame_at(c.width, 700);
    ASSERT_TRUE(window);
    RootState& s = window->state();
    EXPECT_EQ(item_named(*window, "update_button"), nullptr);
    const QRectF card = scene_rect(item_named(*window, "account_card"));
    s.write_update_version("0.55.33");
    s.write_update_available(true);
    s.write_update_dialog_dismissed(true);
    settle(50);
    QQuickItem* button = item_named(*window, "update_button");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(scene_rect(button), QRectF(12, card.y() - 44, card.width(), 40));
    EXPECT_EQ(scene_rect(item_named(*window, "account_card")), card);
    EXPECT_EQ(button->property("shown").toString(), c.label);
    const QImage shot = window->snapshot();
    EXPECT_EQ(hex(pixel(shot, 14, static_cast<int>(card.y()) - 24)), "#e5484d");
    // A click brings the update dialog back.
    click(*window, centre_of(button));
    EXPECT_FALSE(s.update_dialog_dismissed());
    s.write_update_available(false);
    EXPECT_EQ(item_named(*window, "update_button"), nullptr);
  }
}

// Which slots of the page column and the footers exist for which state.
TEST(MainFrame, PageSlotsFollowTheRootState) {
  struct Case {
    int page;
    bool import_open, wizard, needs_setup, review;
    std::set<std::string> shown;
  };
  const std::vector<Case> cases = {
      {0, false, false, false, false, {"slot_play_page"}},
      {1, false, false, false, false, {"slot_page_header", "slot_camera_page"}},
      {2, false, false, false, false, {"slot_page_header", "slot_help_page"}},
      {3, false, false, false, false, {"slot_help_page"}},
      {4, false, false, false, false, {"slot_page_header", "slot_settings_page"}},
      {6, false, false, false, false, {"slot_page_header", "slot_settings_page"}},
      {5, false, true, false, false,
       {"slot_page_header", "slot_calibration_review_page", "slot_save_and_start_footer_b"}},
      {5, false, true, true, false,
       {"slot_step_bar", "slot_page_header", "slot_calibration_review_page", "slot_save_and_start_footer_b"}},
      {5, false, false, false, false,
       {"slot_page_header", "slot_calibration_step_page", "slot_save_and_start_footer_a"}},
      {5, true, true, true, false, {"slot_step_bar", "slot_page_header", "slot_calibration_import_page"}},
      {5, true, false, false, false, {"slot_page_header", "slot_calibration_import_page"}},
      {8, false, true, true, false, {"slot_step_bar", "slot_page_header", "slot_setup_intro_page"}},
      {9, false, false, false, false, {"slot_page_header", "slot_legal_page"}},
      {7, false, false, false, false, {"slot_page_header"}},
      {12, false, false, false, true, {"slot_capture_review_banner", "slot_page_header"}},
      {0, false, false, true, true, {"slot_capture_review_banner", "slot_play_page"}},
  };
  const char* slot_names[] = {"slot_capture_review_banner", "slot_step_bar", "slot_page_header",
                         "slot_play_page", "slot_setup_intro_page", "slot_camera_page",
                         "slot_legal_page", "slot_help_page", "slot_calibration_review_page",
                         "slot_calibration_step_page", "slot_calibration_import_page",
                         "slot_settings_page", "slot_save_and_start_footer_b",
                         "slot_save_and_start_footer_a"};
  auto window = frame_at(1000, 700);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  for (const Case& c : cases) {
    s.write_page(c.page);
    s.write_calibration_import_open(c.import_open);
    s.write_setup_wizard_active(c.wizard);
    s.write_needs_setup(c.needs_setup);
    s.write_review_key(c.review ? "k" : "");  // the banner follows the summary, not the key
    s.write_review_summary_text(c.review ? "1 Aufnahme(n)" : "");
    for (const char* name : slot_names) {
      EXPECT_EQ(slot_active(*window, name), c.shown.count(name) == 1)
          << name << " on page " << c.page << (c.import_open ? " import" : "") << (c.wizard ? " wizard" : "")
          << (c.needs_setup ? " first" : "");
    }
  }
  // The review key alone shows no banner.
  s.write_review_summary_text("");
  s.write_review_key("k");
  EXPECT_FALSE(slot_active(*window, "slot_capture_review_banner"));
}

// The page column: x 22, 22 px padding, 14 px between cells, the fixed cells' heights, the
// scroll bar only for a taller column, wheel scrolling but no dragging, and the start at the end
// with scroll_to_bottom.
TEST(MainFrame, PagesScrollInTheirColumn) {
  auto window = frame_at(1100, 600);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_page(7);  // the header alone: a short column
  settle(50);
  QQuickItem* scroll = item_named(*window, "page_scroll");
  QQuickItem* bar = item_named(*window, "page_scroll_bar");
  ASSERT_NE(scroll, nullptr);
  ASSERT_NE(bar, nullptr);
  const double page_area = 600 - 54 - 30;
  EXPECT_EQ(scroll->height(), page_area);
  EXPECT_EQ(scroll->property("contentWidth").toDouble(), 1100 - 216 - 16);
  EXPECT_EQ(scroll->property("contentHeight").toDouble(), page_area);
  EXPECT_FALSE(bar->isVisible());

  // The set-up welcome page is 420 px, under the step bar and the header.
  s.write_needs_setup(true);
  s.write_setup_wizard_active(true);
  s.write_page(8);
  settle(50);
  EXPECT_EQ(scene_rect(item_named(*window, "step_bar")), QRectF(216 + 22, 54 + 22, 1100 - 216 - 16 - 44, 52));
  EXPECT_EQ(scene_rect(item_named(*window, "page_header")), QRectF(216 + 22, 54 + 22 + 52 + 14, 1100 - 216 - 60, 52));
  QQuickItem* intro = item_named(*window, "slot_setup_intro_page");
  EXPECT_EQ(scene_rect(intro), QRectF(216 + 22, 54 + 22 + 2 * (52 + 14), 1100 - 216 - 60, 420));
  EXPECT_EQ(scroll->property("contentHeight").toDouble(), 22 + 2 * (52 + 14) + 420 + 22);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(scene_rect(bar), QRectF(1100 - 14, 54, 14, page_area));

  // A tall page: the wheel scrolls to its end and no further, a drag does not scroll.
  s.write_needs_setup(false);
  s.write_setup_wizard_active(false);
  s.write_page(9);
  settle(50);
  QQuickItem* legal = item_named(*window, "slot_legal_page");
  ASSERT_NE(legal, nullptr);
  legal->property("item").value<QQuickItem*>()->setImplicitHeight(1500);
  settle(50);
  const double content = 22 + 52 + 14 + 1500 + 22;
  EXPECT_EQ(scroll->property("contentHeight").toDouble(), content);
  EXPECT_EQ(scroll->property("contentY").toDouble(), 0);
  QTest::mousePress(&window->window(), Qt::LeftButton, {}, QPoint(600, 500));
  for (int y = 490; y > 200; y -= 30) QTest::mouseMove(&window->window(), QPoint(600, y));
  QTest::mouseRelease(&window->window(), Qt::LeftButton, {}, QPoint(600, 200));
  settle(50);
  EXPECT_EQ(scroll->property("contentY").toDouble(), 0);
  for (int notch = 0; notch < 40; ++notch) {
    QWheelEvent wheel(QPointF(600, 400), QPointF(600, 400), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&window->window(), &wheel);
  }
  settle(50);
  EXPECT_EQ(scroll->property("contentY").toDouble(), content - page_area);

  // With scroll_to_bottom a fresh frame opens at the end.
  auto bottom = frame_at(1100, 600);
  ASSERT_TRUE(bottom);
  bottom->state().write_scroll_to_bottom(true);
  bottom->state().write_page(9);
  settle(50);
  item_named(*bottom, "slot_legal_page")->property("item").value<QQuickItem*>()->setImplicitHeight(1500);
  settle(50);
  EXPECT_EQ(item_named(*bottom, "page_scroll")->property("contentY").toDouble(), content - page_area);
}

// The save-and-start footer A takes 44 px above the bottom bar; a camera warning grows the bar to
// 48 px and shows the banner under the status row.
TEST(MainFrame, FooterAndWarningTakeTheirHeightFromThePageArea) {
  auto window = frame_at(1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QQuickItem* page_area = item_named(*window, "page_area");
  QQuickItem* bottom = item_named(*window, "bottom_bar");
  ASSERT_NE(page_area, nullptr);
  EXPECT_EQ(page_area->height(), 800 - 54 - 30);
  s.write_page(5);
  settle(50);
  EXPECT_EQ(scene_rect(item_named(*window, "slot_save_and_start_footer_a")), QRectF(216, 800 - 30 - 44, 1064, 44));
  EXPECT_EQ(page_area->height(), 800 - 54 - 30 - 44);

  s.write_diagnostics_warning("Kamera 2 liefert kein Bild");
  settle(50);
  EXPECT_EQ(scene_rect(bottom), QRectF(216, 800 - 48, 1064, 48));
  EXPECT_EQ(page_area->height(), 800 - 54 - 48 - 44);
  QQuickItem* banner = item_named(*window, "warning_banner");
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(scene_rect(banner), QRectF(216 + 16, 800 - 48 + 26, 1064 - 32, 16));
  EXPECT_EQ(banner->property("text").toString(), "⚠  Kamera 2 liefert kein Bild");
  EXPECT_EQ(colour_of(banner), "#f5c29a");
  EXPECT_EQ(banner->property("elide").toInt(), Qt::ElideRight);
  const QImage shot = window->snapshot();
  EXPECT_EQ(hex(pixel(shot, 220, 800 - 48)), "#1c2433");
  EXPECT_EQ(hex(pixel(shot, 220, 800 - 49)), "#0a0d14");
  s.write_diagnostics_warning("");
  EXPECT_EQ(item_named(*window, "warning_banner"), nullptr);
  EXPECT_EQ(bottom->height(), 30);
  EXPECT_EQ(page_area->height(), 800 - 54 - 30 - 44);
}

// Each entry ends the set-up flow and shows its page; "Einrichten" also loads the saved
// calibrations. A click on the bottom bar is "Hilfe".
TEST(NavEntries, ClicksSetThePage) {
  struct Case {
    const char* entry;
    int page;
    int loads;
  };
  auto window = frame_at(1000, 700);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QSignalSpy loads(&s, &RootState::load_saved_calibrations);
  for (const Case c : {Case{"nav_play", 0, 0}, Case{"nav_setup", 1, 1}, Case{"nav_settings", 4, 0},
                       Case{"nav_help", 2, 0}, Case{"bottom_bar_touch", 2, 0}}) {
    s.write_page(7);
    s.write_setup_wizard_active(true);
    loads.clear();
    click_item(*window, c.entry);
    EXPECT_EQ(s.page(), c.page) << c.entry;
    EXPECT_FALSE(s.setup_wizard_active()) << c.entry;
    EXPECT_EQ(loads.count(), c.loads) << c.entry;
  }
  // The click gave the entry the focus: Space and Return activate it again, a letter passes on.
  click_item(*window, "nav_setup");
  loads.clear();
  s.write_page(7);
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Space, " "));
  EXPECT_EQ(s.page(), 1);
  s.write_page(7);
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Return, "\r"));
  EXPECT_EQ(s.page(), 1);
  EXPECT_EQ(loads.count(), 2);
  s.write_page(7);
  EXPECT_FALSE(key_accepted(*window, Qt::Key_A, "a"));
  EXPECT_EQ(s.page(), 7);
}

// While busy no entry and not the bottom bar acts; during the first set-up "Spielen" and
// "Einstellungen" are dimmed and inert (a press still takes the focus), the others work.
TEST(NavEntries, BusyAndFirstSetupHoldTheirEntries) {
  auto window = frame_at(1000, 700);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QSignalSpy loads(&s, &RootState::load_saved_calibrations);
  s.write_page(7);
  s.write_busy(true);
  for (const char* entry : {"nav_play", "nav_setup", "nav_settings", "nav_help", "bottom_bar_touch"}) {
    click_item(*window, entry);
    EXPECT_EQ(s.page(), 7) << entry;
  }
  EXPECT_FALSE(key_accepted(*window, Qt::Key_Space, " "));  // the help entry has the focus
  EXPECT_EQ(s.page(), 7);
  EXPECT_EQ(loads.count(), 0);
  s.write_busy(false);

  s.write_needs_setup(true);
  settle(50);
  for (const char* entry : {"nav_play", "nav_settings"}) {
    QQuickItem* item = item_named(*window, entry);
    EXPECT_DOUBLE_EQ(item->opacity(), 0.35) << entry;
    click_item(*window, entry);
    EXPECT_EQ(s.page(), 7) << entry;
    EXPECT_TRUE(item->hasActiveFocus()) << entry;
    EXPECT_FALSE(key_accepted(*window, Qt::Key_Return, "\r"));
    EXPECT_EQ(s.page(), 7) << entry;
  }
  EXPECT_DOUBLE_EQ(item_named(*window, "nav_setup")->opacity(), 1.0);
  click_item(*window, "nav_help");
  EXPECT_EQ(s.page(), 2);
  click_item(*window, "nav_setup");
  EXPECT_EQ(s.page(), 1);
  EXPECT_EQ(loads.count(), 1);
}

// Which entries are current for which page; the hover look of the others.
TEST(NavEntries, CurrentEntriesAndHover) {
  struct Case {
    int page;
    bool wizard;
    std::set<std::string> current;
  };
  const std::vector<Case> cases = {
      {0, false, {"nav_play"}},  {1, false, {"nav_setup"}},    {5, false, {"nav_setup"}},
      {8, false, {"nav_setup"}}, {4, false, {"nav_settings"}}, {6, false, {"nav_settings"}},
      {2, false, {"nav_help"}},  {3, false, {"nav_help"}},     {9, false, {"nav_help"}},
      {7, false, {}},            {0, true, {"nav_play", "nav_setup"}}, {9, true, {"nav_setup", "nav_help"}},
  };
  auto window = frame_at(1000, 700);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  for (const Case& c : cases) {
    s.write_page(c.page);
    s.write_setup_wizard_active(c.wizard);
    for (const char* entry : {"nav_play", "nav_setup", "nav_settings", "nav_help"}) {
      QQuickItem* item = item_named(*window, entry);
      const bool current = c.current.count(entry) == 1;
      EXPECT_EQ(item->property("current").toBool(), current) << entry << " on page " << c.page;
      EXPECT_EQ(colour_of(child_named(item, "nav_label")), current ? "#ffffff" : "#9aa5b6") << entry;
      EXPECT_EQ(child_named(item, "nav_label")->property("font").value<QFont>().weight(),
                current ? QFont::DemiBold : QFont::Normal);
      EXPECT_EQ(colour_of(child_named(item, "nav_icon_image"), "tint"), current ? "#ffffff" : "#8a96a8") << entry;
    }
  }
  // The pointer over "Einstellungen" (page 0): its box turns #151c2a, its icon and label
  // #dfe6f1; the current entry stays white under the pointer.
  s.write_page(0);
  s.write_setup_wizard_active(false);
  QQuickItem* settings = item_named(*window, "nav_settings");
  QTest::mouseMove(&window->window(), centre_of(settings));
  settle(300);
  EXPECT_EQ(hex(window->snapshot().pixelColor(190, 54 + 108 + 3)), "#151c2a");
  EXPECT_EQ(colour_of(child_named(settings, "nav_label")), "#dfe6f1");
  EXPECT_EQ(colour_of(child_named(settings, "nav_icon_image"), "tint"), "#dfe6f1");
  QQuickItem* play = item_named(*window, "nav_play");
  QTest::mouseMove(&window->window(), centre_of(play));
  settle(300);
  EXPECT_EQ(hex(window->snapshot().pixelColor(190, 54 + 12 + 3)), "#1b2436");
  EXPECT_EQ(colour_of(child_named(play, "nav_label")), "#ffffff");
  EXPECT_EQ(colour_of(child_named(settings, "nav_label")), "#9aa5b6");
}

// Below 900 px the entries show their icons alone, from 900 px icon and label; the icons are
// drawn in their tint; the labels follow the language.
TEST(NavEntries, IconsAndLabels) {
  auto window = frame_at(899, 700);
  ASSERT_TRUE(window);
  EXPECT_EQ(item_named(*window, "nav_label"), nullptr);
  QQuickItem* icon = child_named(item_named(*window, "nav_play"), "nav_icon_image");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(scene_rect(icon), QRectF(12 + 14, 54 + 12 + 12, 20, 20));
  window->window().resize(900, 700);
  settle(100);
  std::vector<std::string> labels;
  for (const char* entry : {"nav_play", "nav_setup", "nav_settings", "nav_help"}) {
    QQuickItem* item = item_named(*window, entry);
    QQuickItem* label = child_named(item, "nav_label");
    ASSERT_NE(label, nullptr);
    labels.push_back(label->property("text").toString().toStdString());
    EXPECT_EQ(scene_rect(label), QRectF(12 + 46, item->mapToScene(QPointF(0, 0)).y(), 146, 44));
    EXPECT_EQ(scene_rect(child_named(item, "nav_icon_image")), QRectF(12 + 14, item->mapToScene(QPointF(0, 0)).y() + 12, 20, 20));
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Spielen", "Einrichten", "Einstellungen", "Hilfe"}));
  // The current entry's icon has pure white strokes; the others only their tint, never white.
  const QImage shot = window->snapshot();
  auto count = [&](int top, const char* colour) {
    int n = 0;
    for (int y = top; y < top + 20; ++y) {
      for (int x = 26; x < 46; ++x) n += hex(pixel(shot, x, y)) == colour;
    }
    return n;
  };
  EXPECT_GT(count(54 + 12 + 12, "#ffffff"), 10);
  EXPECT_GT(count(54 + 60 + 12, "#8a96a8"), 10);
  EXPECT_EQ(count(54 + 60 + 12, "#ffffff"), 0);

  window->language().select_language("en");
  labels.clear();
  for (const char* entry : {"nav_play", "nav_setup", "nav_settings", "nav_help"}) {
    labels.push_back(child_named(item_named(*window, entry), "nav_label")->property("text").toString().toStdString());
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Play", "Set up", "Settings", "Help"}));
  window->language().select_language("de");
  localization::set_ui_english(false);
}

// The account card: the cloud status footer (wide) or the cloud dot (narrow), and a click that
// opens the menu; the next click, outside the panel, closes it.
TEST(AccountCard, CloudStatusAndMenuToggle) {
  auto window = frame_at(900, 700);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QQuickItem* state_line = item_named(*window, "cloud_state_line");
  ASSERT_NE(state_line, nullptr);
  EXPECT_EQ(state_line->property("text").toString(), "○ Cloud getrennt");
  EXPECT_EQ(colour_of(state_line), "#f5b54a");
  s.write_cloud_connected(true);
  EXPECT_EQ(state_line->property("text").toString(), "● Cloud verbunden");
  EXPECT_EQ(colour_of(state_line), "#3ddc97");
  EXPECT_EQ(item_named(*window, "version_line")->property("text").toString(), "Version 0.55.174");
  // A long name is cut at 172 px.
  s.write_user_name("ein sehr, sehr langer Kontoname eines Boards im Vereinsheim");
  QQuickItem* name = item_named(*window, "account_name_line");
  EXPECT_EQ(name->width(), 172);
  EXPECT_TRUE(name->property("truncated").toBool());
  window->language().select_language("en");
  EXPECT_EQ(state_line->property("text").toString(), "● Cloud connected");
  EXPECT_EQ(name->property("text").toString(), "ein sehr, sehr langer Kontoname eines Boards im Vereinsheim");
  window->language().select_language("de");
  localization::set_ui_english(false);

  // Narrow: the dot, centred in the 48 × 58 card, green or grey; the same dot follows the state.
  window->window().resize(899, 700);
  settle(100);
  QQuickItem* dot = item_named(*window, "cloud_dot");
  ASSERT_NE(dot, nullptr);
  const QRectF card = scene_rect(item_named(*window, "account_card"));
  EXPECT_NEAR(scene_rect(dot).center().x(), card.center().x(), 0.51);
  EXPECT_NEAR(scene_rect(dot).center().y(), card.center().y(), 0.51);
  EXPECT_EQ(colour_of(dot), "#3ddc97");
  s.write_cloud_connected(false);
  EXPECT_EQ(item_named(*window, "cloud_dot"), dot);
  EXPECT_EQ(colour_of(dot), "#8a96a8");

  click_item(*window, "account_card");
  EXPECT_TRUE(s.app_menu_open());
  click_item(*window, "account_card");
  EXPECT_FALSE(s.app_menu_open());
}

// The panel beside the navigation column, its bottom 16 px above the window's.
TEST(AppMenu, PanelPlaceAndLook) {
  struct Case {
    int width, height;
    bool needs_setup;
    QRectF panel;
  };
  for (const Case c : {Case{899, 700, false, QRectF(80, 380, 288, 304)}, Case{900, 700, false, QRectF(224, 380, 288, 304)},
                       Case{900, 700, true, QRectF(224, 442, 288, 242)}, Case{1280, 600, true, QRectF(224, 342, 288, 242)}}) {
    SCOPED_TRACE(c.width);
    auto window = frame_at(c.width, c.height);
    ASSERT_TRUE(window);
    RootState& s = window->state();
    s.write_page(7);  // no page body beside the panel
    s.write_needs_setup(c.needs_setup);
    s.write_app_menu_open(true);
    settle(100);
    QQuickItem* panel = item_named(*window, "menu_panel");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(scene_rect(panel), c.panel);
    EXPECT_EQ(item_named(*window, "menu_settings_entry") == nullptr, c.needs_setup);
    // The rows in order at x 18, the entries 40 px apart by 10.
    std::vector<double> ys;
    for (const char* row : {"menu_title", "menu_settings_entry", "menu_help_entry", "menu_legal_entry",
                            "menu_logout_entry", "menu_version"}) {
      QQuickItem* item = item_named(*window, row);
      if (item == nullptr) continue;
      EXPECT_EQ(scene_rect(item).x(), c.panel.x() + 18) << row;
      EXPECT_EQ(item->width(), 252) << row;
      ys.push_back(scene_rect(item).y());
    }
    ASSERT_EQ(ys.size(), c.needs_setup ? 5u : 6u);
    EXPECT_EQ(ys.front(), c.panel.y() + 18);
    for (std::size_t i = 2; i + 1 < ys.size(); ++i) EXPECT_EQ(ys[i] - ys[i - 1], 50);
    const QImage shot = window->snapshot();
    const int x = static_cast<int>(c.panel.x());
    const int mid = static_cast<int>(c.panel.center().y());
    EXPECT_EQ(hex(pixel(shot, x + 280, mid)), "#1b1e28");
    EXPECT_EQ(hex(pixel(shot, x, mid)), "#353a48");
    EXPECT_EQ(hex(pixel(shot, x + 287, mid)), "#353a48");
    // Outside the panel the page is not dimmed; right beside it the shadow darkens it.
    EXPECT_EQ(hex(pixel(shot, c.width - 40, 300)), "#0a0d14");
    const QColor beside = pixel(shot, x + 290, mid);
    EXPECT_LT(beside.lightness(), QColor("#0a0d14").lightness());
  }
}

// Each entry closes the menu first; the page entries end the set-up flow; "Abmelden" keeps the
// page; a click on the panel keeps the menu; a click outside only closes it.
TEST(AppMenu, EntriesAndOutsideClicks) {
  struct Case {
    const char* entry;
    int page;
    bool wizard_after;
    int legal, logouts;
  };
  auto window = frame_at(1000, 700);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QSignalSpy legal(&s, &RootState::load_legal_info);
  QSignalSpy logouts(&s, &RootState::logout);
  for (const Case c : {Case{"menu_settings_entry", 4, false, 0, 0}, Case{"menu_help_entry", 2, false, 0, 0},
                       Case{"menu_legal_entry", 9, false, 1, 0}, Case{"menu_logout_entry", 7, true, 0, 1}}) {
    s.write_page(7);
    s.write_setup_wizard_active(true);
    s.write_app_menu_open(true);
    legal.clear();
    logouts.clear();
    settle(20);
    click_item(*window, c.entry);
    EXPECT_FALSE(s.app_menu_open()) << c.entry;
    EXPECT_EQ(s.page(), c.page) << c.entry;
    EXPECT_EQ(s.setup_wizard_active(), c.wizard_after) << c.entry;
    EXPECT_EQ(legal.count(), c.legal) << c.entry;
    EXPECT_EQ(logouts.count(), c.logouts) << c.entry;
    settle(20);
    EXPECT_FALSE(slot_active(*window, "block_app_menu"));
  }

  s.write_setup_wizard_active(false);
  s.write_page(7);
  s.write_app_menu_open(true);
  logouts.clear();
  settle(20);
  // Between two entries, and on the user's name: the menu stays open.
  const QRectF help = scene_rect(item_named(*window, "menu_help_entry"));
  click(*window, QPoint(static_cast<int>(help.center().x()), static_cast<int>(help.bottom()) + 5));
  click_item(*window, "menu_title");
  EXPECT_TRUE(s.app_menu_open());
  // Escape does not close it; Return on a focused entry activates it.
  item_named(*window, "menu_help_entry")->forceActiveFocus();
  EXPECT_FALSE(key_accepted(*window, Qt::Key_Escape, ""));
  EXPECT_TRUE(s.app_menu_open());
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Return, "\r"));
  EXPECT_FALSE(s.app_menu_open());
  EXPECT_EQ(s.page(), 2);
  // A click on a navigation entry while the menu is open only closes it.
  s.write_page(7);
  s.write_app_menu_open(true);
  settle(20);
  click_item(*window, "nav_play");
  EXPECT_FALSE(s.app_menu_open());
  EXPECT_EQ(s.page(), 7);
  EXPECT_EQ(logouts.count(), 0);
}

// The settings entry's label follows update_available while the menu is open; the version
// line names the product; the user's name is elided, not translated.
TEST(AppMenu, Texts) {
  auto window = frame_at(1000, 700);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_app_menu_open(true);
  settle(20);
  auto label_of = [&](const char* entry) {
    for (QQuickItem* item : all_items(item_named(*window, entry))) {
      if (item->inherits("QQuickText")) return item->property("text").toString();
    }
    return QString();
  };
  EXPECT_EQ(label_of("menu_settings_entry"), "Einstellungen");
  s.write_update_available(true);
  s.write_update_dialog_dismissed(true);
  EXPECT_EQ(label_of("menu_settings_entry"), "Einstellungen · Update verfügbar");
  EXPECT_EQ(item_named(*window, "menu_version")->property("text").toString(), "Kelmora 0.55.174");
  s.write_app_version("");
  EXPECT_EQ(item_named(*window, "menu_version")->property("text").toString(), "Kelmora ");
  s.write_user_name("ein sehr, sehr langer Kontoname eines Boards im Vereinsheim Süd");
  EXPECT_TRUE(item_named(*window, "menu_title")->property("truncated").toBool());
  window->language().select_language("en");
  EXPECT_EQ(label_of("menu_settings_entry"), "Settings · Update available");
  EXPECT_EQ(label_of("menu_logout_entry"), "Sign out");
  window->language().select_language("de");
  localization::set_ui_english(false);
  // Signing out by another way removes the menu.
  s.write_signed_in(false);
  EXPECT_FALSE(slot_active(*window, "block_app_menu"));
}

// The page header: breadcrumb and heading by page and set-up flow, the heading's size at the
// 1000 px threshold, the board state badge.
TEST(PageHeader, TextsBySetupAndPage) {
  struct Case {
    int page;
    bool wizard, first;
    const char* breadcrumb;
    const char* heading;
  };
  const Case cases[] = {
      {1, false, false, "ORVANE / EINRICHTEN", "Kameras & Kalibrierung"},
      {2, false, false, "ORVANE / HILFE", "Hilfe & Support"},
      {4, false, false, "ORVANE / EINSTELLUNGEN", "Deine Einstellungen"},
      {6, false, false, "ORVANE / EINSTELLUNGEN", "Deine Einstellungen"},
      {5, false, false, "ORVANE / KALIBRIERUNG", "Dein Board präzise kalibrieren."},
      {9, false, false, "ORVANE / RECHTLICHES", "Rechtliches & Datenschutz"},
      {7, false, false, "ORVANE / HILFE", "Hilfe & Support"},
      {8, true, true, "ORVANE / HILFE", "Dein Board einrichten"},
      {8, true, false, "ORVANE / HILFE", "Kalibrierung prüfen & speichern"},
      {9, true, true, "ORVANE / RECHTLICHES", "Dein Board einrichten"},
  };
  auto window = frame_at(999, 700);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  for (const Case& c : cases) {
    s.write_page(c.page);
    s.write_setup_wizard_active(c.wizard);
    s.write_needs_setup(c.first);
    EXPECT_EQ(item_named(*window, "page_breadcrumb")->property("text").toString().toStdString(), c.breadcrumb)
        << c.page;
    EXPECT_EQ(item_named(*window, "page_heading")->property("text").toString().toStdString(), c.heading) << c.page;
  }
  QQuickItem* heading = item_named(*window, "page_heading");
  EXPECT_EQ(heading->property("font").value<QFont>().pixelSize(), 18);
  EXPECT_EQ(heading->property("font").value<QFont>().family(), "Orbitron");
  window->window().resize(1000, 700);
  settle(50);
  EXPECT_EQ(heading->property("font").value<QFont>().pixelSize(), 23);
  EXPECT_EQ(heading->property("elide").toInt(), Qt::ElideRight);
  window->language().select_language("en");
  EXPECT_EQ(item_named(*window, "page_breadcrumb")->property("text").toString(), "ORVANE / LEGAL");
  EXPECT_EQ(heading->property("text").toString(), "Set up your board");
  window->language().select_language("de");
  localization::set_ui_english(false);
}

TEST(PageHeader, BoardStateBadge) {
  struct Case {
    bool running, ready;
    const char* text;
    const char* fill;
    const char* label;
  };
  auto window = frame_at(1280, 700);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_page(2);
  settle(50);
  QQuickItem* badge = item_named(*window, "board_state_badge");
  ASSERT_NE(badge, nullptr);
  // At the header's right end, on its top edge: the header spans x 238 … 238 + 1004.
  EXPECT_EQ(scene_rect(badge), QRectF(216 + 22 + (1280 - 216 - 16 - 44) - 120, 54 + 22, 120, 28));
  for (const Case c : {Case{false, false, "○  ANGEHALTEN", "#1a2230", "#c4c9d8"},
                       Case{true, false, "●  PRÜFUNG", "#1a2230", "#69daff"},
                       Case{true, true, "●  SPIELBEREIT", "#0f3a2c", "#69daff"}}) {
    s.write_board_running(c.running);
    s.write_preview_only(false);
    s.write_recognition_ready(c.ready);
    s.write_camera_1_live(c.ready);
    s.write_camera_2_live(c.ready);
    s.write_camera_3_live(c.ready);
    ASSERT_EQ(s.board_ready(), c.ready);
    settle(20);
    QQuickItem* label = item_named(*window, "board_state_label");
    EXPECT_EQ(label->property("text").toString().toStdString(), c.text);
    EXPECT_EQ(colour_of(label), c.label) << c.text;
    const QImage shot = window->snapshot();
    const QRectF r = scene_rect(badge);
    EXPECT_EQ(hex(pixel(shot, static_cast<int>(r.x()) + 8, static_cast<int>(r.center().y()))), c.fill) << c.text;
    EXPECT_NEAR(scene_rect(label).center().x(), r.center().x(), 0.51);
  }
}

// The step bar: only during the first set-up, 52 px framed; the steps up to the current one
// green, the current one bold; the cells share the spare width.
TEST(StepBar, StepsAndCells) {
  struct Case {
    int step;
    std::vector<bool> green, bold;
  };
  auto window = frame_at(1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_page(8);
  s.write_setup_wizard_active(true);
  EXPECT_EQ(item_named(*window, "step_bar"), nullptr);  // a re-calibration shows none
  s.write_needs_setup(true);
  settle(50);
  QQuickItem* bar = item_named(*window, "step_bar");
  ASSERT_NE(bar, nullptr);
  for (const Case& c : {Case{0, {true, false, false, false}, {true, false, false, false}},
                        Case{2, {true, true, true, false}, {false, false, true, false}},
                        Case{3, {true, true, true, true}, {false, false, false, true}},
                        Case{5, {true, true, true, true}, {false, false, false, false}}}) {
    s.write_setup_wizard_step(c.step);
    for (int i = 0; i < 4; ++i) {
      QQuickItem* row = child_named(bar, ("step_row_" + std::to_string(i)).c_str());
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(colour_of(row), c.green[i] ? "#79efb6" : "#b8becd") << "step " << c.step << " row " << i;
      EXPECT_EQ(row->property("font").value<QFont>().weight(), c.bold[i] ? QFont::Bold : QFont::Normal)
          << "step " << c.step << " row " << i;
    }
  }
  settle(20);
  double x = 15;
  for (int i = 0; i < 4; ++i) {
    QQuickItem* row = child_named(bar, ("step_row_" + std::to_string(i)).c_str());
    EXPECT_NEAR(row->x(), x, 0.01) << i;
    EXPECT_EQ(row->y(), 15);
    EXPECT_EQ(row->height(), 22);
    EXPECT_GT(row->width(), row->implicitWidth());
    x += row->width() + 16;
  }
  EXPECT_NEAR(x - 16, bar->width() - 15, 0.01);
  const QImage shot = window->snapshot();
  const QRectF r = scene_rect(bar);
  EXPECT_EQ(hex(pixel(shot, static_cast<int>(r.center().x()), static_cast<int>(r.y()))), "#222c3d");
  EXPECT_EQ(hex(pixel(shot, static_cast<int>(r.x()) + 5, static_cast<int>(r.y()) + 26)), "#111723");
  window->language().select_language("en");
  EXPECT_EQ(child_named(bar, "step_row_0")->property("text").toString(), "01  Your board");
  window->language().select_language("de");
  localization::set_ui_english(false);
}

// The status dots show the rows of diagnostics_rows: the dot's colour by level, pink text for a
// fault, 16 px apart from the left, the version at the right end; too long texts are elided.
TEST(StatusDots, RowsLevelsAndPlaces) {
  struct Row {
    const char* text;
    QVariant level;
    const char* dot;
    const char* label;
  };
  const std::vector<Row> rows = {
      {"Server 38 ms", 0, "#3ddc97", "#9aa6b8"},
      {"Kameras 3/3", 1, "#f5b54a", "#9aa6b8"},
      {"Erkennung gestört", 2, "#ff6b6b", "#ffb3b3"},
      {"Übertragung —", 3, "#4f5a6c", "#9aa6b8"},
      {"PC", -1, "#4f5a6c", "#9aa6b8"},
      {"", 7, "#4f5a6c", "#9aa6b8"},
      {"halb", 0.5, "#4f5a6c", "#9aa6b8"},
      {"fast zwei", 2.0000001, "#ff6b6b", "#ffb3b3"},
  };
  auto window = frame_at(1280, 700);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QQuickItem* version = item_named(*window, "version_label");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->property("text").toString(), "v0.55.174");
  EXPECT_NEAR(scene_rect(version).right(), 1280 - 16, 0.01);
  EXPECT_EQ(item_named(*window, "status_item_0"), nullptr);

  QList<QVariantMap> model;
  for (const Row& r : rows) model.push_back({{"text", QString::fromUtf8(r.text)}, {"level", r.level}});
  s.rows("diagnostics_rows")->set_rows(model);
  settle(50);
  double x = 216 + 16;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    QQuickItem* item = item_named(*window, ("status_item_" + std::to_string(i)).c_str());
    ASSERT_NE(item, nullptr) << i;
    EXPECT_EQ(colour_of(child_named(item, "status_dot")), rows[i].dot) << rows[i].text;
    EXPECT_EQ(colour_of(child_named(item, "status_text")), rows[i].label) << rows[i].text;
    EXPECT_EQ(child_named(item, "status_text")->property("text").toString(), QString::fromUtf8(rows[i].text));
    const QRectF r = scene_rect(item);
    EXPECT_NEAR(r.x(), x, 0.01) << i;
    EXPECT_EQ(r.y(), 700 - 30 + 6);
    EXPECT_EQ(r.height(), 18);
    EXPECT_EQ(item->width(), item->implicitWidth()) << i;  // room enough: natural widths
    EXPECT_NEAR(child_named(item, "status_text")->x(), child_named(item, "status_dot")->width() + 5, 0.01);
    x = r.right() + 16;
  }
  // The empty text still shows its dot.
  EXPECT_GT(child_named(item_named(*window, "status_item_5"), "status_dot")->width(), 0);
  // Fewer rows: the items go, the version stays at the right end.
  s.rows("diagnostics_rows")->set_rows({model[2], model[0]});
  settle(50);
  EXPECT_EQ(item_named(*window, "status_item_2"), nullptr);
  EXPECT_EQ(colour_of(child_named(item_named(*window, "status_item_0"), "status_dot")), "#ff6b6b");
  EXPECT_EQ(colour_of(child_named(item_named(*window, "status_item_1"), "status_dot")), "#3ddc97");
  EXPECT_NEAR(scene_rect(version).right(), 1280 - 16, 0.01);

  // Texts too long for the row are elided and stay left of the version.
  const QString long_text = QString("Kameras liefern ungleichmäßig ").repeated(4);
  s.rows("diagnostics_rows")->set_rows({{{"text", long_text}, {"level", 1}}, {{"text", long_text}, {"level", 2}}});
  settle(50);
  QQuickItem* last = item_named(*window, "status_item_1");
  ASSERT_NE(last, nullptr);
  EXPECT_LE(scene_rect(last).right() + 16, scene_rect(version).x() + 0.01);
  EXPECT_TRUE(child_named(last, "status_text")->property("truncated").toBool());
  EXPECT_LT(last->width(), last->implicitWidth());
}

// The status items of a station's real figures stay whole at 640 and 901 px, in German and
// English: where the full texts do not fit, the widest items take their short and then their
// tiny forms; nothing is elided, every item ends left of the version, which keeps its place.
// 1280 px shows the full texts.
TEST(StatusDots, RealFiguresStayWholeAtNarrowWidths) {
  diagnostics::CameraDiagnosticsInput input;
  input.server_connected = true;
  input.server_latency_ms = 104;
  input.cameras_active = true;
  for (const double fps : {30.0, 17.0, 30.0}) {
    input.cameras.push_back({{"delivering", true}, {"requested_fps", 30}, {"recent_fps", fps}, {"state", "Kamera aktiv"}});
  }
  input.detection_ms = 196.0;
  input.transmission_ms = 118;
  input.cpu_percent = 70.0;
  input.memory_percent = 63.0;
  const diagnostics::CameraDiagnostics chips = diagnostics::camera_diagnostics_text(input, false);
  for (const bool english : {false, true}) {
    for (const int width : {640, 901, 1280}) {
      SCOPED_TRACE(::testing::Message() << width << (english ? " en" : " de"));
      auto window = frame_at(width, width == 640 ? 480 : 651);
      ASSERT_TRUE(window);
      use_language(*window, english);
      RootStateView view(window->state(), {});
      ui_controller::ui_status::camera_diagnostics(view, chips);
      settle(50);
      QQuickItem* version = item_named(*window, "version_label");
      ASSERT_NE(version, nullptr);
      EXPECT_TRUE(version->isVisible());
      const double row_end = width - 16;
      EXPECT_NEAR(scene_rect(version).right(), row_end, 0.01);
      double x = (width < 900 ? 72 : 216) + 16;
      for (std::size_t i = 0; i < chips.chips.size(); ++i) {
        QQuickItem* item = item_named(*window, ("status_item_" + std::to_string(i)).c_str());
        ASSERT_NE(item, nullptr) << i;
        QQuickItem* label = child_named(item, "status_text");
        const QString shown = label->property("text").toString();
        EXPECT_FALSE(label->property("truncated").toBool()) << i << " " << shown.toStdString();
        EXPECT_GE(label->width(), label->property("implicitWidth").toDouble() - 0.01) << shown.toStdString();
        const QRectF r = scene_rect(item);
        EXPECT_NEAR(r.x(), x, 0.01) << i;
        EXPECT_LE(r.right() + 16, scene_rect(version).x() + 0.01) << shown.toStdString();
        x = r.right() + 16;
        if (width == 1280) {
          EXPECT_EQ(shown.toStdString(), localization::tr(chips.chips[i].text));
        }
      }
    }
  }
  localization::set_ui_english(false);
}

// The message bar: min(W − 32, 560) × 52 px at y 64, centred; OK at the bar's top right; not
// modal; OK, Return or Space on the focused button empty message_text.
TEST(MessageDialog, BarGeometryAndDismissal) {
  struct Case {
    int width;
    double bar_x, bar_width;
  };
  for (const Case c : {Case{1280, 360, 560}, Case{400, 16, 368}}) {
    SCOPED_TRACE(c.width);
    auto window = make_window();
    ASSERT_TRUE(window);
    show_at(*window, c.width, 700);
    RootState& s = window->state();
    s.write_message_text("✓ Update auf 0.55.114 installiert – alles bereit");  // also over the sign-in page
    settle(50);
    QQuickItem* bar = item_named(*window, "message_bar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(scene_rect(bar), QRectF(c.bar_x, 64, c.bar_width, 52));
    EXPECT_EQ(scene_rect(item_named(*window, "message_text")), QRectF(c.bar_x + 18, 64, c.bar_width - 94, 52));
    QQuickItem* ok = item_named(*window, "message_ok_button");
    EXPECT_EQ(scene_rect(ok), QRectF(c.bar_x + c.bar_width - 66, 64, 56, 40));
    QTest::mouseMove(&window->window(), QPoint(5, 300));
    settle(200);
    const QImage shot = window->snapshot();
    const int x = static_cast<int>(c.bar_x);
    const int ok_x = x + static_cast<int>(c.bar_width) - 66;
    EXPECT_EQ(hex(pixel(shot, x + 10, 112)), "#10331f");
    EXPECT_EQ(hex(pixel(shot, x + 30, 64)), "#3ccf7a");
    EXPECT_EQ(hex(pixel(shot, x + 30, 115)), "#3ccf7a");
    EXPECT_EQ(hex(pixel(shot, x + 30, 116)) == "#3ccf7a", false);
    EXPECT_EQ(hex(pixel(shot, ok_x + 28, 101)), "#161e2d");  // the button's face
    EXPECT_EQ(hex(pixel(shot, ok_x + 28, 110)), "#10331f");  // 12 px of bar under it
    EXPECT_EQ(item_named(*window, "message_text")->property("text").toString(),
              "✓ Update auf 0.55.114 installiert – alles bereit");
    window->language().select_language("en");
    EXPECT_EQ(item_named(*window, "message_text")->property("text").toString(), "✓ Update to 0.55.114 installed – ready");
    window->language().select_language("de");
    localization::set_ui_english(false);
    click(*window, centre_of(ok));
    EXPECT_EQ(s.message_text(), "");
    EXPECT_EQ(item_named(*window, "message_bar"), nullptr);
  }

  // Not modal: a click on the bar over a navigation entry reaches the entry. Tab reaches OK;
  // Escape does nothing, Space dismisses.
  auto window = frame_at(640, 700);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_page(2);
  s.write_message_text("Hinweis");
  settle(50);
  ASSERT_EQ(scene_rect(item_named(*window, "message_bar")).x(), 40);
  click(*window, QPoint(50, 100));
  EXPECT_EQ(s.page(), 0);
  EXPECT_EQ(s.message_text(), "Hinweis");
  QQuickItem* ok = item_named(*window, "message_ok_button");
  for (int i = 0; i < 30 && !ok->hasActiveFocus(); ++i) QTest::keyClick(&window->window(), Qt::Key_Tab);
  ASSERT_TRUE(ok->hasActiveFocus());
  QTest::keyClick(&window->window(), Qt::Key_Escape);
  EXPECT_EQ(s.message_text(), "Hinweis");
  QTest::keyClick(&window->window(), Qt::Key_Space);
  EXPECT_EQ(s.message_text(), "");
}

// The check mark sits centred in its 22 × 22 box, whatever width the glyph measures.
TEST(CheckMarkBadgeTest, CentredInItsBox) {
  auto window = make_window();
  ASSERT_TRUE(window);
  show_at(*window, 800, 600);
  QQmlComponent component(&window->engine());
  component.setData("import QtQuick\nimport Orvane.Ui\n"
                    "Rectangle { x: 300; y: 300; width: 22; height: 22; color: '#3ddc97';"
                    " CheckMarkBadge { objectName: 'check_mark' } }",
                    QUrl("qrc:/qt/qml/Orvane/Ui/CheckMarkProbe.qml"));
  QQuickItem* box = qobject_cast<QQuickItem*>(component.create());
  ASSERT_NE(box, nullptr) << component.errorString().toStdString();
  box->setParentItem(window->window().contentItem());
  settle(50);
  QQuickItem* mark = child_named(box, "check_mark");
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->property("text").toString(), "✓");
  EXPECT_EQ(colour_of(mark), "#07120d");
  EXPECT_EQ(mark->property("font").value<QFont>().pixelSize(), 15);
  EXPECT_EQ(mark->property("font").value<QFont>().weight(), QFont::Bold);
  EXPECT_NEAR(mark->x() + mark->width() / 2, 11, 0.01);
  EXPECT_NEAR(mark->y() + mark->height() / 2, 11, 0.01);
  // The glyph is drawn: dark pixels inside the green box.
  const QImage shot = window->snapshot();
  int dark = 0;
  for (int y = 300; y < 322; ++y) {
    for (int x = 300; x < 322; ++x) dark += pixel(shot, x, y).lightness() < 60;
  }
  EXPECT_GT(dark, 5);
  delete box;
}

}  // namespace
}  // namespace orv::main_window
