// The play page: which layout's children exist for which window shape, the demo round in both
// layouts (texts, places, pixels), the dart cards' states, verdict dots and clicks, the round's
// points, the start card's status line, widths and web game click, the live status strip's
// values and clicks, the note line, the capture review banner and the hit explanation dialog.
#include "localization/localization.h"
#include "main_window/preview_modes.h"
#include "main_window/window_adapter.h"
#include "screen_test_support.h"
#include "ui_controller/capture_review.h"
#include "ui_controller/status_updates.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <string>
#include <tuple>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;
using core::json::Json;

// The board running or not, with the first `live` cameras delivering.
void set_cameras(RootState& s, bool running, int live) {
  s.write_board_running(running);
  s.write_camera_1_live(live > 0);
  s.write_camera_2_live(live > 1);
  s.write_camera_3_live(live > 2);
}

// The layout preview's play fixture (--page 0 --demo --no-update [--transport-review]) at W × H,
// shown and settled, the pointer parked over the title bar's gap between the board control bar
// and the language switch.
std::unique_ptr<MainWindow> demo_at(int width, int height, bool review = false) {
  PreviewOptions options;
  options.width = static_cast<float>(width);
  options.height = static_cast<float>(height);
  options.page = 0;
  options.demo = true;
  options.transport_review = review;
  return preview_window(options, QPoint(width - 238, 20), 600);  // the cards' colour and size animations
}

// The board running with its three cameras live and the recognition ready, as its line says.
void set_ready_board(RootState& s) {
  set_cameras(s, true, 3);
  s.write_recognition_ready(true);
  s.write_play_status_text("Bereit für deinen nächsten Wurf");
}

// A signed-in window on the play page with the root's defaults.
std::unique_ptr<MainWindow> play_at(int width, int height) {
  auto window = make_window();
  if (!window) return window;
  window->state().write_signed_in(true);
  show_at(*window, width, height);
  QTest::mouseMove(&window->window(), QPoint(width - 238, 20));
  settle(50);
  return window;
}

// Wide windows (at least 980 px and wider than high) show DartListA, StartCardB and
// LiveStatusStripA; all others DartListB, StartCardA and LiveStatusStripB. Crossing the threshold
// swaps all three and keeps what they show.
TEST(PlayPage, LayoutFollowsTheWindowShape) {
  struct Case {
    int width, height;
    bool wide;
  };
  auto window = demo_at(1280, 800);
  ASSERT_TRUE(window);
  for (const Case c : {Case{1280, 800, true}, Case{980, 979, true}, Case{980, 980, false}, Case{979, 600, false},
                       Case{1000, 1200, false}, Case{1280, 800, true}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    window->window().resize(c.width, c.height);
    settle(50);
    EXPECT_EQ(window->state().wide_layout(), c.wide);
    EXPECT_EQ(item_named(*window, "dart_list_a") != nullptr, c.wide);
    EXPECT_EQ(item_named(*window, "start_card_b") != nullptr, c.wide);
    EXPECT_EQ(item_named(*window, "live_status_strip_a") != nullptr, c.wide);
    EXPECT_EQ(item_named(*window, "dart_list_b") != nullptr, !c.wide);
    EXPECT_EQ(item_named(*window, "start_card_a") != nullptr, !c.wide);
    EXPECT_EQ(item_named(*window, "live_status_strip_b") != nullptr, !c.wide);
    EXPECT_EQ(text_of(*window, "dart_score_1"), "T20");
    EXPECT_EQ(text_of(*window, "dart_score_3"), "—");
    // The page is 44 px narrower than the page area whatever the size.
    const double sidebar = c.width < 900 ? 72 : 216;
    EXPECT_EQ(item_named(*window, "play_page")->width(), c.width - sidebar - 16 - 44);
  }
}

// The demo round at 1280 × 840: "T20" and "S19" confirmed by the cloud, the third card waiting,
// 79 points; cards side by side, 230 px high.
TEST(PlayPage, DemoRoundSideBySide) {
  auto window = demo_at(1280, 840);
  ASSERT_TRUE(window);
  // The page at x 22 of the page area, 1004 px wide; the panel's rows 18 px inside.
  EXPECT_EQ(scene_rect(item_named(*window, "round_panel")), QRectF(238, 76, 1004, 18 + 44 + 14 + 230 + 18));
  EXPECT_EQ(scene_rect(item_named(*window, "round_heading_row")), QRectF(256, 94, 968, 44));
  const double card = (968.0 - 28) / 3;
  for (int n = 1; n <= 3; ++n) {
    const std::string name = "dart_card_" + std::to_string(n);
    EXPECT_EQ(scene_rect(item_named(*window, name.c_str())), QRectF(256 + (n - 1) * (card + 14), 152, card, 230)) << n;
  }
  EXPECT_EQ(text_of(*window, "dart_score_1"), "T20");
  EXPECT_EQ(text_of(*window, "dart_score_2"), "S19");
  EXPECT_EQ(text_of(*window, "dart_score_3"), "—");
  EXPECT_EQ(item_named(*window, "dart_score_1")->property("font").value<QFont>().pixelSize(), 72);
  EXPECT_EQ(item_named(*window, "dart_score_3")->property("font").value<QFont>().pixelSize(), 40);
  EXPECT_EQ(text_of(*window, "dart_status_1"), "Cloud bestätigt");
  EXPECT_EQ(text_of(*window, "dart_status_3"), "wartet auf Wurf");
  EXPECT_EQ(text_of(*window, "dart_label_2"), "DART 2");
  EXPECT_EQ(text_of(*window, "round_heading"), "AKTUELLE RUNDE");
  EXPECT_EQ(text_of(*window, "round_status_line"), "Board angehalten");
  EXPECT_EQ(text_of(*window, "round_points_figure"), "79");
  EXPECT_EQ(text_of(*window, "round_points_label"), "PUNKTE");
  // The label ends the heading row; the figure ends 12 px before it.
  const QRectF label = scene_rect(item_named(*window, "round_points_badge"));
  const QRectF figure = scene_rect(item_named(*window, "round_points_figure"));
  EXPECT_DOUBLE_EQ(label.right(), 256 + 968);
  EXPECT_DOUBLE_EQ(figure.right(), label.left() - 12);
  EXPECT_NE(item_named(*window, "verdict_dot_1"), nullptr);
  EXPECT_NE(item_named(*window, "verdict_dot_2"), nullptr);
  EXPECT_EQ(item_named(*window, "verdict_dot_3"), nullptr);
  // Start card 200 px high 14 px below the panel, the strip 92 px 14 px below that.
  EXPECT_EQ(scene_rect(item_named(*window, "start_card_b")), QRectF(238, 400 + 14, 1004, 200));
  EXPECT_EQ(scene_rect(item_named(*window, "live_status_strip_a")), QRectF(238, 614 + 14, 1004, 92));
  EXPECT_EQ(item_named(*window, "slot_play_page_note")->property("active").toBool(), false);

  const QImage shot = window->snapshot();
  EXPECT_EQ(hex(pixel(shot, 245, 300)), "#111723");   // the panel
  EXPECT_EQ(hex(pixel(shot, 238, 300)), "#222c3d");   // its border
  EXPECT_EQ(hex(pixel(shot, 286, 252)), "#1f141b");   // a thrown card
  EXPECT_EQ(hex(pixel(shot, 256, 267)), "#e5484d");   // its border
  EXPECT_EQ(hex(pixel(shot, 257, 267)), "#e5484d");
  EXPECT_EQ(hex(pixel(shot, 258, 267)), "#1f141b");
  EXPECT_EQ(hex(pixel(shot, 945, 252)), "#0f141e");   // the card still waiting
  EXPECT_EQ(hex(pixel(shot, 1067, 152)), "#1c2433");
  // The verdict dot 16 px inside the card's right edge, 7 px into its header line.
  EXPECT_EQ(hex(pixel(shot, static_cast<int>(256 + card - 16 - 5), 152 + 18 + 7 + 5)), "#3ddc97");
  EXPECT_EQ(hex(pixel(shot, static_cast<int>(256 + card - 16 - 5), 152 + 18 + 7 + 12)), "#1f141b");
  // The live strip's dots: cameras grey (board stopped), connection green, last throw blue.
  EXPECT_EQ(colour_of(*window, "live_cell_cameras", "dot_color"), "#8a96a8");
  EXPECT_EQ(colour_of(*window, "live_cell_connection", "dot_color"), "#3ddc97");
  EXPECT_EQ(colour_of(*window, "live_cell_last_throw", "dot_color"), "#3ec6ff");
  EXPECT_EQ(item_named(*window, "live_cell_last_throw")->property("value").toString(), "0,34 s");
  EXPECT_EQ(item_named(*window, "live_cell_connection")->property("value").toString(), "Web-Spiel verbunden");
}

// The demo round at 960 × 1000: the three cards stacked, full width, 10 px apart, as high as
// their rows ask (174 px); the strip's three cards stacked too.
TEST(PlayPage, DemoRoundStacked) {
  auto window = demo_at(960, 1000);
  ASSERT_TRUE(window);
  const double page = 960 - 216 - 16 - 44;
  EXPECT_EQ(page, 684);
  double y = 152;
  for (int n = 1; n <= 3; ++n) {
    QQuickItem* card = item_named(*window, ("dart_card_" + std::to_string(n)).c_str());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->property("preferred_height").toDouble(), 174) << n;
    EXPECT_EQ(scene_rect(card), QRectF(256, y, page - 36, 174)) << n;
    y += 174 + 10;
  }
  EXPECT_EQ(scene_rect(item_named(*window, "round_panel")), QRectF(238, 76, page, 18 + 44 + 14 + 3 * 174 + 20 + 18));
  EXPECT_EQ(item_named(*window, "dart_score_2")->property("font").value<QFont>().pixelSize(), 56);
  EXPECT_EQ(text_of(*window, "dart_score_2"), "S19");
  EXPECT_EQ(text_of(*window, "round_points_figure"), "79");
  // Start card: panel above the web game card, 200 px each, 12 px apart; the strip's cards
  // 92 px each, 10 px apart.
  EXPECT_EQ(scene_rect(item_named(*window, "start_card_a")).height(), 412);
  QQuickItem* strip = item_named(*window, "live_status_strip_b");
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->height(), 296);
  EXPECT_EQ(strip->width(), page);
  const QImage shot = window->snapshot();
  EXPECT_EQ(hex(pixel(shot, 290, 200)), "#1f141b");
  EXPECT_EQ(hex(pixel(shot, 290, 152 + 2 * 184 + 60)), "#0f141e");
  // The dot 16 px inside the right edge of a full-width card.
  EXPECT_EQ(hex(pixel(shot, 256 + 648 - 16 - 5, 152 + 18 + 7 + 5)), "#3ddc97");
  EXPECT_EQ(hex(pixel(shot, 256 + 648 - 16 - 5, 184 + 152 + 18 + 7 + 5)), "#3ddc97");
}

// Cards 230 px high from a window height of 800, 200 px below.
TEST(DartCards, HeightFollowsTheWindowHeight) {
  auto window = play_at(1280, 800);
  ASSERT_TRUE(window);
  EXPECT_EQ(item_named(*window, "dart_card_1")->height(), 230);
  EXPECT_EQ(item_named(*window, "dart_list_a")->height(), 230);
  window->window().resize(1280, 799);
  settle(50);
  EXPECT_EQ(item_named(*window, "dart_card_1")->height(), 200);
  EXPECT_EQ(item_named(*window, "round_panel")->height(), 18 + 44 + 14 + 200 + 18);
}

// Score and delivery state decide each card's look: thrown (any text but "—"), the status text
// and its colour, and the verdict dot's presence and colour. Cards are independent.
TEST(DartCards, StatesAndVerdicts) {
  struct Case {
    const char* score;
    const char* status;
    bool thrown;
    const char* status_text;
    const char* status_colour;
    const char* dot;  // nullptr: no dot
  };
  const Case cases[] = {
      {"—", "", false, "wartet auf Wurf", "#6f7d92", nullptr},
      {"T20", "Cloud bestätigt", true, "Cloud bestätigt", "#3ddc97", "#3ddc97"},
      {"S5", "Cloud abgelehnt", true, "Cloud abgelehnt", "#ff949f", "#ff949f"},
      {"D8", "Wartet auf Cloud", true, "Wartet auf Cloud", "#6f7d92", "#f5b54a"},
      {"S1", "", true, "", "#6f7d92", "#f5b54a"},
      {"", "", true, "", "#6f7d92", "#f5b54a"},
      {"Unklar", "cloud bestätigt", true, "cloud bestätigt", "#6f7d92", "#f5b54a"},
      {"T1", "Cloud bestätigt ", true, "Cloud bestätigt ", "#6f7d92", "#f5b54a"},
      {"—", "Cloud abgelehnt", false, "wartet auf Wurf", "#ff949f", nullptr},
      {"—", "Cloud bestätigt", false, "wartet auf Wurf", "#6f7d92", nullptr},
  };
  for (const bool wide : {true, false}) {
    auto window = play_at(wide ? 1280 : 960, wide ? 800 : 1000);
    ASSERT_TRUE(window);
    RootState& s = window->state();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(wide ? "wide " : "stacked ") + c.score + " / " + c.status);
      s.write_dart_2_label(QString::fromUtf8(c.score));
      s.write_dart_2_status(QString::fromUtf8(c.status));
      settle(20);
      QQuickItem* card = item_named(*window, "dart_card_2");
      ASSERT_NE(card, nullptr);
      EXPECT_EQ(card->property("thrown").toBool(), c.thrown);
      EXPECT_EQ(text_of(*window, "dart_score_2"), QString::fromUtf8(c.score));
      EXPECT_EQ(text_of(*window, "dart_status_2"), QString::fromUtf8(c.status_text));
      EXPECT_EQ(colour_of(*window, "dart_status_2"), c.status_colour);
      EXPECT_EQ(colour_of(*window, "dart_label_2"), c.thrown ? "#ff9a9e" : "#6f7d92");
      EXPECT_EQ(colour_of(*window, "verdict_dot_2"), c.dot == nullptr ? "(none)" : c.dot);
      // The other cards keep their defaults.
      EXPECT_EQ(item_named(*window, "verdict_dot_1"), nullptr);
      EXPECT_EQ(text_of(*window, "dart_status_3"), "wartet auf Wurf");
    }
    // A changed verdict recolours the same dot.
    s.write_dart_2_label("T20");
    s.write_dart_2_status("Cloud abgelehnt");
    QQuickItem* dot = item_named(*window, "verdict_dot_2");
    s.write_dart_2_status("Cloud bestätigt");
    EXPECT_EQ(item_named(*window, "verdict_dot_2"), dot);
    EXPECT_EQ(colour_of(*window, "verdict_dot_2"), "#3ddc97");
    // The score figure grows to its thrown size and back.
    settle(600);
    EXPECT_EQ(item_named(*window, "dart_score_2")->property("font").value<QFont>().pixelSize(), wide ? 72 : 56);
    s.write_dart_2_label("—");
    settle(600);
    EXPECT_EQ(item_named(*window, "dart_score_2")->property("font").value<QFont>().pixelSize(), 40);
    EXPECT_EQ(item_named(*window, "verdict_dot_2"), nullptr);
  }
}

// A thrown card lightens under the pointer and opens its dart's explanation on a click; a card
// still waiting neither lightens nor reacts. The dialog shows its dart's row and closes with
// "Schließen".
TEST(DartCards, ClickOpensTheHitExplanation) {
  auto window = demo_at(1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_hit_explanations({"Dart 1: Triple 20, alle drei Kameras einig.", "Dart 2: Single 19."});
  QQuickItem* first = item_named(*window, "dart_card_1");
  QQuickItem* third = item_named(*window, "dart_card_3");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(third, nullptr);
  const QPoint inside_first = scene_rect(first).topLeft().toPoint() + QPoint(30, 100);
  QTest::mouseMove(&window->window(), inside_first);
  settle(500);
  QImage shot = window->snapshot();
  EXPECT_EQ(hex(pixel(shot, inside_first.x(), inside_first.y())), "#2a1820");
  EXPECT_EQ(hex(pixel(shot, 256, 267)), "#ff6b70");
  const QPoint inside_third = scene_rect(third).topLeft().toPoint() + QPoint(30, 100);
  QTest::mouseMove(&window->window(), inside_third);
  settle(500);
  shot = window->snapshot();
  EXPECT_EQ(hex(pixel(shot, inside_third.x(), inside_third.y())), "#0f141e");
  EXPECT_EQ(hex(pixel(shot, inside_first.x(), inside_first.y())), "#1f141b");

  click(*window, inside_third);
  EXPECT_EQ(s.explained_dart(), -1);
  EXPECT_EQ(item_named(*window, "hit_explanation_dialog"), nullptr);
  click(*window, centre_of(item_named(*window, "dart_card_2")));
  EXPECT_EQ(s.explained_dart(), 1);
  settle(20);
  ASSERT_NE(item_named(*window, "hit_explanation_dialog"), nullptr);
  EXPECT_EQ(text_of(*window, "hit_explanation_text"), "Dart 2: Single 19.");
  // The dialog takes clicks beside its panel: the card beneath stays untouched.
  click(*window, inside_first);
  EXPECT_EQ(s.explained_dart(), 1);
  click(*window, centre_of(item_named(*window, "hit_explanation_close")));
  EXPECT_EQ(s.explained_dart(), -1);
  settle(20);
  EXPECT_EQ(item_named(*window, "hit_explanation_dialog"), nullptr);
  click(*window, inside_first);
  EXPECT_EQ(s.explained_dart(), 0);
  settle(20);
  EXPECT_EQ(text_of(*window, "hit_explanation_text"), "Dart 1: Triple 20, alle drei Kameras einig.");
}

// The round's points: empty before the first dart, "offen" while a score is unsettled, else the
// number; "PUNKTE" from the first dart on, which moves the figure left by its width plus 12 px.
TEST(RoundPoints, FigureAndLabel) {
  struct Case {
    int count, points;
    const char* figure;
  };
  auto window = play_at(1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  const double row_end = 256 + 968;
  for (const Case c : {Case{0, 45, ""}, Case{1, 0, "0"}, Case{2, -1, "offen"}, Case{3, 180, "180"}, Case{0, -1, ""}}) {
    SCOPED_TRACE(c.count);
    s.write_round_dart_count(c.count);
    s.write_round_points(c.points);
    settle(20);
    EXPECT_EQ(text_of(*window, "round_points_figure"), QString::fromUtf8(c.figure));
    QQuickItem* badge = item_named(*window, "round_points_badge");
    EXPECT_EQ(badge != nullptr, c.count > 0);
    const QRectF figure = scene_rect(item_named(*window, "round_points_figure"));
    EXPECT_DOUBLE_EQ(figure.right(), badge != nullptr ? row_end - badge->width() - 12 : row_end);
  }
  // The English texts follow a language switch at once.
  s.write_round_dart_count(2);
  s.write_round_points(-1);
  window->language().select_language("en");
  EXPECT_EQ(text_of(*window, "round_points_figure"), "pending");
  EXPECT_EQ(text_of(*window, "round_points_label"), "POINTS");
  EXPECT_EQ(text_of(*window, "round_heading"), "CURRENT ROUND");
  window->language().select_language("de");
  localization::set_ui_english(false);
}

// The note line exists only while there is a note; it wraps at the page width, and its slot
// follows the note's height without a binding loop.
TEST(PlayPage, NoteLine) {
  WarningRecorder warnings;
  auto window = play_at(1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QQuickItem* page = item_named(*window, "play_page");
  ASSERT_NE(page, nullptr);
  const double without = page->height();
  s.write_play_note_text("Board konnte nicht gestartet werden");
  settle(20);
  QQuickItem* note = item_named(*window, "play_page_note");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(colour_of(*window, "play_page_note"), "#ff949f");
  EXPECT_EQ(note->width(), page->width());
  const QRectF strip = scene_rect(item_named(*window, "live_status_strip_a"));
  EXPECT_EQ(scene_rect(note).top(), strip.bottom() + 14);
  EXPECT_EQ(page->height(), without + 14 + note->height());
  const double one_line = note->height();
  s.write_play_note_text(QString("Eine sehr lange Fehlermeldung ").repeated(12));
  settle(20);
  EXPECT_GT(note->height(), 2 * one_line);
  EXPECT_EQ(item_named(*window, "slot_play_page_note")->height(), note->height());
  EXPECT_EQ(page->height(), without + 14 + note->height());
  s.write_play_note_text("");
  settle(20);
  EXPECT_EQ(item_named(*window, "play_page_note"), nullptr);
  EXPECT_EQ(page->height(), without);
  EXPECT_EQ(warnings.containing("Binding loop"), std::vector<std::string>());
}

// The notes about a visit's darts, in both languages: a new reference refused while they are in
// the board, and what became of an answer to the interrupted visit's question.
TEST(PlayPage, NotesAboutTheVisitsDartsInBothLanguages) {
  struct Case {
    const char* german;
    const char* english;
  };
  const Case cases[] = {
      {"Im Board stecken noch Pfeile der laufenden Aufnahme. Bitte ziehen und erneut versuchen.",
       "Darts of the current visit are still in the board. Please pull them and try again."},
      {"Ob noch Pfeile der laufenden Aufnahme im Board stecken, ist auf den Kamerabildern nicht zu erkennen. Bitte alle "
       "Pfeile ziehen und erneut versuchen: Dann wird das Board als leer übernommen.",
       "The camera pictures do not show whether darts of the current visit are still in the board. Please pull all "
       "darts and try again: the board is then taken as empty."},
      {"Keine neue Referenz: Vor dem Board bewegt sich etwas. Bitte warten, bis das Board still ist, und erneut "
       "versuchen.",
       "No new reference: something is moving in front of the board. Please wait until the board is still and try "
       "again."},
      {"Das Spiel hat den Zug inzwischen beendet · der nächste Wurf beginnt einen neuen Zug",
       "The game ended the turn meanwhile · the next throw starts a new turn"},
      {"Antwort nicht übernommen: Die Station prüft das Board noch selbst.",
       "Answer not taken: the station is still checking the board itself."},
      {"Antwort nicht übernommen: Die Station hat bereits selbst entschieden.",
       "Answer not taken: the station has already decided by itself."},
  };
  auto window = play_at(1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.german);
    s.write_play_note_text(QString::fromUtf8(c.german));
    settle(20);
    EXPECT_EQ(text_of(*window, "play_page_note"), QString::fromUtf8(c.german));
    window->language().select_language("en");
    EXPECT_EQ(text_of(*window, "play_page_note"), QString::fromUtf8(c.english));
    window->language().select_language("de");
  }
  localization::set_ui_english(false);
}

// The start card's panel: the root's colour and status word, the cameras-and-confirmation line
// while the board runs (else the request to start it), the play status line below; the ring is
// the accent colour at alpha 46.
TEST(StartCard, PanelTexts) {
  struct Case {
    bool running;
    int live;
    int settle_ms;
    const char* line;
    const char* english;
  };
  const Case cases[] = {
      {false, 3, 200, "Starte das Board oben mit „Start“", "Start the board using Start at the top"},
      {true, 0, 200, "0 von 3 Kameras live · Wurfbestätigung sicher", "0 of 3 cameras live · throw confirmation reliable"},
      {true, 2, 100, "2 von 3 Kameras live · Wurfbestätigung schnell", "2 of 3 cameras live · throw confirmation fast"},
      {true, 3, 150, "3 von 3 Kameras live · Wurfbestätigung schnell", "3 of 3 cameras live · throw confirmation fast"},
  };
  for (const bool wide : {true, false}) {
    auto window = play_at(wide ? 1280 : 960, wide ? 800 : 1000);
    ASSERT_TRUE(window);
    RootState& s = window->state();
    s.write_play_status_text("Bereit für deinen nächsten Wurf");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      set_cameras(s, c.running, c.live);
      s.write_settle_ms(c.settle_ms);
      settle(20);
      EXPECT_EQ(text_of(*window, "board_status_line"), QString::fromUtf8(c.line));
      EXPECT_EQ(text_of(*window, "board_status_word"), s.board_status_text());
      EXPECT_EQ(text_of(*window, "board_status_detail"), "Bereit für deinen nächsten Wurf");
      EXPECT_EQ(colour_of(*window, "board_status_dot"), hex(s.board_status_color()));
      const QColor ring = item_named(*window, "board_status_ring")->property("color").value<QColor>();
      EXPECT_EQ(ring.rgb(), s.board_status_color().rgb());
      EXPECT_EQ(ring.alpha(), 46);
      window->language().select_language("en");
      EXPECT_EQ(text_of(*window, "board_status_line"), QString::fromUtf8(c.english));
      EXPECT_EQ(text_of(*window, "board_status_heading"), "BOARD STATUS");
      EXPECT_EQ(text_of(*window, "board_status_detail"), "Ready for your next throw");
      window->language().select_language("de");
    }
    // Rendered: the dot in the accent colour, the ring the accent blended at 46/255.
    const QImage shot = window->snapshot();
    const QRectF ring = scene_rect(item_named(*window, "board_status_ring"));
    const QPoint centre = ring.center().toPoint();
    EXPECT_TRUE(near(pixel(shot, centre.x(), centre.y()), "#f5c29a"));  // running, not ready
    // #f5c29a at 46/255 over the panel's #111723.
    EXPECT_TRUE(near(pixel(shot, centre.x() + 8, centre.y()), "#3a3639"));
  }
  localization::set_ui_english(false);
}

// Regression: while the interrupted visit's question stood, the board line said "Frage oben
// beantworten · neue Würfe warten" and the start card under it "Bereit für deinen nächsten Wurf"
// (the recognition's own line). Both now say what the user must do; after the answer the card's
// line is the recognition's again. Both layouts, both languages.
TEST(StartCard, WhileTheInterruptedVisitsQuestionStandsTheCardSaysWhatToDo) {
  for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "wide" : "narrow");
    auto window = play_at(wide ? 1280 : 960, wide ? 800 : 1000);
    ASSERT_TRUE(window);
    RootState& s = window->state();
    set_ready_board(s);
    s.write_interrupted_visit_text("Vor der Unterbrechung: 2 Pfeil(e) im Zug (T20, S5). Das Board kann nicht selbst "
                                   "erkennen, ob sie noch stecken. Neue Würfe warten auf die Antwort.");
    settle(20);
    EXPECT_EQ(text_of(*window, "round_status_line"), "Frage oben beantworten · neue Würfe warten");
    EXPECT_EQ(text_of(*window, "board_status_word"), "Frage oben beantworten · neue Würfe warten");
    EXPECT_EQ(text_of(*window, "board_status_detail"), "Oben »Pfeile stecken noch« oder »Board ist leer« wählen");
    window->language().select_language("en");
    EXPECT_EQ(text_of(*window, "round_status_line"), "Answer the question above · new throws wait");
    EXPECT_EQ(text_of(*window, "board_status_detail"), "Choose “Darts still in” or “Board is empty” above");
    // The answers it names are the banner's buttons.
    EXPECT_EQ(named(*window, "interrupted_visit_in_board")->property("shown").toString(), "Darts still in");
    EXPECT_EQ(named(*window, "interrupted_visit_empty")->property("shown").toString(), "Board is empty");
    window->language().select_language("de");
    s.write_interrupted_visit_text("");
    settle(20);
    EXPECT_EQ(text_of(*window, "board_status_detail"), "Bereit für deinen nächsten Wurf");
    EXPECT_EQ(text_of(*window, "round_status_line"), "Bereit · wirf!");
  }
  localization::set_ui_english(false);
}

// Regression: after a start the station reads the board for the darts of a visit the stop
// interrupted, and the board line said "Board wird geprüft …" while the card under it said
// "Bereit für deinen nächsten Wurf" (the recognition's own line). The card now says what the
// board is checked for; once the station decided, it is the recognition's line again. Both
// layouts, both languages.
TEST(StartCard, WhileTheStationReadsTheBoardForAnInterruptedVisitTheCardDoesNotSayReady) {
  for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "wide" : "narrow");
    auto window = play_at(wide ? 1280 : 960, wide ? 800 : 1000);
    ASSERT_TRUE(window);
    RootState& s = window->state();
    set_ready_board(s);
    s.write_visit_decision_pending(true);
    settle(20);
    EXPECT_EQ(text_of(*window, "round_status_line"), "Board wird geprüft …");
    EXPECT_EQ(text_of(*window, "board_status_word"), "Board wird geprüft …");
    EXPECT_EQ(text_of(*window, "board_status_detail"),
              "Board wird auf die Pfeile der unterbrochenen Aufnahme geprüft · neue Würfe warten");
    window->language().select_language("en");
    EXPECT_EQ(text_of(*window, "board_status_word"), "Checking board …");
    EXPECT_EQ(text_of(*window, "board_status_detail"),
              "Looking for the interrupted visit's darts in the board · new throws wait");
    window->language().select_language("de");
    s.write_visit_decision_pending(false);
    settle(20);
    EXPECT_EQ(text_of(*window, "board_status_detail"), "Bereit für deinen nächsten Wurf");
    EXPECT_EQ(text_of(*window, "round_status_line"), "Bereit · wirf!");
  }
  localization::set_ui_english(false);
}

// Wide: panel and web game card side by side, both the card's full height; the room beyond their
// preferred widths goes 16 : 10. Narrow: stacked, each full width.
TEST(StartCard, Arrangement) {
  auto window = demo_at(1280, 800);
  ASSERT_TRUE(window);
  QQuickItem* panel = item_named(*window, "board_status_panel");
  QQuickItem* card = item_named(*window, "play_online_card");
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(card, nullptr);
  const QRectF p = scene_rect(panel), c = scene_rect(card);
  EXPECT_EQ(p.left(), 238);
  EXPECT_NEAR(c.left(), p.right() + 14, 1e-9);
  EXPECT_NEAR(c.right(), 238 + 1004, 1e-9);
  EXPECT_EQ(p.height(), 200);
  EXPECT_EQ(c.height(), 200);
  const double panel_gain = p.width() - panel->property("preferred_width").toDouble();
  const double card_gain = c.width() - card->property("preferred_width").toDouble();
  ASSERT_GT(card_gain, 0);
  EXPECT_NEAR(panel_gain / card_gain, 1.6, 1e-6);
  // Picture over the card's right 55 %.
  EXPECT_EQ(scene_rect(item_named(*window, "play_online_picture")),
            QRectF(c.left() + 0.45 * c.width(), c.top(), 0.55 * c.width(), c.height()));
  // A status line wider than the room: the panel gives up width and its lines wrap; the card keeps
  // what its rows ask for. Both gave up width 16 : 10, which squeezed the card.
  window->state().write_board_running(true);
  window->state().write_recognition_ready(false);  // "Board wird geprüft …"
  window->state().write_play_status_text(QString("Sehr lange Statuszeile ").repeated(12));
  settle(20);
  EXPECT_LT(panel->width(), panel->property("preferred_width").toDouble());
  EXPECT_NEAR(scene_rect(card).right(), 238 + 1004, 1e-9);
  EXPECT_GE(card->width(), card->property("minimum_width").toDouble());
  EXPECT_NEAR(card->width(), card->property("preferred_width").toDouble(), 1e-6);

  window->window().resize(960, 1000);
  settle(50);
  panel = item_named(*window, "board_status_panel");
  card = item_named(*window, "play_online_card");
  EXPECT_EQ(scene_rect(panel).width(), 684);
  EXPECT_EQ(scene_rect(card).width(), 684);
  EXPECT_EQ(scene_rect(card).top(), scene_rect(panel).bottom() + 12);
  EXPECT_GE(card->height(), 200);
}

// The board's longest status texts in a 1000 px window, in both languages: a full round whose darts
// are being pulled. The web game card keeps its title whole and its description on one line; the
// panel's lines wrap inside it. The card was squeezed to its minimum and its texts cut or broken.
TEST(StartCard, ALongBoardStatusLeavesTheWebGameCardWhole) {
  auto window = play_at(1000, 700);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  set_cameras(s, true, 3);
  s.write_round_dart_count(3);  // "Runde voll · Pfeile ziehen"
  s.write_play_status_text(QString::fromUtf8(
      "Pfeile werden gezogen · warte auf leeres Board (hängt es: oben »Reset« oder im Spiel »Nächster«)"));
  for (const char* language : {"de", "en"}) {
    SCOPED_TRACE(language);
    window->language().select_language(language);
    settle(50);
    QQuickItem* card = item_named(*window, "play_online_card");
    QQuickItem* panel = item_named(*window, "board_status_panel");
    ASSERT_TRUE(card && panel);
    EXPECT_NEAR(card->width(), card->property("preferred_width").toDouble(), 1e-6);
    for (const char* name : {"play_online_title", "play_online_description", "play_online_kicker"}) {
      QQuickItem* text = item_named(*window, name);
      EXPECT_LE(text->property("implicitWidth").toDouble(), text->width() + 1e-6) << name;
      EXPECT_EQ(text->property("lineCount").toInt(), 1) << name;
    }
    // The panel's texts wrap within it: nothing is cut at its edge.
    for (const char* name : {"board_status_word", "board_status_line", "board_status_detail"}) {
      QQuickItem* text = item_named(*window, name);
      EXPECT_FALSE(text->property("truncated").toBool()) << name;
      EXPECT_LE(scene_rect(text).right(), scene_rect(panel).right() - 22 + 1e-6) << name;
      EXPECT_GE(text->height(), text->property("contentHeight").toDouble() - 1e-6) << name;
    }
    EXPECT_NEAR(scene_rect(card).left(), scene_rect(panel).right() + 14, 1e-6);
  }
  window->language().select_language("de");
  localization::set_ui_english(false);
}

// A click anywhere on the web game card raises open_web_game once, in both layouts and whatever
// the board does; the pointer over it brightens its border.
TEST(StartCard, WebGameCardOpensTheGame) {
  for (const bool wide : {true, false}) {
    auto window = demo_at(wide ? 1280 : 960, wide ? 800 : 1000);
    ASSERT_TRUE(window);
    QSignalSpy opened(&window->state(), &RootState::open_web_game);
    QQuickItem* card = item_named(*window, "play_online_card");
    ASSERT_NE(card, nullptr);
    const QRectF r = scene_rect(card);
    if (r.bottom() > 1000 - 30) {
      window->state().write_scroll_to_bottom(true);
      settle(50);
    }
    const QRectF shown = scene_rect(card);
    const QPoint top_middle(static_cast<int>(shown.left() + shown.width() * 0.3), static_cast<int>(shown.top()));
    EXPECT_EQ(card->property("play_online_label").toString(), "Play Online öffnen");
    QImage shot = window->snapshot();
    EXPECT_TRUE(near(pixel(shot, top_middle.x(), top_middle.y()), "#4a1f25"));
    // The gradient darkest towards the top left, redder towards the bottom right.
    const QColor upper = pixel(shot, static_cast<int>(shown.left() + 24), static_cast<int>(shown.top() + 10));
    const QColor lower = pixel(shot, static_cast<int>(shown.left() + shown.width() * 0.4), static_cast<int>(shown.bottom() - 4));
    EXPECT_LT(upper.red(), lower.red());
    QTest::mouseMove(&window->window(), shown.center().toPoint());
    settle(300);
    shot = window->snapshot();
    EXPECT_TRUE(near(pixel(shot, top_middle.x(), top_middle.y()), "#e5484d"));
    EXPECT_DOUBLE_EQ(item_named(*window, "play_online_picture")->opacity(), 0.35);
    click(*window, shown.center().toPoint());
    click(*window, QPoint(static_cast<int>(shown.right() - 10), static_cast<int>(shown.top() + 30)));  // over the picture
    EXPECT_EQ(opened.count(), 2);
  }
}

// The strip's values and dots follow the board, the cameras, the web game and the last detection;
// the camera card opens the set-up page and loads the saved calibrations, the connection card
// opens the settings, the last-throw card does nothing.
TEST(LiveStatusStrip, ValuesDotsAndClicks) {
  struct Case {
    bool running;
    int live;
    bool synced;
    const char* cameras;
    const char* cameras_dot;
  };
  const Case cases[] = {
      {false, 3, false, "angehalten", "#8a96a8"},
      {true, 3, true, "3 / 3 live", "#3ddc97"},
      {true, 2, false, "2 / 3 live", "#f5b54a"},
      {true, 0, true, "0 / 3 live", "#f5b54a"},
  };
  for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "wide" : "stacked");
    auto window = play_at(wide ? 1280 : 960, wide ? 800 : 1000);
    ASSERT_TRUE(window);
    RootState& s = window->state();
    EXPECT_EQ(item_named(*window, "live_cell_last_throw")->property("value").toString(), "—");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.cameras);
      set_cameras(s, c.running, c.live);
      s.write_web_game_synced(c.synced);
      EXPECT_EQ(item_named(*window, "live_cell_cameras")->property("value").toString(), c.cameras);
      EXPECT_EQ(colour_of(*window, "live_cell_cameras", "dot_color"), c.cameras_dot);
      EXPECT_EQ(item_named(*window, "live_cell_connection")->property("value").toString(),
                c.synced ? "Web-Spiel verbunden" : "Web-Spiel · warte");
      EXPECT_EQ(colour_of(*window, "live_cell_connection", "dot_color"), c.synced ? "#3ddc97" : "#f5b54a");
    }
    // Throws held back from the game are said so, whatever else the connection shows.
    for (const bool synced : {true, false}) {
      s.write_web_game_synced(synced);
      s.write_throws_held(true);
      EXPECT_EQ(item_named(*window, "live_cell_connection")->property("value").toString(), "Würfe zurückgehalten");
      EXPECT_EQ(colour_of(*window, "live_cell_connection", "dot_color"), "#f5b54a");
      s.write_throws_held(false);
    }
    s.write_web_game_synced(true);
    s.write_throw_latency_text("0,34 s");
    EXPECT_EQ(item_named(*window, "live_cell_last_throw")->property("value").toString(), "0,34 s");
    // Geometry: side by side 14 px apart at 92 px, or stacked 10 px apart.
    QQuickItem* cells[] = {item_named(*window, "live_cell_cameras"), item_named(*window, "live_cell_connection"),
                           item_named(*window, "live_cell_last_throw")};
    for (QQuickItem* cell : cells) ASSERT_NE(cell, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cells[i]->height(), 92) << i;
    if (wide) {
      EXPECT_NEAR(scene_rect(cells[1]).left(), scene_rect(cells[0]).right() + 14, 1e-9);
      EXPECT_NEAR(scene_rect(cells[2]).right(), 238 + 1004, 1e-9);
    } else {
      EXPECT_EQ(scene_rect(cells[1]).top(), scene_rect(cells[0]).bottom() + 10);
      EXPECT_EQ(cells[2]->width(), 684);
    }
    // The English values where the catalogue has them; composed ones pass unchanged.
    window->language().select_language("en");
    QQuickItem* value = nullptr;
    for (QQuickItem* item : all_items(cells[1])) {
      if (item->objectName() == "value") value = item;
    }
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->property("text").toString(), "Web game connected");
    s.write_throws_held(true);
    EXPECT_EQ(value->property("text").toString(), "Throws held back");
    // The darts held back counted, where the count is known.
    for (const auto& [count, german, english] :
         {std::tuple{1, "1 Wurf zurückgehalten", "1 throw held back"},
          std::tuple{24, "24 Würfe zurückgehalten", "24 throws held back"}}) {
      s.write_held_throw_count(count);
      EXPECT_EQ(value->property("text").toString(), english);
      window->language().select_language("de");
      EXPECT_EQ(value->property("text").toString(), german);
      EXPECT_LE(value->property("implicitWidth").toDouble(), value->property("width").toDouble()) << "whole";
      window->language().select_language("en");
    }
    s.write_held_throw_count(0);
    s.write_throws_held(false);
    // The last throw's time with the English decimal point; regression: it kept the comma.
    EXPECT_EQ(item_named(*window, "live_cell_last_throw")->property("value").toString(), "0.34 s");
    window->language().select_language("de");
    EXPECT_EQ(item_named(*window, "live_cell_last_throw")->property("value").toString(), "0,34 s");
    localization::set_ui_english(false);

    QSignalSpy load(&s, &RootState::load_saved_calibrations);
    s.write_setup_wizard_active(true);
    if (!wide) {  // the stacked strip is below the fold
      s.write_scroll_to_bottom(true);
      settle(50);
    }
    QTest::mouseMove(&window->window(), centre_of(cells[2]));
    settle(200);
    QImage shot = window->snapshot();
    const QPoint last = scene_rect(cells[2]).topLeft().toPoint() + QPoint(4, 4);
    EXPECT_EQ(hex(pixel(shot, last.x() + 4, last.y() + 4)), "#111723");
    click(*window, centre_of(cells[2]));
    EXPECT_EQ(s.page(), 0);
    EXPECT_TRUE(s.setup_wizard_active());
    QTest::mouseMove(&window->window(), centre_of(cells[1]));
    settle(200);
    shot = window->snapshot();
    const QPoint inside = scene_rect(cells[1]).topLeft().toPoint() + QPoint(8, 8);
    EXPECT_EQ(hex(pixel(shot, inside.x(), inside.y())), "#172033");
    click(*window, centre_of(cells[1]));
    EXPECT_EQ(s.page(), 4);
    EXPECT_FALSE(s.setup_wizard_active());
    EXPECT_EQ(load.count(), 0);
    s.write_page(0);
    s.write_setup_wizard_active(true);
    settle(50);
    click(*window, centre_of(item_named(*window, "live_cell_cameras")));
    EXPECT_EQ(s.page(), 1);
    EXPECT_FALSE(s.setup_wizard_active());
    EXPECT_EQ(load.count(), 1);
    settle(20);
    EXPECT_EQ(item_named(*window, "play_page"), nullptr);
  }
}

// The banner of the transport fixture: above the page, at least 142 px, the review line as the
// controller wrote it; the buttons raise review_capture with the key, each only while it may.
TEST(CaptureReviewBanner, ButtonsRaiseReviewCapture) {
  auto window = demo_at(1280, 840, true);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QQuickItem* banner = item_named(*window, "capture_review_banner");
  ASSERT_NE(banner, nullptr);
  const QRectF r = scene_rect(banner);
  EXPECT_EQ(r.topLeft(), QPointF(238, 76));
  EXPECT_EQ(r.width(), 1004);
  EXPECT_GE(r.height(), 142);
  // The fixture's dart held twice: its notice 14 px below the banner, the notice of the discarded
  // dart the game counts 14 px below that, and the round 14 px below that.
  QQuickItem* doubled = item_named(*window, "doubled_dart_notice");
  QQuickItem* discarded = item_named(*window, "discarded_dart_notice");
  ASSERT_NE(doubled, nullptr);
  ASSERT_NE(discarded, nullptr);
  EXPECT_EQ(scene_rect(doubled).top(), r.bottom() + 14);
  EXPECT_EQ(scene_rect(discarded).top(), scene_rect(doubled).bottom() + 14);
  EXPECT_EQ(scene_rect(item_named(*window, "round_panel")).top(), scene_rect(discarded).bottom() + 14);
  EXPECT_EQ(text_of(*window, "capture_review_title"), "Aufnahme nicht zugeordnet – bitte prüfen");
  EXPECT_EQ(text_of(*window, "capture_review_detail"), s.review_summary_text());
  QQuickItem* send = item_named(*window, "capture_review_send");
  QQuickItem* discard = item_named(*window, "capture_review_discard");
  ASSERT_NE(send, nullptr);
  ASSERT_NE(discard, nullptr);
  // Buttons 40 px high, 14 px above the bottom, sharing the row 10 px apart.
  EXPECT_EQ(scene_rect(send), QRectF(252, r.bottom() - 14 - 40, send->width(), 40));
  EXPECT_NEAR(scene_rect(discard).left(), scene_rect(send).right() + 10, 1e-9);
  EXPECT_NEAR(scene_rect(discard).right(), r.right() - 14, 1e-9);
  const QImage shot = window->snapshot();
  EXPECT_EQ(hex(pixel(shot, 242, static_cast<int>(r.center().y()))), "#33212b");
  EXPECT_EQ(hex(pixel(shot, 238, static_cast<int>(r.center().y()))), "#d38b67");

  QSignalSpy review(&s, &RootState::review_capture);
  // The fixture may not send: only "Verwerfen" reacts.
  EXPECT_FALSE(usable(send));
  EXPECT_TRUE(usable(discard));
  click(*window, centre_of(send));
  EXPECT_EQ(review.count(), 0);
  s.write_review_can_send(true);
  click(*window, centre_of(send));
  ASSERT_EQ(review.count(), 1);
  EXPECT_EQ(review.at(0).at(0).toString(), "fixture:199");
  EXPECT_EQ(review.at(0).at(1).toString(), "send");
  // While a command runs neither button reacts, to clicks or keys.
  s.write_busy(true);
  click(*window, centre_of(send));
  click(*window, centre_of(discard));
  EXPECT_FALSE(key_accepted(*window, Qt::Key_Return, "\r"));
  EXPECT_EQ(review.count(), 1);
  EXPECT_DOUBLE_EQ(discard->opacity(), 0.45);
  s.write_busy(false);
  // Keys on the focused discard button: Return and Space raise it, Escape passes on.
  click(*window, centre_of(discard));
  EXPECT_EQ(review.count(), 2);
  EXPECT_EQ(review.at(1).at(1).toString(), "discard");
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Space, " "));
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Return, "\r"));
  EXPECT_FALSE(key_accepted(*window, Qt::Key_Escape, ""));
  EXPECT_EQ(review.count(), 4);
  // Without a key both are disabled, so the banner never raises an empty key.
  s.write_review_key("");
  EXPECT_FALSE(usable(send));
  EXPECT_FALSE(usable(discard));
  click(*window, centre_of(send));
  click(*window, centre_of(discard));
  EXPECT_EQ(review.count(), 4);
  // A long review line wraps and the banner grows; an empty one removes the banner.
  const double before = banner->height();
  s.write_review_summary_text(s.review_summary_text().repeated(4));
  settle(20);
  EXPECT_GT(banner->height(), before);
  EXPECT_EQ(scene_rect(item_named(*window, "capture_review_send")).bottom(), scene_rect(banner).bottom() - 14);
  s.write_review_summary_text("");
  settle(20);
  EXPECT_EQ(item_named(*window, "capture_review_banner"), nullptr);
  EXPECT_EQ(scene_rect(item_named(*window, "doubled_dart_notice")).top(), 76);
  s.write_doubled_dart_text("");
  settle(20);
  EXPECT_EQ(item_named(*window, "doubled_dart_notice"), nullptr);
  EXPECT_EQ(scene_rect(item_named(*window, "discarded_dart_notice")).top(), 76);
  s.write_discarded_dart_text("");
  settle(20);
  EXPECT_EQ(item_named(*window, "discarded_dart_notice"), nullptr);
  EXPECT_EQ(scene_rect(item_named(*window, "round_panel")).top(), 76);
}

// The transport fixture's banner at 901 × 651, in German and English: the review line says in
// which round the visit was thrown and that the game has moved on (no turn arrays), which dart is
// not in the game yet and which the game refused, why and what to do; while "Trotzdem senden" is
// off the line right above it says why, also while its own send runs.
TEST(CaptureReviewBanner, SaysWhereTheVisitWasThrownAndWhySendingIsOff) {
  struct Case {
    bool english;
    const char* title;
    const char* detail;
    const char* not_on_turn;
    const char* waiting;
    const char* sending;
  };
  const Case cases[] = {
      {false, "Aufnahme nicht zugeordnet – bitte prüfen",
       "1 Aufnahme(n). Geworfen in Runde 4957; das Spiel ist inzwischen weiter. Noch nicht im Spiel: S20. Das Spiel "
       "hat D5 abgelehnt (Zug schon vorbei). Zwei Wege zum selben Ziel, nur einen wählen: D5 im Spiel von Hand "
       "nachtragen oder »Trotzdem senden«, das D5 in einem eigenen Zug wertet. Der aktuelle Cloud-Spielstand wird "
       "geprüft. Die erkannten Würfe bleiben gespeichert.",
       "Erst wenn die Cloud bestätigt, dass dieses Board am Zug ist",
       "Schon gesendet · wartet auf das Ende des laufenden Zugs", "Wird gesendet …"},
      {true, "Capture not assigned – please check",
       "1 recording(s). Thrown in round 4957; the game has moved on since. Not in the game yet: S20. The game refused "
       "D5 (turn already over). Two ways to the same end, choose only one: enter D5 in the game by hand, or »Send "
       "anyway«, which scores D5 in a turn of its own. Checking the current cloud game state. The detected throws "
       "stay saved.",
       "Only once the cloud confirms that this board is on turn", "Already sent · waits for the current turn to end",
       "Sending …"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.english);
    localization::set_ui_english(c.english);
    auto window = demo_at(901, 651, true);
    ASSERT_TRUE(window);
    window->language().select_language(c.english ? "en" : "de");
    settle(50);
    RootState& s = window->state();
    EXPECT_EQ(text_of(*window, "capture_review_title"), c.title);
    EXPECT_EQ(text_of(*window, "capture_review_detail"), c.detail);
    QQuickItem* send = item_named(*window, "capture_review_send");
    QQuickItem* reason = item_named(*window, "capture_review_send_reason");
    QQuickItem* detail = item_named(*window, "capture_review_detail");
    QQuickItem* banner = item_named(*window, "capture_review_banner");
    ASSERT_NE(send, nullptr);
    ASSERT_NE(reason, nullptr);
    EXPECT_FALSE(usable(send));
    EXPECT_TRUE(reason->isVisible());
    EXPECT_EQ(text_of(*window, "capture_review_send_reason"), c.not_on_turn);
    // Right above the button, below the review line; the buttons stay at the banner's bottom.
    const QRectF line = scene_rect(reason), button = scene_rect(send);
    EXPECT_DOUBLE_EQ(line.left(), button.left());
    EXPECT_DOUBLE_EQ(line.bottom(), button.top() - 6);
    EXPECT_GE(line.top(), scene_rect(detail).bottom() + 8 - 1e-9);
    EXPECT_DOUBLE_EQ(button.bottom(), scene_rect(banner).bottom() - 14);

    s.write_review_send_reason("Schon gesendet · wartet auf das Ende des laufenden Zugs");
    settle(20);
    EXPECT_EQ(text_of(*window, "capture_review_send_reason"), c.waiting);

    // Sendable: no line. A click sends; while that command runs the line says so.
    s.write_review_can_send(true);
    s.write_review_send_reason("");
    settle(20);
    EXPECT_FALSE(reason->isVisible());
    QObject::connect(&s, &RootState::review_capture, &s, [&s] { s.write_busy(true); });
    click(*window, centre_of(send));
    settle(20);
    EXPECT_TRUE(reason->isVisible());
    EXPECT_EQ(text_of(*window, "capture_review_send_reason"), c.sending);
    s.write_busy(false);
    settle(20);
    EXPECT_FALSE(reason->isVisible());
    // Another command's busy says nothing about sending.
    s.write_busy(true);
    settle(20);
    EXPECT_FALSE(reason->isVisible());
    localization::set_ui_english(false);
  }
}

// A held dart the game received without answering: its warning stands above the button's reason,
// under the review line, and the banner grows by it. A dart the game holds twice gets a notice of
// its own above the pages with "Verstanden", which confirms it under its key; in both languages.
TEST(CaptureReviewBanner, WarnsOfASecondCopyAndNamesADartHeldTwiceUntilConfirmed) {
  for (bool english : {false, true}) {
    SCOPED_TRACE(english);
    localization::set_ui_english(english);
    auto window = play_at(901, 651);
    ASSERT_TRUE(window);
    window->language().select_language(english ? "en" : "de");
    RootState& s = window->state();
    s.write_review_key("k");
    s.write_review_summary_text("1 Aufnahme(n).");
    settle(20);
    QQuickItem* banner = item_named(*window, "capture_review_banner");
    ASSERT_NE(banner, nullptr);
    const double without = banner->implicitHeight();
    s.write_review_send_warning("Das Spiel hat S2 erhalten, aber nicht beantwortet.");
    settle(20);
    QQuickItem* warning = item_named(*window, "capture_review_send_warning");
    ASSERT_NE(warning, nullptr);
    EXPECT_TRUE(warning->isVisible());
    EXPECT_GT(banner->implicitHeight(), without);
    EXPECT_LE(scene_rect(warning).bottom(), scene_rect(item_named(*window, "capture_review_send")).top() - 6 + 1e-9);
    EXPECT_GE(scene_rect(warning).top(), scene_rect(item_named(*window, "capture_review_detail")).bottom());

    EXPECT_EQ(item_named(*window, "doubled_dart_notice"), nullptr);
    s.write_doubled_dart_key("run-1:[2]:[1,2]");
    s.write_doubled_dart_text("S2 zählt im Spiel doppelt.");
    settle(20);
    QQuickItem* confirm = item_named(*window, "doubled_dart_confirm");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(text_of(*window, "doubled_dart_title"), english ? "A dart counts twice" : "Ein Wurf zählt doppelt");
    EXPECT_EQ(text_of(*window, "doubled_dart_detail"), "S2 zählt im Spiel doppelt.");
    QString key, action;
    QObject::connect(&s, &RootState::review_capture, &s, [&](const QString& k, const QString& a) {
      key = k;
      action = a;
    });
    click(*window, centre_of(confirm));
    settle(20);
    EXPECT_EQ(key.toStdString(), "run-1:[2]:[1,2]");
    EXPECT_EQ(action.toStdString(), "confirm_double");
    s.write_doubled_dart_text("");
    settle(20);
    EXPECT_EQ(item_named(*window, "doubled_dart_notice"), nullptr);
    localization::set_ui_english(false);
  }
}

// A held dart the game refused late, in the real window at 1600 × 1000, 901 × 651 and 640 × 480
// and in both languages, as the controller words the service's row: the review line names the
// refusal, the two ways to bring the dart into the game as alternatives (by hand, or "Trotzdem
// senden" in a turn of its own) and what the game confirmed of the visit; beside the button the
// same choice, so that a user who reads both does not send the dart twice. A visit of which the
// game took only the takeout says that. Every line stands whole inside the banner, above the
// buttons.
TEST(CaptureReviewBanner, NamesTheTwoWaysForARefusedDartAndWhatTheGameConfirmed) {
  const auto review = [](const Json& row) {
    return Json{{"requires_review", true}, {"can_send", true}, {"reviews", Json::array({row})}};
  };
  const Json refused = {{"key", "run-1:1"},
                        {"reason", "VISIT_PARTLY_CONFIRMED"},
                        {"bound_game", "g"},
                        {"bound_turn", {1, 1, 1, 0}},
                        {"current_game", "g"},
                        {"current_turn", {1, 1, 2, 0}},
                        {"not_in_game", {"S2"}},
                        {"received_unanswered", Json::array()},
                        {"refused", Json::parse(R"([{"field":"S2","reason":"turn_over"}])")},
                        {"confirmed", {"T20", "S11"}},
                        {"takeout_confirmed", true}};
  Json takeout_only = refused;
  takeout_only["not_in_game"] = {"T20", "S5", "D1"};
  takeout_only["refused"] = Json::array();
  takeout_only["confirmed"] = Json::array();
  struct Size {
    int width, height;
  };
  for (const Size size : {Size{1600, 1000}, Size{901, 651}, Size{640, 480}}) {
    for (bool english : {false, true}) {
      SCOPED_TRACE(std::to_string(size.width) + (english ? " English" : " German"));
      localization::set_ui_english(english);
      auto window = play_at(size.width, size.height);
      ASSERT_TRUE(window);
      window->language().select_language(english ? "en" : "de");
      RootState& s = window->state();
      RootStateView view(s, {});
      const auto show = [&](const Json& row) {
        ui_controller::ui_status::capture_review(view, ui_controller::capture_review(review(row), Json::array()));
        settle(50);
        return text_of(*window, "capture_review_detail");
      };
      EXPECT_EQ(show(refused),
                english ? "1 recording(s). Thrown in round 1; the game has moved on since. The game refused S2 (turn "
                          "already over). Two ways to the same end, choose only one: enter S2 in the game by hand, or "
                          "»Send anyway«, which scores S2 in a turn of its own. The game confirmed T20, S11 and the "
                          "takeout. The detected throws stay saved."
                        : "1 Aufnahme(n). Geworfen in Runde 1; das Spiel ist inzwischen weiter. Das Spiel hat S2 "
                          "abgelehnt (Zug schon vorbei). Zwei Wege zum selben Ziel, nur einen wählen: S2 im Spiel von "
                          "Hand nachtragen oder »Trotzdem senden«, das S2 in einem eigenen Zug wertet. Das Spiel hat "
                          "T20, S11 und die Entnahme bestätigt. Die erkannten Würfe bleiben gespeichert.");
      EXPECT_EQ(text_of(*window, "capture_review_send_warning"),
                english ? "Send anyway scores S2 in a turn of its own – instead of the entry by hand, not as well: "
                          "otherwise the game counts S2 twice."
                        : "Trotzdem senden wertet S2 in einem eigenen Zug – statt des Nachtragens von Hand, nicht "
                          "zusätzlich: sonst zählt das Spiel S2 doppelt.");
      QQuickItem* banner = item_named(*window, "capture_review_banner");
      QQuickItem* detail = item_named(*window, "capture_review_detail");
      QQuickItem* warning = item_named(*window, "capture_review_send_warning");
      QQuickItem* send = item_named(*window, "capture_review_send");
      ASSERT_NE(banner, nullptr);
      ASSERT_NE(detail, nullptr);
      ASSERT_NE(warning, nullptr);
      ASSERT_NE(send, nullptr);
      EXPECT_TRUE(usable(send));
      EXPECT_TRUE(warning->isVisible());
      // The lines follow one another inside the banner, and no line is cut at its right edge.
      EXPECT_GE(scene_rect(warning).top(), scene_rect(detail).bottom());
      EXPECT_LE(scene_rect(warning).bottom(), scene_rect(send).top() - 6 + 1e-9);
      EXPECT_LE(scene_rect(detail).right(), scene_rect(banner).right() - 14 + 1e-9);
      EXPECT_LE(scene_rect(warning).right(), scene_rect(banner).right() - 14 + 1e-9);
      EXPECT_GE(banner->height(), banner->implicitHeight() - 1e-9);

      EXPECT_EQ(show(takeout_only),
                english ? "1 recording(s). Thrown in round 1; the game has moved on since. Not in the game yet: T20, "
                          "S5, D1. The game confirmed only the takeout, no dart of this visit. The detected throws "
                          "stay saved."
                        : "1 Aufnahme(n). Geworfen in Runde 1; das Spiel ist inzwischen weiter. Noch nicht im Spiel: "
                          "T20, S5, D1. Das Spiel hat nur die Entnahme bestätigt, keinen Wurf dieser Aufnahme. Die "
                          "erkannten Würfe bleiben gespeichert.");
      EXPECT_FALSE(warning->isVisible());
      localization::set_ui_english(false);
    }
  }
}

// A dart the user discarded that the game counts after all: its notice stands above the pages,
// below the notice of a dart held twice, with its own heading and the controller's sentence, and
// "Verstanden" takes note of it under its copy's key ("confirm_discarded"); it goes when its text
// does, and the pages follow 14 px below what is left; in both languages.
TEST(CaptureReviewBanner, NamesADiscardedDartTheGameCountsUntilConfirmed) {
  for (bool english : {false, true}) {
    SCOPED_TRACE(english);
    localization::set_ui_english(english);
    auto window = play_at(901, 651);
    ASSERT_TRUE(window);
    window->language().select_language(english ? "en" : "de");
    RootState& s = window->state();
    EXPECT_EQ(item_named(*window, "discarded_dart_notice"), nullptr);
    s.write_doubled_dart_key("run-1:[2]:[1,2]");
    s.write_doubled_dart_text("S2 zählt im Spiel doppelt.");
    s.write_discarded_dart_key("tid-3");
    s.write_discarded_dart_text("T19 zählt im Spiel als Wurf 3 in Runde 3, obwohl du ihn verworfen hast.");
    settle(20);
    QQuickItem* doubled = item_named(*window, "doubled_dart_notice");
    QQuickItem* discarded = item_named(*window, "discarded_dart_notice");
    ASSERT_NE(doubled, nullptr);
    ASSERT_NE(discarded, nullptr);
    EXPECT_EQ(scene_rect(discarded).top(), scene_rect(doubled).bottom() + 14);
    EXPECT_EQ(scene_rect(discarded).width(), scene_rect(doubled).width());
    EXPECT_EQ(scene_rect(item_named(*window, "round_panel")).top(), scene_rect(discarded).bottom() + 14);
    EXPECT_EQ(text_of(*window, "discarded_dart_title"), english ? "A discarded dart counts" : "Ein verworfener Wurf zählt");
    EXPECT_EQ(text_of(*window, "discarded_dart_detail"),
              "T19 zählt im Spiel als Wurf 3 in Runde 3, obwohl du ihn verworfen hast.");
    QQuickItem* confirm = item_named(*window, "discarded_dart_confirm");
    ASSERT_NE(confirm, nullptr);
    EXPECT_GE(scene_rect(confirm).top(), scene_rect(item_named(*window, "discarded_dart_detail")).bottom());
    EXPECT_EQ(scene_rect(confirm).bottom(), scene_rect(discarded).bottom() - 14);
    QString key, action;
    QObject::connect(&s, &RootState::review_capture, &s, [&](const QString& k, const QString& a) {
      key = k;
      action = a;
    });
    click(*window, centre_of(confirm));
    settle(20);
    EXPECT_EQ(key.toStdString(), "tid-3");
    EXPECT_EQ(action.toStdString(), "confirm_discarded");
    // While a command runs the button does not react.
    key.clear();
    s.write_busy(true);
    settle(20);
    click(*window, centre_of(confirm));
    settle(20);
    EXPECT_TRUE(key.isEmpty());
    s.write_busy(false);
    s.write_doubled_dart_text("");
    s.write_discarded_dart_text("");
    settle(20);
    EXPECT_EQ(item_named(*window, "discarded_dart_notice"), nullptr);
    EXPECT_EQ(item_named(*window, "doubled_dart_notice"), nullptr);
    localization::set_ui_english(false);
  }
}

// With short texts the banner keeps 142 px, the extra split below heading and line; in a narrow
// page area the buttons keep at least 110 px.
TEST(CaptureReviewBanner, MinimumHeightAndNarrowButtons) {
  auto window = play_at(700, 700);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_review_key("k");
  s.write_review_summary_text("1 Aufnahme(n).");
  settle(20);
  QQuickItem* banner = item_named(*window, "capture_review_banner");
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(banner->height(), 142);
  QQuickItem* title = item_named(*window, "capture_review_title");
  QQuickItem* detail = item_named(*window, "capture_review_detail");
  const double spare = (142 - banner->implicitHeight()) / 2;
  EXPECT_GT(spare, 0);
  EXPECT_DOUBLE_EQ(title->height(), title->implicitHeight());
  EXPECT_DOUBLE_EQ(detail->y(), title->y() + title->height() + spare + 8);
  EXPECT_DOUBLE_EQ(item_named(*window, "capture_review_send")->y(), detail->y() + detail->height() + spare + 8);
  // 700 px: a 72 px rail, the banner 700 − 72 − 16 − 44 = 568 px wide.
  EXPECT_EQ(banner->width(), 568);
  EXPECT_GE(item_named(*window, "capture_review_send")->width(), 110);
  EXPECT_GE(item_named(*window, "capture_review_discard")->width(), 110);
}

// The dialog's panel: min(W − 64, 620) wide, 340 high, centred; heading at the top, button at
// the bottom, note above it; the row of hit_explanations, empty when there is none; the dimmed
// backdrop swallows clicks; Escape does nothing; Return on the focused button closes; signing
// out removes it.
TEST(HitExplanationDialog, PanelTextAndClosing) {
  struct Case {
    int width, height;
    QRectF panel;
  };
  for (const Case c : {Case{1280, 800, QRectF(330, 230, 620, 340)}, Case{660, 700, QRectF(32, 180, 596, 340)}}) {
    SCOPED_TRACE(c.width);
    auto window = play_at(c.width, c.height);
    ASSERT_TRUE(window);
    RootState& s = window->state();
    s.write_hit_explanations({"Erster Dart.", "Zweiter Dart: T20 aus drei Kameras, Abstand zum Draht 3 mm."});
    s.write_explained_dart(1);
    settle(50);
    QQuickItem* panel = item_named(*window, "hit_explanation_panel");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(scene_rect(panel), c.panel);
    const double inner = c.panel.width() - 52;
    EXPECT_EQ(scene_rect(item_named(*window, "hit_explanation_title")).topLeft(), c.panel.topLeft() + QPointF(26, 26));
    QQuickItem* close = item_named(*window, "hit_explanation_close");
    EXPECT_EQ(scene_rect(close), QRectF(c.panel.left() + 26, c.panel.top() + 274, inner, 40));
    const QRectF note = scene_rect(item_named(*window, "hit_explanation_note"));
    EXPECT_EQ(note.bottom(), c.panel.top() + 274 - 18);
    EXPECT_EQ(note.width(), inner);
    EXPECT_EQ(text_of(*window, "hit_explanation_title"), "Dein Treffer · nachvollziehbar");
    EXPECT_EQ(text_of(*window, "hit_explanation_text"), "Zweiter Dart: T20 aus drei Kameras, Abstand zum Draht 3 mm.");
    const QImage shot = window->snapshot();
    EXPECT_EQ(hex(pixel(shot, static_cast<int>(c.panel.left()) + 6, static_cast<int>(c.panel.center().y()))), "#151720");
    EXPECT_EQ(hex(pixel(shot, static_cast<int>(c.panel.left()), static_cast<int>(c.panel.center().y()))), "#454052");
    // The backdrop over the empty page background, and the title bar above it.
    EXPECT_TRUE(near(pixel(shot, c.width - 20, c.height / 2), "#05070d", 1));
    EXPECT_EQ(hex(pixel(shot, c.width - 238, 20)), "#0b0f17");
    // A row the model does not hold: empty text, the dialog stays.
    s.write_explained_dart(2);
    EXPECT_EQ(text_of(*window, "hit_explanation_text"), "");
    s.write_hit_explanations({});
    s.write_explained_dart(0);
    EXPECT_EQ(text_of(*window, "hit_explanation_text"), "");
    // Clicks beside the panel and Escape leave it open.
    click(*window, QPoint(10, c.height - 10));
    EXPECT_FALSE(key_accepted(*window, Qt::Key_Escape, ""));
    EXPECT_EQ(s.explained_dart(), 0);
    // Return before the button has the focus does nothing; on the focused button it closes.
    EXPECT_FALSE(key_accepted(*window, Qt::Key_Return, "\r"));
    EXPECT_EQ(s.explained_dart(), 0);
    item_named(*window, "hit_explanation_close")->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_TRUE(key_accepted(*window, Qt::Key_Return, "\r"));
    EXPECT_EQ(s.explained_dart(), -1);
    settle(20);
    EXPECT_EQ(item_named(*window, "hit_explanation_dialog"), nullptr);
    // Signing out removes an open dialog.
    s.write_explained_dart(0);
    EXPECT_NE(item_named(*window, "hit_explanation_dialog"), nullptr);
    s.write_signed_in(false);
    EXPECT_EQ(item_named(*window, "hit_explanation_dialog"), nullptr);
  }
}

// Regression: left open, the dialog emptied itself when the cards cleared after the takeout; only
// its title and "Schließen" stayed. It keeps the dart it was opened for until it is closed: it
// follows that dart's row while the row describes it, not the empty cards nor the next round's
// first dart on the same card.
TEST(HitExplanationDialog, KeepsTheDartItWasOpenedForUntilClosed) {
  const QString waiting = "Dart 1 · T20\nPosition: 0,0 / 103,0 mm vom Bull\nErkannter Treffer\nKein Versandzeitwert verfügbar";
  const QString confirmed = "Dart 1 · T20\nPosition: 0,0 / 103,0 mm vom Bull\nErkannter Treffer\nCloud-Antwort nach 80 ms ab lokaler Speicherung";
  const QString next_round = "Dart 1 · S5\nPosition: -20,0 / 150,0 mm vom Bull\nErkannter Treffer\nKein Versandzeitwert verfügbar";
  auto window = play_at(1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_hit_explanations({waiting, "Dart 2 · S19", ""});
  s.write_explained_dart(0);
  settle(20);
  ASSERT_NE(item_named(*window, "hit_explanation_dialog"), nullptr);
  EXPECT_EQ(text_of(*window, "hit_explanation_text"), waiting);
  // The game's verdict reaches the open dialog.
  s.write_hit_explanations({confirmed, "Dart 2 · S19", ""});
  EXPECT_EQ(text_of(*window, "hit_explanation_text"), confirmed);
  // The takeout clears the cards: the dialog keeps its dart, in both languages.
  s.write_hit_explanations({"", "", ""});
  settle(20);
  EXPECT_EQ(text_of(*window, "hit_explanation_text"), confirmed);
  window->language().select_language("en");
  const QString english = text_of(*window, "hit_explanation_text");
  EXPECT_TRUE(english.startsWith("Dart 1 · T20\n") && english.contains("Detected hit") &&
              english.contains("Cloud response after 80 ms from local storage"))
      << english.toStdString();
  window->language().select_language("de");
  // The next round's first dart on the same card is another dart.
  s.write_hit_explanations({next_round, "", ""});
  EXPECT_EQ(text_of(*window, "hit_explanation_text"), confirmed);
  s.write_hit_explanations({});
  EXPECT_EQ(text_of(*window, "hit_explanation_text"), confirmed);
  // Closed and opened again, it shows the card's dart as it is now.
  ASSERT_TRUE(click_item(*window, "hit_explanation_close"));
  settle(20);
  EXPECT_EQ(item_named(*window, "hit_explanation_dialog"), nullptr);
  s.write_hit_explanations({next_round, "", ""});
  s.write_explained_dart(0);
  settle(20);
  EXPECT_EQ(text_of(*window, "hit_explanation_text"), next_round);
  localization::set_ui_english(false);
}

}  // namespace
}  // namespace orv::main_window
