// Texts that had room but were cut, and rows placed off their layout: the settings page's update
// buttons at their labels' widths, a dart figure inside its card, the help page's about card at
// 640 px, a long hit explanation, the application menu's version line at the top of its row, the
// consent card's "AN"/"AUS" sharing the spare width with its title; and the standard style's
// dark colours and the light default text weight.
#include "localization/localization.h"
#include "page_test_support.h"
#include "screen_test_support.h"

#include <QFont>
#include <QGuiApplication>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;

struct Language {
  const char* name;
  bool english;
};
constexpr Language kLanguages[] = {{"de", false}, {"en", true}};

void use_language(MainWindow& window, bool english) {
  localization::set_ui_english(english);
  window.language().select_language(english ? "en" : "de");
  settle(50);
}

// The label of an ActionButton (its one Text child in the row).
QQuickItem* button_label(QQuickItem* button) {
  for (QQuickItem* item : all_items(button)) {
    if (item->inherits("QQuickText")) return item;
  }
  return nullptr;
}

// Regression: the update buttons stayed 110 px wide ("Jetzt install…", "Download u…"), sized from
// an implicit width that was itself clamped to the button.
TEST(FitTest, UpdateButtonsTakeTheirLabelsWidth) {
  for (const Language& l : kLanguages) {
    for (const bool downloaded : {false, true}) {
      SCOPED_TRACE(std::string(l.name) + (downloaded ? " downloaded" : ""));
      auto window = page_window(4, 1280, 2000);
      ASSERT_TRUE(window);
      use_language(*window, l.english);
      RootState& s = window->state();
      s.write_update_available(true);
      s.write_update_dialog_dismissed(true);
      s.write_update_downloaded(downloaded);
      settle(100);
      for (const char* name : {"check_update_button", "install_update_button"}) {
        QQuickItem* button = named(*window, name);
        QQuickItem* label = button_label(button);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(button->width(), std::max(110.0, label->implicitWidth() + 24)) << name;
        EXPECT_FALSE(label->property("truncated").toBool()) << name;
      }
    }
  }
  localization::set_ui_english(false);
}

// Regression: "Unklar", "BULL" and "MISS" at 72 px were wider than a wide-layout card between 980
// and about 1140 px and painted over its border.
TEST(FitTest, ADartFigureStaysInsideItsCard) {
  for (const int width : {980, 1040, 1140, 1280}) {
    SCOPED_TRACE(width);
    auto window = page_window(0, width, 840);
    ASSERT_TRUE(window);
    RootState& s = window->state();
    s.write_dart_1_label("Unklar");
    s.write_dart_2_label("MISS");
    s.write_dart_3_label("BULL");
    settle(600);  // the figure's size animates over 420 ms
    for (const char* n : {"1", "2", "3"}) {
      QQuickItem* card = named(*window, (std::string("dart_card_") + n).c_str());
      QQuickItem* figure = named(*window, (std::string("dart_score_") + n).c_str());
      ASSERT_NE(card, nullptr);
      ASSERT_NE(figure, nullptr);
      const QRectF inside = scene_rect(card).adjusted(2, 0, -2, 0);
      const double painted = figure->property("contentWidth").toDouble();
      const QRectF box = scene_rect(figure);
      EXPECT_LE(painted, box.width()) << n;
      EXPECT_GE(box.center().x() - painted / 2, inside.left()) << n;
      EXPECT_LE(box.center().x() + painted / 2, inside.right()) << n;
    }
    // Where the card has room the figure keeps its 72 px.
    if (width >= 1280) {
      EXPECT_EQ(named(*window, "dart_score_2")->property("font").value<QFont>().pixelSize(), 72);
    }
  }
}

// Regression: at 640 px the about card showed "Or…" and "Versi…" beside the toolkit's frame.
TEST(FitTest, TheAboutCardShowsTitleAndVersionWhole) {
  for (const Language& l : kLanguages) {
    for (const int width : {640, 1000, 1280}) {
      SCOPED_TRACE(std::string(l.name) + " " + std::to_string(width));
      auto window = page_window(2, width, 2400);
      ASSERT_TRUE(window);
      use_language(*window, l.english);
      const QRectF card = scene_rect(named(*window, "help_about_card"));
      for (const char* name : {"about_title", "about_version"}) {
        EXPECT_FALSE(named(*window, name)->property("truncated").toBool()) << name;
        EXPECT_LE(scene_rect(named(*window, name)).right(), card.right()) << name;
      }
      const QRectF frame = scene_rect(named(*window, "toolkit_badge_frame"));
      EXPECT_TRUE(card.contains(frame)) << "frame outside the card";
      EXPECT_FALSE(frame.intersects(scene_rect(named(*window, "about_title"))));
      EXPECT_FALSE(frame.intersects(scene_rect(named(*window, "about_version"))));
    }
  }
  localization::set_ui_english(false);
}

// A hit explanation longer than the dialog's room ends in "…" on its last whole line, not on a
// line cut through.
TEST(FitTest, ALongHitExplanationEndsInAnEllipsis) {
  auto window = page_window(0, 1000, 700);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QString long_text;
  for (int i = 0; i < 40; ++i) long_text += "Der Pfeil lag knapp an der Linie zwischen zwei Feldern. ";
  s.write_hit_explanations({long_text});
  s.write_dart_1_label("T20");
  s.write_explained_dart(0);
  settle(100);
  QQuickItem* text = named(*window, "hit_explanation_text");
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->property("truncated").toBool());
  EXPECT_LE(text->property("contentHeight").toDouble(), text->height() + 0.5);
}

// Regression: the sign-in status line after an incomplete local deletion names the profile
// folder, whose 64-character name has no break; the line ran past the card's border and its fourth
// line over the sign-in button. Every wrapped text breaks a word longer than its line.
TEST(FitTest, AWordLongerThanItsLineWrapsInsideTheText) {
  for (const Language& l : kLanguages) {
    for (const int width : {640, 1000, 1280}) {
      SCOPED_TRACE(std::string(l.name) + " " + std::to_string(width));
      auto window = make_window();
      ASSERT_TRUE(window);
      show_at(*window, width, 800);
      use_language(*window, l.english);
      window->state().write_login_message(QStringLiteral(
          "Abgemeldet, aber Einstellungen und Kalibrierungen blieben auf diesem PC: /tmp/orv-data/profiles/"
          "6b86b273ff34fce19d6b804eff5a3f5747ada4eaa22f1d49c01e52ddb7875b4b"));
      settle(100);
      QQuickItem* line = named(*window, "login_status_line");
      ASSERT_NE(line, nullptr);
      EXPECT_LE(line->property("contentWidth").toDouble(), line->width() + 0.5);
      EXPECT_LE(scene_rect(line).y() + line->property("contentHeight").toDouble(),
                scene_rect(named(*window, "sign_in_button")).y());
      for (QQuickItem* item : all_items(window->window().contentItem())) {
        if (!item->inherits("QQuickText") || !item->isVisible() || item->property("wrapMode").toInt() == 0) continue;
        EXPECT_LE(item->property("contentWidth").toDouble(), item->width() + 0.5) << item->objectName().toStdString()
                                                                                   << " " << item->property("text").toString().toStdString();
      }
    }
  }
  localization::set_ui_english(false);
}

// Regression: the menu's version line sat half the spare height below the top of its row.
TEST(FitTest, TheMenuVersionLineStartsItsRow) {
  for (const bool needs_setup : {false, true}) {
    SCOPED_TRACE(needs_setup);
    auto window = page_window(7, 1280, 800);
    ASSERT_TRUE(window);
    RootState& s = window->state();
    s.write_needs_setup(needs_setup);
    s.write_app_menu_open(true);
    settle(100);
    const QRectF logout = scene_rect(named(*window, "menu_logout_entry"));
    const QRectF version = scene_rect(named(*window, "menu_version"));
    const QRectF panel = scene_rect(named(*window, "menu_panel"));
    EXPECT_EQ(version.y(), logout.bottom() + 10);
    // The title row got the same share of the spare height: the list is balanced.
    const QRectF title = scene_rect(named(*window, "menu_title"));
    const double title_row = scene_rect(named(*window, needs_setup ? "menu_help_entry" : "menu_settings_entry")).y() -
                             10 - title.y();
    const double version_row = panel.bottom() - 18 - version.y();
    EXPECT_NEAR(title_row - title.height(), version_row - version.height(), 1.0);
  }
}

// Regression: "AUS"/"AN" sat against the switch; the spare width of the title row goes in equal
// parts to the title and the state text, and a short row takes the missing width from the title.
TEST(FitTest, ConsentStateSharesTheSpareWidth) {
  for (const int width : {1280, 640}) {
    SCOPED_TRACE(width);
    auto window = page_window(0, width, 900);
    ASSERT_TRUE(window);
    window->state().write_consent_required(true);
    settle(100);
    QQuickItem* state = named(*window, "consent_share_state");
    QQuickItem* track = named(*window, "consent_share_track");
    ASSERT_NE(state, nullptr);
    QQuickItem* header = state->parentItem();
    QQuickItem* title = nullptr;
    for (QQuickItem* child : header->childItems()) {
      if (child != state && child->inherits("QQuickText")) title = child;
    }
    ASSERT_NE(title, nullptr);
    const double spare = header->width() - 12 - 12 - 52 - title->implicitWidth() - state->implicitWidth();
    EXPECT_EQ(state->x(), title->width() + 12);
    EXPECT_EQ(track->x(), header->width() - 52);
    EXPECT_NEAR(state->x() + state->width() + 12, track->x(), 1e-6);
    if (spare > 0) {
      EXPECT_NEAR(title->width() - title->implicitWidth(), spare / 2, 1e-6);
      EXPECT_NEAR(state->width() - state->implicitWidth(), spare / 2, 1e-6);
    } else {
      EXPECT_EQ(state->width(), state->implicitWidth());
    }
  }
}

// The standard style is dark whatever the system's scheme (its scroll bars were Qt's light grey
// #919193); texts without a weight of their own are Space Grotesk Light.
TEST(FitTest, DarkStandardStyleAndLightDefaultWeight) {
  auto window = page_window(4, 1000, 480);
  ASSERT_TRUE(window);
  EXPECT_EQ(QGuiApplication::font().family().toStdString(), "Space Grotesk");
  EXPECT_EQ(QGuiApplication::font().weight(), QFont::Light);
  QObject* palette = window->window().property("palette").value<QObject*>();
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(hex(palette->property("window").value<QColor>()), "#0a0d14");
  EXPECT_EQ(hex(palette->property("mid").value<QColor>()), "#3a4a66");
  EXPECT_EQ(hex(palette->property("highlight").value<QColor>()), "#0078d4");
  // The page's scroll bar handle is drawn in the dark palette's colour.
  QQuickItem* bar = nullptr;
  for (QQuickItem* item : all_items(window->window().contentItem())) {
    if (item->inherits("QQuickScrollBar") && item->isVisible() && item->height() > 100) bar = item;
  }
  ASSERT_NE(bar, nullptr);
  QQuickItem* handle = bar->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(hex(handle->property("color").value<QColor>()), "#3a4a66");
  EXPECT_EQ(named(*window, "update_status_line")->property("font").value<QFont>().weight(), QFont::Light);
}

}  // namespace
}  // namespace orv::main_window
