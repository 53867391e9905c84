// The root window's tree: which blocks exist for which state, the title bar's geometry and
// colours at the widths where it changes, and what its buttons, drag area and language switch
// raise.
#include "localization/localization.h"
#include "ui_test_support.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;

bool block_active(MainWindow& window, const char* name) {
  QQuickItem* loader = item_named(window, name);
  EXPECT_NE(loader, nullptr) << name;
  return loader != nullptr && loader->property("active").toBool();
}

TEST(WindowTree, BlocksExistForTheirConditions) {
  auto window = make_window();
  ASSERT_TRUE(window);
  RootState& s = window->state();
  // Fresh: only the sign-in page of the conditional blocks.
  EXPECT_TRUE(block_active(*window, "block_login_page"));
  EXPECT_FALSE(block_active(*window, "block_main_frame"));
  s.write_app_menu_open(true);
  s.write_consent_required(true);
  EXPECT_FALSE(block_active(*window, "block_app_menu"));     // needs a signed-in user
  EXPECT_FALSE(block_active(*window, "block_consent_page"));
  s.write_message_text("Hinweis");
  EXPECT_TRUE(block_active(*window, "block_message_dialog"));  // also over the sign-in page
  s.write_update_installing(true);
  EXPECT_TRUE(block_active(*window, "block_update_installing"));
  s.write_update_installing(false);

  s.write_signed_in(true);
  EXPECT_FALSE(block_active(*window, "block_login_page"));
  EXPECT_TRUE(block_active(*window, "block_main_frame"));
  EXPECT_TRUE(block_active(*window, "block_app_menu"));
  EXPECT_TRUE(block_active(*window, "block_consent_page"));
  s.write_update_available(true);
  EXPECT_FALSE(block_active(*window, "block_update_available"));  // the consent page first
  s.write_consent_required(false);
  EXPECT_TRUE(block_active(*window, "block_update_available"));
  s.write_update_installing(true);  // the overlay replaces the offer
  EXPECT_FALSE(block_active(*window, "block_update_available"));
  EXPECT_TRUE(block_active(*window, "block_update_installing"));
  s.write_update_installing(false);
  s.write_update_dialog_dismissed(true);
  EXPECT_FALSE(block_active(*window, "block_update_available"));

  struct Dialog {
    const char* block;
    void (*open)(RootState&, bool);
  };
  const Dialog dialogs[] = {
      {"block_quick_calibration", [](RootState& r, bool on) { r.write_quick_calibration_open(on); }},
      {"block_reset_dialog", [](RootState& r, bool on) { r.write_reset_dialog_open(on); }},
      {"block_hit_explanation", [](RootState& r, bool on) { r.write_explained_dart(on ? 0 : -1); }},
      {"block_camera_preview", [](RootState& r, bool on) { r.write_preview_camera(on ? 0 : -1); }},
      {"block_manual_calibration", [](RootState& r, bool on) { r.write_manual_editor_open(on); }},
      {"block_account_deletion", [](RootState& r, bool on) { r.write_account_deletion_dialog_open(on); }},
      {"block_local_data_delete", [](RootState& r, bool on) { r.write_local_data_dialog_open(on); }},
  };
  for (const Dialog& d : dialogs) {
    EXPECT_FALSE(block_active(*window, d.block)) << d.block;
    d.open(s, true);
    EXPECT_TRUE(block_active(*window, d.block)) << d.block;
    d.open(s, false);
    EXPECT_FALSE(block_active(*window, d.block)) << d.block;
  }
}

// The stacking order: blocks 1–8 under the title bar, 10–15 over it, then the language switch and
// the resize border along the window's edge, which draws nothing.
TEST(WindowTree, ChildOrder) {
  auto window = make_window();
  ASSERT_TRUE(window);
  std::vector<std::string> order;
  for (QQuickItem* child : window->window().contentItem()->childItems()) {
    if (!child->objectName().isEmpty()) order.push_back(child->objectName().toStdString());
  }
  const std::vector<std::string> expected = {
      "block_login_page",       "block_main_frame",        "block_app_menu",
      "block_quick_calibration", "block_reset_dialog",     "block_hit_explanation",
      "block_camera_preview",   "block_manual_calibration", "title_bar",
      "block_account_deletion", "block_local_data_delete", "block_consent_page",
      "block_update_available", "block_update_installing", "block_message_dialog",
      "language_switch",        "resize_border"};
  EXPECT_EQ(order, expected);
}

TEST(TitleBar, ColoursAndGeometry) {
  for (const int width : {960, 1280}) {
    auto window = make_window();
    ASSERT_TRUE(window);
    show_at(*window, width, 700);
    const QImage shot = window->snapshot();
    ASSERT_EQ(shot.width(), width);
    EXPECT_EQ(hex(pixel(shot, 5, 5)), "#0b0f17");
    EXPECT_EQ(hex(pixel(shot, 5, 53)), "#1c2433");
    EXPECT_EQ(hex(pixel(shot, width / 2, 53)), "#1c2433");
    EXPECT_EQ(hex(pixel(shot, 5, 60)), "#0a0d14");
    // The close button ends 12 px from the right edge; the minimise button starts at W − 150.
    EXPECT_EQ(hex(pixel(shot, width - 18, 27)), "#e5484d");
    EXPECT_EQ(hex(pixel(shot, width - 146, 27)), "#161e2d");
    EXPECT_EQ(hex(pixel(shot, width - 150, 27)), "#222c3d");  // its border
    EXPECT_EQ(hex(pixel(shot, width - 152, 27)), "#0b0f17");
    // The language switch at W − 234: German selected, English not.
    EXPECT_EQ(hex(pixel(shot, width - 234 + 17, 13)), "#20354b");
    EXPECT_EQ(hex(pixel(shot, width - 234 + 40 + 17, 13)), "#111722");
    EXPECT_EQ(hex(pixel(shot, width - 234 + 17, 9)), "#55d5f5");
    // The German flag's stripes.
    EXPECT_EQ(hex(pixel(shot, width - 234 + 17, 27)), "#e0202b");
    QQuickItem* drag = item_named(*window, "title_drag_area");
    ASSERT_NE(drag, nullptr);
    EXPECT_EQ(drag->x(), 121);
    EXPECT_EQ(drag->width(), width - 242);
  }
}

TEST(TitleBar, WordmarkAndProductNameAppearAtTheirWidths) {
  struct Case {
    int width;
    bool wordmark, product;
  };
  auto window = make_window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->show().ok());
  for (const Case c : {Case{819, false, false}, Case{820, true, false}, Case{1179, true, false},
                       Case{1180, true, true}}) {
    window->window().resize(c.width, 700);
    settle(50);
    QQuickItem* wordmark = item_named(*window, "title_wordmark");
    QQuickItem* product = item_named(*window, "title_product_name");
    EXPECT_EQ(wordmark != nullptr, c.wordmark) << c.width;
    EXPECT_EQ(product != nullptr, c.product) << c.width;
    if (wordmark != nullptr) {
      EXPECT_EQ(wordmark->x(), 58);
      EXPECT_NEAR(wordmark->y() + wordmark->height() / 2, 27, 0.51);
      EXPECT_EQ(wordmark->property("font").value<QFont>().family(), "Orbitron");
    }
    if (product != nullptr) {
      EXPECT_EQ(product->x(), 172);
      EXPECT_NEAR(product->y() + product->height() / 2, 27, 0.51);
    }
  }
  // The wordmark is drawn: white pixels right of x 58 in the bar.
  window->window().resize(1280, 700);
  settle();
  const QImage shot = window->snapshot();
  int white = 0;
  for (int x = 58; x < 150; ++x) {
    for (int y = 18; y < 36; ++y) white += pixel(shot, x, y).lightness() > 200;
  }
  EXPECT_GT(white, 20);
}

TEST(TitleBar, ButtonsRaiseTheirCallbacks) {
  auto window = make_window();
  ASSERT_TRUE(window);
  show_at(*window, 1000, 700);
  RootState& s = window->state();
  QSignalSpy minimize(&s, &RootState::minimize_window);
  QSignalSpy maximize(&s, &RootState::toggle_maximized);
  QSignalSpy close(&s, &RootState::close_window);
  QSignalSpy drag(&s, &RootState::drag_window);
  QQuickWindow* w = &window->window();
  QQuickItem* row = item_named(*window, "window_buttons");
  ASSERT_NE(row, nullptr);
  const auto centre = [&](const char* name) {
    QQuickItem* item = item_named(*window, name);
    EXPECT_NE(item, nullptr) << name;
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  };
  QTest::mouseClick(w, Qt::LeftButton, {}, centre("minimize_button"));
  QTest::mouseClick(w, Qt::LeftButton, {}, centre("maximize_button"));
  QTest::mouseClick(w, Qt::LeftButton, {}, centre("close_button"));
  EXPECT_EQ(minimize.count(), 1);
  EXPECT_EQ(maximize.count(), 1);
  EXPECT_EQ(close.count(), 1);

  // The click gave the close button the focus: Space closes again, Escape does nothing; the
  // border shows the focus colour.
  QTest::keyClick(w, Qt::Key_Space);
  QTest::keyClick(w, Qt::Key_Escape);
  EXPECT_EQ(close.count(), 2);
  QTest::mouseMove(w, QPoint(500, 300));
  settle(300);
  const QImage shot = window->snapshot();
  EXPECT_EQ(hex(pixel(shot, 1000 - 13, 27)), "#3ec6ff");

  // The drag area: a left press starts a move, a right press does nothing, a double click
  // maximises or restores.
  QTest::mousePress(w, Qt::LeftButton, {}, QPoint(400, 27));
  QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(400, 27));
  QTest::mousePress(w, Qt::RightButton, {}, QPoint(400, 27));
  QTest::mouseRelease(w, Qt::RightButton, {}, QPoint(400, 27));
  EXPECT_EQ(drag.count(), 1);
  QTest::mouseDClick(w, Qt::LeftButton, {}, QPoint(400, 27));
  EXPECT_EQ(maximize.count(), 2);
  // Over the window buttons nothing starts.
  const int drags = drag.count();
  QTest::mousePress(w, Qt::LeftButton, {}, centre("minimize_button"));
  QTest::mouseRelease(w, Qt::LeftButton, {}, centre("minimize_button"));
  EXPECT_EQ(drag.count(), drags);
}

// Regression: signed in at 640 px the board control bar and the language switch left the title
// bar no room to move the window; the free space beside the logo drags and double-clicks too.
TEST(TitleBar, ANarrowWindowKeepsItsDragArea) {
  auto window = make_window();
  ASSERT_TRUE(window);
  window->state().write_signed_in(true);
  show_at(*window, 640, 480);
  RootState& s = window->state();
  QSignalSpy drag(&s, &RootState::drag_window);
  QSignalSpy maximize(&s, &RootState::toggle_maximized);
  QQuickWindow* w = &window->window();
  for (const QPoint at : {QPoint(30, 27), QPoint(56, 27), QPoint(56, 50)}) {
    QTest::mousePress(w, Qt::LeftButton, {}, at);
    QTest::mouseRelease(w, Qt::LeftButton, {}, at);
  }
  EXPECT_EQ(drag.count(), 3);
  QTest::mouseDClick(w, Qt::LeftButton, {}, QPoint(56, 27));
  EXPECT_EQ(maximize.count(), 1);
  // The board control bar's buttons still take their own clicks.
  const int drags = drag.count();
  QTest::mouseClick(w, Qt::LeftButton, {}, centre_of(item_named(*window, "board_button")));
  EXPECT_EQ(drag.count(), drags);
}

TEST(TitleBar, MaximiseSymbolFollowsTheWindowState) {
  auto window = make_window();
  ASSERT_TRUE(window);
  show_at(*window, 1000, 700);
  QQuickItem* maximize = item_named(*window, "maximize_button_body");
  ASSERT_NE(maximize, nullptr);
  auto symbol = [&] {
    for (QQuickItem* child : maximize->childItems()) {
      if (child->inherits("QQuickText")) return child->property("text").toString();
    }
    return QString();
  };
  EXPECT_EQ(symbol(), "□");
  window->state().write_window_maximized(true);
  EXPECT_EQ(symbol(), "❐");
}

TEST(LanguageSwitch, AClickSwitchesEveryTextAndTheHighlight) {
  auto window = make_window();
  ASSERT_TRUE(window);
  show_at(*window, 1280, 700);
  window->state().write_signed_in(true);
  window->state().write_update_available(true);
  QSignalSpy changed(&window->language(), &UiLanguage::language_changed);
  QTest::mouseClick(&window->window(), Qt::LeftButton, {}, QPoint(1280 - 234 + 40 + 17, 27));
  EXPECT_EQ(window->language().language(), "en");
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).toString(), "en");
  EXPECT_EQ(window->window().title(), "Orvane · Update available");
  QTest::mouseMove(&window->window(), QPoint(500, 300));
  settle(100);
  const QImage shot = window->snapshot();
  EXPECT_EQ(hex(pixel(shot, 1280 - 234 + 40 + 17, 13)), "#20354b");
  EXPECT_EQ(hex(pixel(shot, 1280 - 234 + 17, 13)), "#111722");
  // Space on the focused button selects it again.
  QTest::keyClick(&window->window(), Qt::Key_Space);
  EXPECT_EQ(changed.count(), 2);
  localization::set_ui_english(false);
}

// The screens' two families are the program's own fonts, never a stand-in of the system.
TEST(WindowFonts, BothFamiliesAreTheEmbeddedOnes) {
  auto window = make_window();
  ASSERT_TRUE(window);
  for (const char* family : {"Orbitron", "Space Grotesk"}) {
    for (const QFont::Weight weight : {QFont::Normal, QFont::DemiBold, QFont::Bold}) {
      QFont font{QString::fromLatin1(family)};
      font.setWeight(weight);
      const QFontInfo info(font);
      EXPECT_EQ(info.family().toStdString(), family);
      EXPECT_TRUE(info.exactMatch()) << family << " " << weight;
    }
  }
  EXPECT_EQ(QFontInfo(QGuiApplication::font()).family(), "Space Grotesk");
  EXPECT_EQ(QGuiApplication::font().pixelSize(), 14);
}

TEST(ActionButtonTest, ClicksKeysDisabledAndEliding) {
  auto window = make_window();
  ASSERT_TRUE(window);
  show_at(*window, 1000, 700);
  QQmlComponent component(&window->engine());
  component.setData(
      "import QtQuick\nimport Orvane.Ui\n"
      "ActionButton { x: 200; y: 200; width: 120; height: 40; primary: true;"
      " text: 'Ein sehr langer Beschriftungstext für einen kurzen Knopf';"
      " property int clicks: 0; onClicked: clicks++ }",
      QUrl("qrc:/qt/qml/Orvane/Ui/ActionButtonProbe.qml"));
  QQuickItem* button = qobject_cast<QQuickItem*>(component.create());
  ASSERT_NE(button, nullptr) << component.errorString().toStdString();
  button->setParentItem(window->window().contentItem());
  settle(50);
  QQuickWindow* w = &window->window();
  QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(260, 220));
  EXPECT_EQ(button->property("clicks").toInt(), 1);
  EXPECT_TRUE(button->hasActiveFocus());
  QTest::keyClick(w, Qt::Key_Return);
  QTest::keyClick(w, Qt::Key_Space, Qt::ShiftModifier);
  QTest::keyClick(w, Qt::Key_A);
  EXPECT_EQ(button->property("clicks").toInt(), 3);
  // The label is cut to the button's width less its padding.
  for (QQuickItem* item : all_items(button)) {
    if (item->inherits("QQuickText")) {
      EXPECT_LE(item->width(), 120 - 24);
    }
  }
  // Not usable: dimmed, no clicks, no keys; the focus stays.
  button->setProperty("usable", false);
  QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(260, 220));
  QTest::keyClick(w, Qt::Key_Return);
  EXPECT_EQ(button->property("clicks").toInt(), 3);
  EXPECT_DOUBLE_EQ(button->opacity(), 0.45);
  EXPECT_TRUE(button->hasActiveFocus());
  delete button;
}

}  // namespace
}  // namespace orv::main_window
