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
// and about 1140 px and painted over its border. A card now gets at least its minimum width (its
// widest row plus 32 px) and its figure keeps 72 px: the cards share the width equally while that
// holds, a wider card keeps its minimum and the others share the rest; when the three minimums do
// not fit, the cards share alike and the figures shrink into them, and nothing runs past the page.
TEST(FitTest, ADartCardIsNeverNarrowerThanItsFigure) {
  struct Round {
    const char* labels[3];
  };
  const Round rounds[] = {{{"Unklar", "MISS", "BULL"}}, {{"Unklar", "—", "—"}}, {{"T20", "S5", "D1"}}};
  // English too: "Unclear" is wider than "Unklar".
  for (const Language& l : kLanguages) {
    for (const Round& round : rounds) {
      for (const int width : {980, 1040, 1140, 1280}) {
        SCOPED_TRACE(std::string(l.name) + " " + round.labels[0] + " " + round.labels[1] + " " + std::to_string(width));
        auto window = page_window(0, width, 840);
        ASSERT_TRUE(window);
        use_language(*window, l.english);
        RootState& s = window->state();
        s.write_dart_1_label(QString::fromUtf8(round.labels[0]));
        s.write_dart_2_label(QString::fromUtf8(round.labels[1]));
        s.write_dart_3_label(QString::fromUtf8(round.labels[2]));
        settle(600);  // the figure's size animates over 420 ms
        QQuickItem* list = named(*window, "dart_list_a");
        ASSERT_NE(list, nullptr);
        const double room = named(*window, "play_page")->width() - 36;  // the panel's inner width
        double minimums = 28;
        std::vector<QRectF> cards;
        std::vector<double> card_minimums;
        for (const char* n : {"1", "2", "3"}) {
          QQuickItem* card = named(*window, (std::string("dart_card_") + n).c_str());
          QQuickItem* figure = named(*window, (std::string("dart_score_") + n).c_str());
          ASSERT_NE(card, nullptr);
          ASSERT_NE(figure, nullptr);
          const bool thrown = std::string(round.labels[n[0] - '1']) != "—";
          EXPECT_EQ(figure->property("font").value<QFont>().pixelSize(), thrown ? 72 : 40) << n;
          const QRectF inside = scene_rect(card).adjusted(2, 0, -2, 0);
          const double painted = figure->property("contentWidth").toDouble();
          const QRectF box = scene_rect(figure);
          EXPECT_LE(painted, box.width() + 0.5) << n;
          EXPECT_GE(box.center().x() - painted / 2, inside.left()) << n;
          EXPECT_LE(box.center().x() + painted / 2, inside.right()) << n;
          const double minimum = card->property("minimum_width").toDouble();
          EXPECT_GE(minimum, painted + 32 - 0.5) << n;
          minimums += minimum;
          card_minimums.push_back(minimum);
          cards.push_back(scene_rect(card));
        }
        EXPECT_NEAR(cards[1].left() - cards[0].right(), 14, 0.01);
        EXPECT_NEAR(cards[2].left() - cards[1].right(), 14, 0.01);
        // Regression: three minimums wider than the page widened the round panel past its edge.
        EXPECT_NEAR(list->width(), room, 0.01);
        EXPECT_NEAR(cards[2].right() - cards[0].left(), list->width(), 0.01);
        EXPECT_LE(scene_rect(named(*window, "round_panel")).right(), scene_rect(named(*window, "play_page")).right() + 0.01);
        if (minimums > room) {
          // Crowded: equal cards, each figure shrunk into its card.
          for (const QRectF& card : cards) EXPECT_NEAR(card.width(), cards.front().width(), 0.01);
          continue;
        }
        for (std::size_t i = 0; i < 3; ++i) EXPECT_GE(cards[i].width(), card_minimums[i] - 0.01) << i;
        // The cards above their minimums share alike.
        std::vector<double> sharing;
        for (std::size_t i = 0; i < 3; ++i) {
          if (cards[i].width() > card_minimums[i] + 0.01) sharing.push_back(cards[i].width());
        }
        for (double w : sharing) EXPECT_NEAR(w, sharing.front(), 0.01);
        // The figure shows the label in the window's language.
        EXPECT_EQ(named(*window, "dart_score_1")->property("text").toString(),
                  l.english && std::string(round.labels[0]) == "Unklar" ? "Unclear" : round.labels[0]);
      }
    }
  }
  localization::set_ui_english(false);
}

// The stacked list keeps its own rule: a figure wider than its card shrinks to fit it.
TEST(FitTest, AStackedDartFigureShrinksToItsCard) {
  for (const Language& l : kLanguages) {
    SCOPED_TRACE(l.name);
    auto window = page_window(0, 640, 840);
    ASSERT_TRUE(window);
    use_language(*window, l.english);
    window->state().write_dart_1_label("Unklar");
    settle(600);
    QQuickItem* card = named(*window, "dart_card_1");
    QQuickItem* figure = named(*window, "dart_score_1");
    ASSERT_NE(card, nullptr);
    ASSERT_NE(figure, nullptr);
    EXPECT_EQ(figure->property("text").toString(), l.english ? "Unclear" : "Unklar");
    EXPECT_LE(figure->property("contentWidth").toDouble(), figure->width() + 0.5);
    EXPECT_TRUE(scene_rect(card).contains(scene_rect(figure)));
  }
  localization::set_ui_english(false);
}

// Regression: selected text in the sign-in fields and the import's path field was Qt's navy
// #000080 (a plain text input's own); it is the window palette's highlight.
TEST(FitTest, SelectedTextTakesThePalettesHighlight) {
  auto window = make_window();
  ASSERT_TRUE(window);
  show_at(*window, 1280, 840);
  QObject* palette = window->window().property("palette").value<QObject*>();
  ASSERT_NE(palette, nullptr);
  const std::string highlight = hex(palette->property("highlight").value<QColor>());
  const std::string highlighted = hex(palette->property("highlightedText").value<QColor>());
  auto check = [&](const char* name) {
    QQuickItem* input = item_named(*window, name);
    ASSERT_NE(input, nullptr) << name;
    EXPECT_EQ(hex(input->property("selectionColor").value<QColor>()), highlight) << name;
    EXPECT_EQ(hex(input->property("selectedTextColor").value<QColor>()), highlighted) << name;
  };
  check("username_input");
  check("password_input");
  RootState& s = window->state();
  s.write_signed_in(true);
  s.write_page(5);
  s.write_calibration_import_open(true);
  settle(100);
  check("import_path_input");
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

// Regression: the sign-in status line after an incomplete local deletion names files in the
// profile folder, whose 64-character name has no break; the line ran past the card's border and its fourth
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
          "Abgemeldet, aber 777 Dateien blieben auf diesem PC: /tmp/orv-data/profiles/"
          "6b86b273ff34fce19d6b804eff5a3f5747ada4eaa22f1d49c01e52ddb7875b4b/calibrations/setup-1/CAM_1.png, "
          "/tmp/orv-data/profiles/6b86b273ff34fce19d6b804eff5a3f5747ada4eaa22f1d49c01e52ddb7875b4b/calibrations/"
          "setup-1/CAM_2.png, /tmp/orv-data/profiles/6b86b273ff34fce19d6b804eff5a3f5747ada4eaa22f1d49c01e52ddb7875b4b/"
          "preferences.json, …"));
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

// Regression: a damaged journal's text (its path and what to do, seven lines in German) grew the
// status line, but the card still shared out its height as if the line were one row: the storage
// hint ran past the card's bottom border. Every row stays inside the card, at any height.
TEST(FitTest, ALongStatusLineKeepsEveryRowOfTheSignInCardInside) {
  for (const Language& l : kLanguages) {
    for (const QSize size : {QSize(1280, 840), QSize(1000, 700), QSize(640, 480)}) {
      SCOPED_TRACE(std::string(l.name) + " " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
      auto window = make_window();
      ASSERT_TRUE(window);
      window->state().write_session_stored(true);  // every row of the card
      show_at(*window, size.width(), size.height());
      use_language(*window, l.english);
      window->state().write_login_message(QStringLiteral(
          "Dienst konnte nicht gestartet werden: Ereignisjournal /home/anna/.local/share/OrvaneNative/events.sqlite "
          "ist beschädigt. Orvane beenden, die Datei und, falls vorhanden, "
          "events.sqlite-wal und events.sqlite-shm daneben in einen anderen Ordner verschieben und Orvane neu "
          "starten; dann wird ein neues Journal angelegt. Noch nicht gesendete Würfe bleiben in der verschobenen "
          "Datei."));
      settle(100);
      QQuickItem* card = named(*window, "sign_in_card");
      ASSERT_NE(card, nullptr);
      const QRectF inside = scene_rect(card).adjusted(0, 0, 0, -20);  // the compact inset
      ASSERT_GT(named(*window, "login_status_line")->height(), 60);
      for (const char* row : {"login_status_line", "sign_in_button", "session_recheck_button", "document_links_row",
                              "slot_storage_hint"}) {
        QQuickItem* item = named(*window, row);
        ASSERT_NE(item, nullptr) << row;
        if (!item->isVisible()) continue;
        EXPECT_LE(scene_rect(item).bottom(), inside.bottom()) << row;
      }
      EXPECT_LE(scene_rect(named(*window, "login_status_line")).y() +
                    named(*window, "login_status_line")->property("contentHeight").toDouble(),
                scene_rect(named(*window, "sign_in_button")).y());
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
    QQuickItem* state = named(*window, "consent_share_card_state");
    QQuickItem* track = named(*window, "consent_share_card_track");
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
