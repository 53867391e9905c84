// The quick calibration dialog over the window: the panel's geometry at the sizes where it
// changes, the progress fill growing from the middle a third per stage, the camera cards (badge,
// colours, live picture or result picture fitted at the aspect ratio, the click that marks the
// red 20 as fractions of the shown picture), the texts of the three phases with their optional
// rows, the action panel's buttons and the link to the manual adjustment.
#include "localization/localization.h"
#include "main_window/callback_wiring.h"
#include "page_test_support.h"
#include "screen_test_support.h"

#include <QSignalSpy>

#include <cmath>
#include <string>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;

QImage solid_picture(const char* colour, int width = 160, int height = 90) {
  QImage picture(width, height, QImage::Format_RGB32);
  picture.fill(QColor(colour));
  return picture;
}

// A signed-in window with the quick calibration open at W × H; `prepare` sets the state first.
std::unique_ptr<MainWindow> quick_window(int width, int height, const std::function<void(RootState&)>& prepare = {}) {
  return window_at(width, height, [&](RootState& s) {
    s.write_signed_in(true);
    s.write_user_name("demo");
    s.write_quick_calibration_open(true);
    if (prepare) prepare(s);
  });
}

// An item's rectangle relative to another item.
QRectF rect_in(QQuickItem* item, QQuickItem* parent) {
  if (item == nullptr || parent == nullptr) return {};
  return QRectF(item->mapToItem(parent, QPointF(0, 0)), QSizeF(item->width(), item->height()));
}

// The card of camera index k (0..2) and an item inside it.
QQuickItem* card(MainWindow& window, int k) {
  const std::string name = "quick_camera_card_" + std::to_string(k + 1);
  return named(window, name.c_str());
}

bool present(MainWindow& window, const char* name) {
  QQuickItem* item = item_named(window, name);
  return item != nullptr && item->isVisible() && item->height() > 0;
}

// The panel: 28 px from the sides, up to 640 high in the band from 64 below the top to 24 above
// the bottom; the content W − 72 wide and as high as the panel, the cards giving up height down
// to their least 114 px before it scrolls;
// the header row with the 52 px figure, the title block from x 70 and the 125 px close button.
TEST(QuickCalibration, PanelFollowsTheWindowSize) {
  struct Case {
    int width, height;
    double panel_y, panel_height, content_height;
    bool scrolls;
  };
  const Case cases[] = {
      {1280, 800, 100, 640, 640, false},  // 64 + (712 − 640) / 2
      {1280, 728, 64, 640, 640, false},   // the panel ends 24 above the bottom
      {1280, 1000, 200, 640, 640, false},
      {1280, 700, 64, 612, 612, false},  // the cards 8 px lower
      {1024, 650, 64, 562, 562, false},
      {901, 651, 64, 563, 563, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    auto window = quick_window(c.width, c.height);
    ASSERT_TRUE(window);
    const QRectF panel = scene_rect(named(*window, "quick_panel"));
    EXPECT_EQ(panel, QRectF(28, c.panel_y, c.width - 56, c.panel_height));
    QQuickItem* content = named(*window, "quick_content");
    ASSERT_NE(content, nullptr);
    EXPECT_DOUBLE_EQ(content->width(), c.width - 72);
    EXPECT_DOUBLE_EQ(content->height(), c.content_height);
    EXPECT_EQ(named(*window, "quick_scroll")->property("scrollable").toBool(), c.scrolls);

    const double row = c.width - 72 - 40;
    QQuickItem* header = named(*window, "quick_header");
    EXPECT_EQ(rect_in(header, content), QRectF(20, 20, row, 52));
    EXPECT_EQ(rect_in(named(*window, "quick_board_figure"), header), QRectF(0, 0, 52, 52));
    EXPECT_EQ(rect_in(named(*window, "quick_title_block"), header), QRectF(70, 0, row - 213, 52));
    EXPECT_EQ(rect_in(named(*window, "quick_close_button"), header), QRectF(row - 125, 0, 125, 40));

    // The column: instructions 14 below the header, cards, track, status line and the action
    // panel each 14 apart, 20 px left at the bottom of the content.
    const QRectF instructions = rect_in(named(*window, "quick_instructions"), content);
    const QRectF cards = rect_in(named(*window, "quick_camera_row"), content);
    const QRectF track = rect_in(named(*window, "quick_progress_track"), content);
    const QRectF status = rect_in(named(*window, "quick_status_line"), content);
    const QRectF actions = rect_in(named(*window, "quick_calibration_status"), content);
    EXPECT_DOUBLE_EQ(instructions.y(), 86);
    EXPECT_DOUBLE_EQ(cards.y(), instructions.bottom() + 14);
    EXPECT_EQ(track, QRectF(20, cards.bottom() + 14, row, 4));
    EXPECT_EQ(status, QRectF(20, track.bottom() + 14, row, 40));
    EXPECT_EQ(actions, QRectF(20, status.bottom() + 14, row, 44));
    EXPECT_DOUBLE_EQ(actions.bottom() + 20, c.content_height);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(rect_in(card(*window, k), named(*window, "quick_camera_row")),
                QRectF(k * ((row - 28) / 3 + 14), 0, (row - 28) / 3, cards.height()));
    }
  }
}

// Regression: at 901 × 651 the row with "Speichern & starten" stood below the fold, partly beside
// the bottom bar, until the dialog was scrolled; at 640 × 480 the headline read "Drei Kameras. Eine
// präzis…" and each badge "● PRÜFU…". The action row is in the panel without scrolling wherever
// the cards can give up the height, and at 640 the headline is whole in a smaller size and the
// badges show their sign alone; both languages.
TEST(QuickCalibration, TheActionsAndTextsFitSmallWindows) {
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english ? "English" : "German");
    auto window = quick_window(901, 651);
    ASSERT_TRUE(window);
    window->language().select_language(english ? "en" : "de");
    settle(50);
    const QRectF panel = scene_rect(named(*window, "quick_panel"));
    const QRectF save = scene_rect(named(*window, "quick_save_button"));
    EXPECT_FALSE(named(*window, "quick_scroll")->property("scrollable").toBool());
    EXPECT_LE(save.bottom(), panel.bottom() - 20) << save.bottom() << " / " << panel.bottom();
    EXPECT_LE(save.bottom(), 651 - 30) << "above the bottom bar";
    EXPECT_FALSE(named(*window, "quick_headline")->property("truncated").toBool());

    auto small = quick_window(640, 480);
    ASSERT_TRUE(small);
    small->language().select_language(english ? "en" : "de");
    settle(50);
    QQuickItem* headline = named(*small, "quick_headline");
    EXPECT_FALSE(headline->property("truncated").toBool()) << headline->property("text").toString().toStdString();
    EXPECT_LT(headline->property("fontInfo").value<QFont>().pixelSize(), 24);
    for (int k = 0; k < 3; ++k) {
      QQuickItem* badge = child_named(card(*small, k), "quick_card_badge");
      ASSERT_NE(badge, nullptr);
      EXPECT_FALSE(badge->property("truncated").toBool()) << badge->property("text").toString().toStdString();
      EXPECT_EQ(badge->property("text").toString(), "●");
    }
  }
  localization::set_ui_english(false);
  // A window too low for the cards' least height: they keep a picture to click the 20 in (60 %
  // of its height at the card's width, 60 px at least), and the content scrolls.
  for (const auto& [width, height] : {std::pair{1280, 400}, std::pair{640, 480}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    auto low = quick_window(width, height);
    ASSERT_TRUE(low);
    EXPECT_TRUE(named(*low, "quick_scroll")->property("scrollable").toBool());
    QQuickItem* frame = child_named(card(*low, 0), "quick_card_frame");
    ASSERT_NE(frame, nullptr);
    EXPECT_NEAR(frame->height(), std::max(60.0, 0.6 * frame->width() / 1.777778), 1e-6);
    QQuickItem* content = named(*low, "quick_content");
    EXPECT_DOUBLE_EQ(rect_in(named(*low, "quick_calibration_status"), content).bottom() + 20, content->height());
  }
}

// Panel fill and frame, the card's frame and picture frame as drawn; a click on the backdrop
// beside the panel neither closes the dialog nor reaches the window below.
TEST(QuickCalibration, DrawsThePanelAndIgnoresClicksBesideIt) {
  auto window = quick_window(1280, 800);
  ASSERT_TRUE(window);
  const QImage shot = window->snapshot();
  EXPECT_TRUE(near(pixel(shot, 28, 400), "#3b526e", 12));  // the left border line
  EXPECT_TRUE(near(pixel(shot, 36, 400), "#12141d"));       // the fill beside the first card
  const QRectF frame = scene_rect(child_named(card(*window, 0), "quick_card_frame"));
  EXPECT_TRUE(near(pixel(shot, int(frame.center().x()), int(frame.top()) + 3), "#080f19"));
  EXPECT_EQ(border_of(card(*window, 0)), "#30445b");

  QSignalSpy closed(&window->state(), &RootState::close_quick_calibration);
  QSignalSpy page(&window->state(), &RootState::pageChanged);
  click(*window, QPoint(10, 400));   // beside the panel, over the navigation
  click(*window, QPoint(640, 780));  // below it
  settle(50);
  EXPECT_EQ(closed.count(), 0);
  EXPECT_EQ(page.count(), 0);
  EXPECT_NE(item_named(*window, "quick_calibration_dialog"), nullptr);
}

// The fill is the track's width × stage / 3, centred, so it grows from the middle; drawn in
// #69daff over the #263b51 track.
TEST(QuickCalibration, ProgressFillGrowsFromTheMiddle) {
  auto window = quick_window(1280, 800);
  ASSERT_TRUE(window);
  QQuickItem* track = named(*window, "quick_progress_track");
  QQuickItem* fill = named(*window, "quick_progress_fill");
  ASSERT_NE(track, nullptr);
  ASSERT_NE(fill, nullptr);
  const double row = 1280 - 72 - 40;
  for (int stage : {0, 1, 2, 3, 1, 0}) {
    SCOPED_TRACE("stage " + std::to_string(stage));
    window->state().write_calibration_stage(stage);
    settle(400);  // the 220 ms animation
    const double width = row * stage / 3;
    EXPECT_NEAR(fill->width(), width, 0.01);
    EXPECT_NEAR(fill->x(), (row - width) / 2, 0.01);
    const QRectF t = scene_rect(track);
    const int y = int(t.top()) + 2;
    const QImage shot = window->snapshot();
    const double start = t.left() + (row - width) / 2;
    EXPECT_TRUE(near(pixel(shot, int(t.center().x()), y), stage > 0 ? "#69daff" : "#263b51"));
    if (stage > 0 && stage < 3) {
      EXPECT_TRUE(near(pixel(shot, int(start) + 4, y), "#69daff"));
      EXPECT_TRUE(near(pixel(shot, int(start) - 4, y), "#263b51"));
      EXPECT_TRUE(near(pixel(shot, int(start + width) - 4, y), "#69daff"));
      EXPECT_TRUE(near(pixel(shot, int(start + width) + 4, y), "#263b51"));
    }
  }
}

// Headline, instructions and the optional rows in the three phases: waiting, pictures in
// (review), automatic run. The hint row appears with the consent; absent rows take no space.
TEST(QuickCalibration, TextsAndRowsFollowThePhase) {
  const QString waiting_head = QString::fromUtf8("Drei Kameras. Eine präzise Spinne.");
  const QString running_head = QString::fromUtf8("Automatisch. Drei Kameras. Fertig.");
  struct Case {
    bool running, snapshot, busy, consent;
    QString headline;
    const char* instruction_start;
    bool link, actions;
  };
  const Case cases[] = {
      {false, false, false, false, waiting_head, "Alle Pfeile entfernen", false, true},
      {false, true, false, false, waiting_head, "Spinne und rote 20 prüfen", true, true},
      {false, true, true, true, waiting_head, "Spinne und rote 20 prüfen", false, true},
      {true, false, false, false, running_head, "Board leer bestätigt", false, false},
      {true, true, false, true, running_head, "Board leer bestätigt", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instruction_start);
    auto window = quick_window(1280, 800, [&](RootState& s) {
      s.write_quick_calibration_running(c.running);
      s.write_calibration_running(c.snapshot);
      s.write_busy(c.busy);
      s.write_share_calibration_samples(c.consent);
      s.write_calibration_message("Kamera 2: Spinne und 20 werden erkannt …");
    });
    ASSERT_TRUE(window);
    EXPECT_EQ(text_of(*window, "quick_headline"), c.headline);
    EXPECT_TRUE(text_of(*window, "quick_instructions").startsWith(QString::fromUtf8(c.instruction_start)));
    EXPECT_EQ(text_of(*window, "quick_status_line"), QString::fromUtf8("Kamera 2: Spinne und 20 werden erkannt …"));
    EXPECT_EQ(present(*window, "quick_improvement_hint"), c.consent);
    EXPECT_EQ(present(*window, "manual_adjust_link"), c.link);
    EXPECT_EQ(present(*window, "quick_calibration_status"), c.actions);

    // Each present row follows the one before 14 px below it.
    QQuickItem* content = named(*window, "quick_content");
    double below = rect_in(named(*window, "quick_status_line"), content).bottom();
    for (const char* name : {"quick_improvement_hint", "manual_adjust_link", "quick_calibration_status"}) {
      if (!present(*window, name)) continue;
      const QRectF r = rect_in(item_named(*window, name), content);
      EXPECT_DOUBLE_EQ(r.y(), below + 14) << name;
      EXPECT_DOUBLE_EQ(r.x(), 20) << name;
      below = r.bottom();
    }
    EXPECT_GE(content->height(), 640);
  }
}

// Each card follows its own camera: badge, border and status colours, the status line, and the
// live picture until the snapshot pictures are in, then the result picture.
TEST(QuickCalibration, CardsFollowTheirCamera) {
  auto window = quick_window(1280, 800, [](RootState& s) {
    s.write_camera_2_calibrated(true);
    s.write_camera_1_result("Livebild");
    s.write_camera_2_result("Spinne & 20 erkannt");
    s.write_camera_3_result("20 nicht sicher · Bild anklicken und korrigieren");
    s.write_camera_aspect(16.0 / 9.0);
    for (const char* name : {"camera_image_1", "camera_image_2", "camera_image_3"}) {
      s.set_image(name, solid_picture("#c03020"));
    }
    for (const char* name : {"camera_1_overlay", "camera_2_overlay", "camera_3_overlay"}) {
      s.set_image(name, solid_picture("#2050d0"));
    }
  });
  ASSERT_TRUE(window);
  const char* titles[] = {"KAMERA 01", "KAMERA 02", "KAMERA 03"};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    QQuickItem* c = card(*window, k);
    const bool recognised = k == 1;
    EXPECT_EQ(child_named(c, "quick_card_caption")->property("text").toString(), titles[k]);
    EXPECT_EQ(child_named(c, "quick_card_badge")->property("text").toString(),
              QString::fromUtf8(recognised ? "✓ ERKANNT" : "● PRÜFUNG"));
    EXPECT_EQ(hex(child_named(c, "quick_card_badge")->property("color").value<QColor>()),
              recognised ? "#87e3b1" : "#e3bd7d");
    EXPECT_EQ(hex(child_named(c, "quick_card_status")->property("color").value<QColor>()),
              recognised ? "#87e3b1" : "#aac1d6");
    EXPECT_EQ(border_of(c), recognised ? "#376c61" : "#30445b");
  }
  EXPECT_EQ(child_named(card(*window, 2), "quick_card_status")->property("text").toString(),
            QString::fromUtf8("20 nicht sicher · Bild anklicken und korrigieren"));

  auto centre_colour = [&](int k) {
    return pixel(window->snapshot(), centre_of(child_named(card(*window, k), "quick_card_picture")).x(),
                 centre_of(child_named(card(*window, k), "quick_card_picture")).y());
  };
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(near(centre_colour(k), "#c03020", 6)) << k;
  window->state().write_calibration_running(true);
  settle(100);
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(near(centre_colour(k), "#2050d0", 6)) << k;

  window->state().write_camera_3_calibrated(true);
  settle(20);
  EXPECT_EQ(border_of(card(*window, 2)), "#376c61");
}

// The header row: the title at the left edge keeps its whole width (the camera's number stays
// readable in the narrowest window); the badge ends at the right edge and gives way.
TEST(QuickCalibration, CardTitlesStayWholeInANarrowWindow) {
  for (int width : {640, 1280}) {
    SCOPED_TRACE(width);
    auto window = quick_window(width, 480, [](RootState& s) { s.write_camera_2_calibrated(true); });
    ASSERT_TRUE(window);
    for (int k = 0; k < 3; ++k) {
      QQuickItem* header = child_named(card(*window, k), "quick_card_header");
      QQuickItem* caption = child_named(card(*window, k), "quick_card_caption");
      QQuickItem* badge = child_named(card(*window, k), "quick_card_badge");
      ASSERT_TRUE(header && caption && badge);
      EXPECT_EQ(caption->x(), 0);
      EXPECT_GE(caption->width(), caption->implicitWidth() - 1e-6) << k;
      EXPECT_NEAR(badge->x() + badge->width(), header->width(), 1e-6) << k;
      EXPECT_NEAR(header->width(), card(*window, k)->width() - 28, 1e-6);
    }
  }
}

// The picture box is the largest rectangle of the aspect ratio inside the frame, centred; with
// the ratio 0 no picture is shown.
TEST(QuickCalibration, PictureFitsTheFrameAtTheAspectRatio) {
  struct Case {
    int width, height;
    double aspect;
  };
  // A 1280 × 800 window gives cards 380 wide (frame 352); a 1280 × 1400 one the same width and a
  // higher frame (the picture takes the width); 2400 × 800 a wide frame (it takes the height).
  const Case cases[] = {{1280, 800, 16.0 / 9.0}, {2400, 800, 16.0 / 9.0}, {1280, 800, 4.0 / 3.0}, {1024, 650, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " + std::to_string(c.aspect));
    auto window = quick_window(c.width, c.height, [&](RootState& s) { s.write_camera_aspect(c.aspect); });
    ASSERT_TRUE(window);
    QQuickItem* c0 = card(*window, 0);
    QQuickItem* frame = child_named(c0, "quick_card_frame");
    QQuickItem* picture = child_named(c0, "quick_card_picture");
    const double f = c0->width() - 28, g = c0->height() - 114;
    EXPECT_EQ(rect_in(frame, c0), QRectF(14, 50, f, g));
    const double w = std::min(f, g * c.aspect), h = std::min(g, f / c.aspect);
    EXPECT_NEAR(picture->width(), w, 1e-6);
    EXPECT_NEAR(picture->height(), h, 1e-6);
    EXPECT_NEAR(picture->x(), (f - w) / 2, 1e-6);
    EXPECT_NEAR(picture->y(), (g - h) / 2, 1e-6);
    EXPECT_EQ(rect_in(child_named(c0, "quick_card_status"), c0), QRectF(14, c0->height() - 52, f, 38));
  }

  auto window = quick_window(1280, 800, [](RootState& s) {
    s.write_camera_aspect(0);
    s.write_calibration_running(true);
  });
  ASSERT_TRUE(window);
  QSignalSpy marks(&window->state(), &RootState::mark_twenty);
  QQuickItem* frame = child_named(card(*window, 0), "quick_card_frame");
  EXPECT_FALSE(child_named(card(*window, 0), "quick_card_picture")->isVisible());
  click(*window, centre_of(frame));
  settle(20);
  EXPECT_EQ(marks.count(), 0);
}

// A click into card k's picture at (0.5, 0.25) of the shown picture raises mark_twenty(k, 0.5,
// 0.25) while the pictures are in and nothing runs; otherwise nothing.
TEST(QuickCalibration, ClickIntoAPictureMarksTheTwenty) {
  auto window = quick_window(1280, 800, [](RootState& s) {
    s.write_camera_aspect(16.0 / 9.0);
    s.write_calibration_running(true);
    for (const char* name : {"camera_1_overlay", "camera_2_overlay", "camera_3_overlay"}) {
      s.set_image(name, solid_picture("#2050d0"));
    }
  });
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QSignalSpy marks(&s, &RootState::mark_twenty);
  auto point_in = [&](int k, double fx, double fy) {
    const QRectF box = scene_rect(child_named(card(*window, k), "quick_card_picture"));
    return QPointF(box.x() + fx * box.width(), box.y() + fy * box.height());
  };
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const QRectF box = scene_rect(child_named(card(*window, k), "quick_card_picture"));
    // The click lands on a whole pixel: what the card reports is that pixel's place in the box.
    const QPoint at = point_in(k, 0.5, 0.25).toPoint();
    click(*window, at);
    settle(20);
    ASSERT_EQ(marks.count(), 1);
    const QList<QVariant> args = marks.takeFirst();
    EXPECT_EQ(args.at(0).toInt(), k);
    EXPECT_DOUBLE_EQ(args.at(1).toDouble(), (at.x() - box.x()) / box.width());
    EXPECT_DOUBLE_EQ(args.at(2).toDouble(), (at.y() - box.y()) / box.height());
    EXPECT_NEAR(args.at(1).toDouble(), 0.5, 1.0 / box.width());
    EXPECT_NEAR(args.at(2).toDouble(), 0.25, 1.0 / box.height());
  }
  // At exactly (0.5, 0.25) of the shown picture the card reports exactly that.
  for (int k = 0; k < 3; ++k) {
    click_exactly(*window, point_in(k, 0.5, 0.25));
    settle(20);
    ASSERT_EQ(marks.count(), 1);
    const QList<QVariant> args = marks.takeFirst();
    EXPECT_EQ(args.at(0).toInt(), k);
    EXPECT_NEAR(args.at(1).toDouble(), 0.5, 1e-9);
    EXPECT_NEAR(args.at(2).toDouble(), 0.25, 1e-9);
  }
  // The top-left corner of the second picture is (0, 0).
  const QRectF second = scene_rect(child_named(card(*window, 1), "quick_card_picture"));
  const QPoint corner(int(std::ceil(second.x())), int(std::ceil(second.y())));
  click(*window, corner);
  settle(20);
  ASSERT_EQ(marks.count(), 1);
  EXPECT_NEAR(marks.first().at(1).toDouble(), 0, 1.0 / second.width());
  EXPECT_NEAR(marks.first().at(2).toDouble(), 0, 1.0 / second.height());
  marks.clear();

  // Busy, or no pictures yet: the pictures take no clicks; clicks beside a picture do nothing.
  s.write_busy(true);
  settle(20);
  click(*window, point_in(0, 0.5, 0.5).toPoint());
  s.write_busy(false);
  s.write_calibration_running(false);
  settle(20);
  click(*window, point_in(1, 0.5, 0.5).toPoint());
  s.write_calibration_running(true);
  settle(20);
  const QRectF frame = scene_rect(child_named(card(*window, 2), "quick_card_frame"));
  const QRectF box = scene_rect(child_named(card(*window, 2), "quick_card_picture"));
  ASSERT_GT(box.top() - frame.top(), 4);
  click(*window, QPoint(int(box.center().x()), int(frame.top()) + 2));  // the frame above the picture
  settle(20);
  EXPECT_EQ(marks.count(), 0);
}

// "Schließen" raises close_quick_calibration; while busy it is dimmed and raises nothing.
TEST(QuickCalibration, CloseButtonClosesThroughTheController) {
  auto window = quick_window(1280, 800);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QSignalSpy closed(&s, &RootState::close_quick_calibration);
  QQuickItem* close = named(*window, "quick_close_button");
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(text_of(*window, "quick_kicker"), "SCHNELLKALIBRIERUNG");
  click(*window, centre_of(close));
  settle(20);
  EXPECT_EQ(closed.count(), 1);
  EXPECT_TRUE(close->hasActiveFocus());
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Space, " "));
  EXPECT_EQ(closed.count(), 2);
  // The dialog stays until the controller clears the flag.
  EXPECT_NE(item_named(*window, "quick_calibration_dialog"), nullptr);

  s.write_busy(true);
  settle(200);
  EXPECT_DOUBLE_EQ(close->opacity(), 0.45);
  click(*window, centre_of(close));
  EXPECT_FALSE(key_accepted(*window, Qt::Key_Return, "\r"));
  settle(20);
  EXPECT_EQ(closed.count(), 2);
  s.write_busy(false);
  settle(20);
  EXPECT_DOUBLE_EQ(close->opacity(), 1);

  s.write_quick_calibration_open(false);
  settle(20);
  EXPECT_EQ(item_named(*window, "quick_calibration_dialog"), nullptr);
}

// The action panel: labels, enabled states and actions of its three buttons through a quick
// calibration: waiting, pictures in, all recognised (check set), check unset, busy.
TEST(QuickCalibration, ActionPanelButtons) {
  auto window = quick_window(1280, 800, [](RootState& s) { s.write_preview_only(true); });
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QSignalSpy calibrate(&s, &RootState::calibrate_all_cameras);
  QSignalSpy save(&s, &RootState::save_calibration);
  QQuickItem* first = named(*window, "quick_recalibrate_button");
  QQuickItem* check = named(*window, "quick_check_button");
  QQuickItem* last = named(*window, "quick_save_button");
  ASSERT_TRUE(first && check && last);
  auto label = [](QQuickItem* b) { return b->property("text").toString(); };

  EXPECT_EQ(label(first), QString::fromUtf8("Board leer · jetzt kalibrieren"));
  EXPECT_EQ(label(check), QString::fromUtf8("○  Spinne & 20 stimmen"));
  EXPECT_EQ(label(last), "Speichern & starten");
  EXPECT_TRUE(usable(first));
  EXPECT_FALSE(usable(check));
  EXPECT_FALSE(usable(last));
  click(*window, centre_of(first));
  click(*window, centre_of(check));
  click(*window, centre_of(last));
  settle(20);
  EXPECT_EQ(calibrate.count(), 1);
  EXPECT_FALSE(s.calibration_checked());
  EXPECT_EQ(save.count(), 0);

  s.write_calibration_running(true);
  s.write_camera_1_calibrated(true);
  s.write_camera_2_calibrated(true);
  settle(20);
  EXPECT_EQ(label(first), "Erneut kalibrieren");
  EXPECT_FALSE(usable(check));
  s.write_camera_3_calibrated(true);
  s.write_calibration_checked(true);
  settle(20);
  EXPECT_TRUE(usable(check));
  EXPECT_TRUE(usable(last));
  EXPECT_EQ(label(check), QString::fromUtf8("✓  Spinne & 20 stimmen"));
  click(*window, centre_of(check));
  settle(20);
  EXPECT_FALSE(s.calibration_checked());
  EXPECT_EQ(label(check), QString::fromUtf8("○  Spinne & 20 stimmen"));
  EXPECT_FALSE(usable(last));
  click(*window, centre_of(last));
  click(*window, centre_of(check));
  settle(20);
  EXPECT_TRUE(s.calibration_checked());
  click(*window, centre_of(last));
  settle(20);
  EXPECT_EQ(save.count(), 1);

  // The preview stopped: the first button rests although nothing runs.
  s.write_preview_only(false);
  settle(20);
  EXPECT_FALSE(usable(first));
  s.write_preview_only(true);

  s.write_busy(true);
  settle(200);
  EXPECT_EQ(label(first), QString::fromUtf8("Erkennung läuft …"));
  for (QQuickItem* b : {first, check, last}) {
    EXPECT_FALSE(usable(b));
    EXPECT_DOUBLE_EQ(b->opacity(), 0.45);
    click(*window, centre_of(b));
  }
  settle(20);
  EXPECT_EQ(calibrate.count(), 1);
  EXPECT_EQ(save.count(), 1);
  EXPECT_TRUE(s.calibration_checked());
  EXPECT_TRUE(near(pixel(window->snapshot(), centre_of(last).x(), int(scene_rect(last).top()) + 3),
                   blended("#121823", 0.45, "#12141d")));
}

// On the running board, before its pictures: while the station waits for the visit's darts to be
// pulled, "Board leer · jetzt kalibrieren" is off and the line above the row says why; once the
// snapshot was refused for another reason (the board could not be read), the button takes the
// pictures again, so that it is never off without its reason once the darts were pulled.
TEST(QuickCalibration, TheFirstButtonSaysWhyItWaitsForThePulledDarts) {
  const QString reason = QString::fromUtf8("Erst wenn keine Pfeile mehr im Board stecken und es still ist");
  auto window = quick_window(1280, 800, [&](RootState& s) {
    s.write_board_running(true);
    s.write_quick_snapshot_wait_reason(reason);
  });
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QSignalSpy again(&s, &RootState::start_quick_calibration);
  QSignalSpy calibrate(&s, &RootState::calibrate_all_cameras);
  QQuickItem* first = named(*window, "quick_recalibrate_button");
  QQuickItem* line = named(*window, "quick_recalibrate_reason");
  ASSERT_TRUE(first && line);
  EXPECT_FALSE(usable(first));
  EXPECT_TRUE(line->isVisible());
  EXPECT_EQ(line->property("text").toString(), reason);
  // The line stands above the buttons, inside the panel, and the panel grows by it.
  QQuickItem* panel = named(*window, "quick_calibration_status");
  EXPECT_GE(rect_in(first, panel).top(), rect_in(line, panel).bottom());
  EXPECT_NEAR(panel->height(), rect_in(first, panel).bottom() + 4, 1e-6) << "the 44 px row below the line";
  EXPECT_LE(scene_rect(panel).bottom(), scene_rect(named(*window, "quick_panel")).bottom());
  click(*window, centre_of(first));
  settle(20);
  EXPECT_EQ(again.count(), 0);
  window->language().select_language("en");
  settle(20);
  EXPECT_EQ(line->property("text").toString(), "Only once no darts are left in the board and it stands still");
  window->language().select_language("de");

  s.write_quick_snapshot_wait_reason(QString());
  settle(20);
  EXPECT_FALSE(line->isVisible());
  EXPECT_TRUE(usable(first));
  click(*window, centre_of(first));
  settle(20);
  EXPECT_EQ(again.count(), 1) << "the pictures are taken again on the running board";
  EXPECT_EQ(calibrate.count(), 0);
}

// The panel's row: 12 px gaps, each button its label's width (at least 110) plus an equal share of
// the rest; a content width of 600 gives a 560 px row.
TEST(QuickCalibration, ActionPanelSharesItsWidth) {
  for (int width : {672, 1280, 420}) {
    SCOPED_TRACE(width);
    auto window = quick_window(width, 800);
    ASSERT_TRUE(window);
    QQuickItem* panel = named(*window, "quick_calibration_status");
    ASSERT_NE(panel, nullptr);
    EXPECT_DOUBLE_EQ(panel->width(), width - 72 - 40);
    double x = 0, extra = -1, total = 0;
    for (const char* name : {"quick_recalibrate_button", "quick_check_button", "quick_save_button"}) {
      QQuickItem* b = named(*window, name);
      const QRectF r = rect_in(b, panel);
      EXPECT_NEAR(r.x(), x, 1e-6) << name;
      EXPECT_EQ(r.height(), 40);
      EXPECT_GE(r.width(), 110 - 1e-6) << name;
      const double over = r.width() - std::max(110.0, b->property("natural_width").toDouble());
      if (panel->width() >= 354 + 200) {
        if (extra >= 0) { EXPECT_NEAR(over, extra, 1e-6) << name; }
        extra = over;
      }
      x = r.right() + 12;
      total += r.width();
    }
    EXPECT_NEAR(total + 24, std::max(panel->width(), 354.0), 1e-6);
  }
}

// "Spinne manuell nachstellen" (only while the pictures are in and nothing runs) leaves for the
// calibration page: dialog closed, run, set-up flow and import ended, board confirmed empty,
// page 5, and no command to the controller.
TEST(QuickCalibration, ManualAdjustLinkOpensTheCalibrationPage) {
  auto channel = std::make_shared<ui_controller::UiCommandChannel>(ui_controller::kUiCommandSlots);
  auto window = quick_window(1280, 800, [&](RootState& s) {
    const ui_controller::UiCommandSender sender(channel);
    wire_command_callbacks(s, sender);
    s.write_calibration_running(true);
    s.write_setup_wizard_active(true);
    s.write_calibration_import_open(true);
    s.write_page(0);
  });
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QQuickItem* link = named(*window, "manual_adjust_link");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->height(), 38);
  EXPECT_EQ(link->property("text").toString(), "Spinne manuell nachstellen");
  click(*window, centre_of(link));
  settle(50);
  EXPECT_FALSE(s.quick_calibration_open());
  EXPECT_FALSE(s.quick_calibration_running());
  EXPECT_FALSE(s.setup_wizard_active());
  EXPECT_FALSE(s.calibration_import_open());
  EXPECT_TRUE(s.board_empty_confirmed());
  EXPECT_EQ(s.page(), 5);
  EXPECT_FALSE(s.busy());
  EXPECT_FALSE(channel->try_receive().has_value());
  EXPECT_EQ(item_named(*window, "quick_calibration_dialog"), nullptr);
  EXPECT_NE(item_named(*window, "save_and_start_footer_a"), nullptr);
}

// English: the fixed texts, the card titles and the buttons follow a language switch in place.
TEST(QuickCalibration, TextsFollowTheLanguage) {
  auto window = quick_window(1280, 800, [](RootState& s) { s.write_camera_1_calibrated(true); });
  ASSERT_TRUE(window);
  window->language().select_language("en");
  settle(50);
  EXPECT_EQ(text_of(*window, "quick_kicker"), "QUICK CALIBRATION");
  EXPECT_EQ(text_of(*window, "quick_headline"), "Three cameras. One precise spider.");
  EXPECT_EQ(child_named(card(*window, 0), "quick_card_caption")->property("text").toString(), "CAMERA 01");
  EXPECT_EQ(child_named(card(*window, 0), "quick_card_badge")->property("text").toString(),
            QString::fromUtf8("✓ DETECTED"));
  EXPECT_EQ(child_named(card(*window, 2), "quick_card_badge")->property("text").toString(),
            QString::fromUtf8("● CHECKING"));
}

}  // namespace
}  // namespace orv::main_window
