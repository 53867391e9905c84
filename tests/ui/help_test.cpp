// The help page: its cards on pages 2 and 3, the administrator panel and the round reports card
// by account, the buttons and what they raise, the diagnosis folder row and the result line, the
// cameras and connection card, the analysis panel's buttons in each board state, the round
// reports card, the about card, and the English texts.
#include "localization/localization.h"
#include "page_test_support.h"

#include <QSignalSpy>

#include <vector>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;

// The names of the page's cards from the top, as they stand.
std::vector<std::string> card_order(MainWindow& window) {
  std::vector<std::pair<double, std::string>> found;
  for (const char* name : {"help_legal_card", "help_problem_card", "help_camera_card", "admin_analysis_panel",
                           "round_reports_card", "help_about_card"}) {
    if (QQuickItem* item = item_named(window, name)) found.emplace_back(scene_rect(item).top(), name);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  double bottom = -1;
  for (const auto& [top, name] : found) {
    const QRectF r = scene_rect(item_named(window, name.c_str()));
    if (bottom >= 0) {
      EXPECT_EQ(top, bottom + 14) << name;
    }
    EXPECT_EQ(r.left(), 238) << name;
    EXPECT_EQ(r.width(), 1004) << name;
    bottom = r.bottom();
    names.push_back(name);
  }
  return names;
}

// Page 2 with its header, page 3 without; the panel only for the administrator and the round
// reports card only for accounts with an id, in that order before the about card.
TEST(HelpPage, CardsByPageAndAccount) {
  struct Case {
    int page;
    bool admin, reporter;
    std::vector<std::string> cards;
  };
  const std::vector<std::string> base{"help_legal_card", "help_problem_card", "help_camera_card"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = base;
    all.insert(all.end(), more.begin(), more.end());
    all.push_back("help_about_card");
    return all;
  };
  const std::vector<Case> cases = {
      {2, false, false, with({})},
      {3, false, false, with({})},
      {2, true, false, with({"admin_analysis_panel"})},
      {2, false, true, with({"round_reports_card"})},
      {3, true, true, with({"admin_analysis_panel", "round_reports_card"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.page) + (c.admin ? " admin" : "") + (c.reporter ? " reporter" : ""));
    auto window = page_window(c.page, 1280, 2400);
    ASSERT_TRUE(window);
    window->state().write_admin_account(c.admin);
    window->state().write_account_id_present(c.reporter);
    settle(50);
    EXPECT_EQ(item_named(*window, "page_header") != nullptr, c.page == 2);
    EXPECT_EQ(scene_rect(item_named(*window, "help_page")).top(), c.page == 2 ? 54 + 22 + 52 + 14 : 54 + 22);
    EXPECT_EQ(card_order(*window), c.cards);
  }
}

// Signing in as the administrator inserts the panel and moves the about card down by its
// height and a gap; signing out removes it again.
TEST(HelpPage, AdminPanelFollowsTheAccount) {
  auto window = page_window(2, 1280, 2400);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  const double about = scene_rect(item_named(*window, "help_about_card")).top();
  s.write_admin_account(true);
  settle(50);
  QQuickItem* panel = item_named(*window, "admin_analysis_panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(scene_rect(item_named(*window, "help_about_card")).top(), about + panel->height() + 14);
  const QImage shot = window->snapshot();
  const QRectF r = scene_rect(panel);
  EXPECT_EQ(hex(pixel(shot, 238, static_cast<int>(r.center().y()))), "#305275");
  EXPECT_EQ(hex(pixel(shot, 241, static_cast<int>(r.center().y()))), "#14283b");
  s.write_admin_account(false);
  settle(50);
  EXPECT_EQ(item_named(*window, "admin_analysis_panel"), nullptr);
  EXPECT_EQ(scene_rect(item_named(*window, "help_about_card")).top(), about);
}

// The legal button opens the legal page and then asks for the imprint; diagnosis and dump ask
// for theirs and rest while a command runs (the legal button never).
TEST(HelpPage, ButtonsRaiseTheirActions) {
  auto window = page_window(2, 1280, 2400);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  QSignalSpy diagnosis(&s, &RootState::export_diagnostics);
  QSignalSpy dump(&s, &RootState::save_dump);
  const QRectF red = scene_rect(item_named(*window, "diagnosis_button"));
  EXPECT_EQ(red, QRectF(258, red.top(), 210, 40));
  EXPECT_EQ(scene_rect(item_named(*window, "dump_button")), QRectF(258 + 222, red.top(), 170, 40));
  EXPECT_EQ(scene_rect(item_named(*window, "help_legal_button")).size(), QSizeF(250, 40));
  EXPECT_EQ(hex(pixel(window->snapshot(), static_cast<int>(red.left()) + 6, static_cast<int>(red.center().y()))),
            "#e5484d");
  click_on(*window, "diagnosis_button");
  click_on(*window, "dump_button");
  EXPECT_EQ(diagnosis.count(), 1);
  EXPECT_EQ(dump.count(), 1);
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Return, "\r"));
  EXPECT_EQ(dump.count(), 2);

  s.write_busy(true);
  settle(300);
  for (const char* name : {"diagnosis_button", "dump_button"}) {
    EXPECT_DOUBLE_EQ(item_named(*window, name)->opacity(), 0.45) << name;
    click_on(*window, name);
  }
  EXPECT_EQ(diagnosis.count(), 1);
  EXPECT_EQ(dump.count(), 2);

  int page_at_load = -1;
  QObject::connect(&s, &RootState::load_legal_info, &s, [&] { page_at_load = s.page(); });
  click_on(*window, "help_legal_button");
  EXPECT_EQ(page_at_load, 9);
  EXPECT_EQ(s.page(), 9);
  settle(50);
  EXPECT_EQ(item_named(*window, "help_page"), nullptr);
  EXPECT_NE(item_named(*window, "legal_page"), nullptr);
}

// A written folder adds "Datei im Ordner zeigen" 12 px right of the dump button (190 px, usable
// while busy); the result line stands 12 px below the buttons, green, or red-pink while the
// service reports an error. Both go when the texts are emptied.
TEST(HelpPage, DiagnosisFileRowAndResultLine) {
  auto window = page_window(2, 1280, 2400);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  EXPECT_EQ(item_named(*window, "diagnosis_file_row"), nullptr);
  EXPECT_EQ(item_named(*window, "help_page_message"), nullptr);
  const double card = item_named(*window, "help_problem_card")->height();

  s.write_diagnostics_file("/tmp/orv/diagnostics/2026-01-01");
  s.write_diagnostics_message("Diagnoseordner gespeichert");
  s.write_busy(true);
  settle(300);
  QQuickItem* row = item_named(*window, "diagnosis_file_row");
  ASSERT_NE(row, nullptr);
  const QRectF dump = scene_rect(item_named(*window, "dump_button"));
  EXPECT_EQ(scene_rect(row), QRectF(dump.right() + 12, dump.top(), 190, 40));
  EXPECT_DOUBLE_EQ(row->opacity(), 1.0);
  QSignalSpy show(&s, &RootState::show_diagnostics_file);
  click_on(*window, "diagnosis_file_row");
  EXPECT_EQ(show.count(), 1);
  EXPECT_TRUE(key_accepted(*window, Qt::Key_Space, " "));
  EXPECT_EQ(show.count(), 2);

  QQuickItem* message = item_named(*window, "help_page_message");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(scene_rect(message).top(), dump.bottom() + 12);
  EXPECT_EQ(scene_rect(message).width(), 964);
  EXPECT_EQ(item_named(*window, "help_problem_card")->height(), card + 12 + message->height());
  EXPECT_EQ(colour_property(*window, "help_page_message"), "#79efb6");
  s.write_play_note_text("Dienst antwortet nicht");
  settle(20);
  EXPECT_EQ(colour_property(*window, "help_page_message"), "#ff949f");
  EXPECT_EQ(shown_text(*window, "help_page_message"), "Diagnoseordner gespeichert");

  s.write_diagnostics_file("");
  s.write_diagnostics_message("");
  settle(50);
  EXPECT_EQ(item_named(*window, "diagnosis_file_row"), nullptr);
  EXPECT_EQ(item_named(*window, "help_page_message"), nullptr);
  EXPECT_EQ(item_named(*window, "help_problem_card")->height(), card);
}

// The cameras card: three columns 16 px apart filling the row, each slot's own lines; the
// connection line green only while the web game is in step; the counters as written.
TEST(HelpPage, CamerasAndConnection) {
  auto window = page_window(2, 1280, 2400);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  for (const char* n : {"1", "2", "3"}) {
    const std::string column = std::string("camera_column_") + n;
    EXPECT_EQ(shown_text(*window, (column + "_name").c_str()), QString("Kamera 0") + n);
    EXPECT_EQ(shown_text(*window, (column + "_status").c_str()), "Noch nicht geprüft");
    EXPECT_EQ(shown_text(*window, (column + "_detail").c_str()), "");
  }
  const QRectF first = scene_rect(item_named(*window, "camera_column_1"));
  const QRectF second = scene_rect(item_named(*window, "camera_column_2"));
  const QRectF third = scene_rect(item_named(*window, "camera_column_3"));
  EXPECT_EQ(first.left(), 258);
  EXPECT_EQ(second.left(), first.right() + 16);
  EXPECT_EQ(third.left(), second.right() + 16);
  EXPECT_DOUBLE_EQ(third.right(), 258 + 964);
  EXPECT_EQ(shown_text(*window, "connection_line"), "Verbindung wird geprüft …");
  EXPECT_EQ(colour_property(*window, "connection_line"), "#f5c29a");

  const double row = item_named(*window, "camera_row")->height();
  s.write_camera_2_fps("30 FPS · stabil");
  s.write_camera_2_details(
      "Kamera 2 liefert seit zehn Minuten Bilder ohne Aussetzer, gemessen über die letzten dreihundert "
      "Bilder, mit gleichmäßigem Abstand zwischen den Bildern und ohne verworfene Pakete im USB-Treiber.");
  s.write_web_game_synced(true);
  s.write_review_counters_text("Kontext-Sperren: 3 · offen: 1 · abgelehnte Entnahmen: 0");
  settle(20);
  EXPECT_EQ(shown_text(*window, "camera_column_2_status"), "30 FPS · stabil");
  EXPECT_GT(item_named(*window, "camera_row")->height(), row);  // the long detail wraps
  EXPECT_EQ(item_named(*window, "camera_column_1")->height(), item_named(*window, "camera_row")->height());
  EXPECT_EQ(colour_property(*window, "connection_line"), "#79efb6");
  window->language().select_language("en");
  settle(20);
  EXPECT_EQ(shown_text(*window, "review_counters_line"), "Kontext-Sperren: 3 · offen: 1 · abgelehnte Entnahmen: 0");
  EXPECT_EQ(shown_text(*window, "camera_column_1_name"), "Camera 01");
  window->language().select_language("de");
  localization::set_ui_english(false);
}

// Regression: "HelpCameraCard.qml:29: WidthShares: Binding loop detected for property
// "preferred"" once in a run: a column's preferred width followed its wrapped texts, whose
// widths follow the shares. The preferred widths are the texts' natural one-line widths, and the
// camera lines as the worker writes them, at several window widths and in both languages, go
// without a warning.
TEST(HelpPage, TheCameraColumnsShareTheRowWithoutABindingLoop) {
  WarningRecorder warnings;
  auto window = page_window(2, 1280, 2400);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  const struct {
    const char* fps;
    const char* details;
  } lines[] = {
      {"Kamera startet · 0,0 FPS · 12 ms", "USB 046D:0825\nKein Bildformat · Kamera liefert gerade kein Bild\nLesefehler: 0 · "
                                           "beschädigte Bilder: 0\nNeu verbunden: 0"},
      {"Kamera aktiv · 30,0 FPS · 33 ms", "USB 046D:0825\n1280 × 720 · MJPG\nLesefehler: 0 · beschädigte Bilder: 171\nNeu "
                                          "verbunden: 0"},
      {"Gestoppt", ""},
  };
  for (const int width : {1280, 901, 640}) {
    window->window().resize(width, 2400);
    for (const bool english : {false, true}) {
      window->language().select_language(english ? "en" : "de");
      for (const auto& line : lines) {
        s.write_camera_1_fps(line.fps);
        s.write_camera_1_details(line.details);
        s.write_camera_3_fps(line.fps);
        s.write_camera_3_details(line.details);
        settle(20);
      }
    }
  }
  window->language().select_language("de");
  localization::set_ui_english(false);
  EXPECT_EQ(warnings.containing("Binding loop"), std::vector<std::string>{});
  // The shares still follow the texts: the widest column is the one with the longest line.
  s.write_camera_2_fps("Kamera aktiv · 30,0 FPS · 33 ms · ein ausführlicher Zustand der zweiten Kamera");
  s.write_camera_1_fps("Gestoppt");
  s.write_camera_3_fps("Gestoppt");
  settle(20);
  EXPECT_GT(item_named(*window, "camera_column_2")->width(), item_named(*window, "camera_column_1")->width());
}

// The analysis panel's buttons: recording only while the board scores, the export only while
// it is stopped, neither while a command runs; the record button asks for the other state.
TEST(HelpPage, AnalysisPanelButtons) {
  struct Case {
    bool running, preview, busy, recording;
    bool record, export_;
  };
  const Case cases[] = {
      {false, false, false, false, false, true}, {true, false, false, false, true, false},
      {true, true, false, false, false, false},  {true, false, true, false, false, false},
      {false, false, false, true, false, true},  {true, false, false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.running ? "running" : "stopped") + (c.preview ? " preview" : "") +
                 (c.busy ? " busy" : "") + (c.recording ? " recording" : ""));
    auto window = page_window(2, 1280, 2400);
    ASSERT_TRUE(window);
    RootState& s = window->state();
    s.write_admin_account(true);
    s.write_board_running(c.running);
    s.write_preview_only(c.preview);
    s.write_busy(c.busy);
    s.write_analysis_recording(c.recording);
    settle(300);
    EXPECT_EQ(shown_text(*window, "analysis_record_button"),
              c.recording ? "Zusatzaufzeichnung stoppen" : "5 Minuten aufzeichnen");
    const QRectF record = scene_rect(item_named(*window, "analysis_record_button"));
    EXPECT_EQ(record.size(), QSizeF(245, 40));
    EXPECT_EQ(scene_rect(item_named(*window, "analysis_export_button")), QRectF(record.left() + 257, record.top(), 195, 40));
    QSignalSpy recording(&s, &RootState::set_analysis_recording);
    QSignalSpy exporting(&s, &RootState::export_analysis);
    click_on(*window, "analysis_record_button");
    click_on(*window, "analysis_export_button");
    ASSERT_EQ(recording.count(), c.record ? 1 : 0);
    if (c.record) {
      EXPECT_EQ(recording.at(0).at(0).toBool(), !c.recording);
    }
    EXPECT_EQ(exporting.count(), c.export_ ? 1 : 0);
    EXPECT_EQ(s.analysis_recording(), c.recording);  // the controller reports the state
  }
}

// The takeout-guard line stands between the state line and the note while there is one, as
// written (not translated).
TEST(HelpPage, AnalysisStatusLine) {
  auto window = page_window(2, 1280, 2400);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_admin_account(true);
  settle(50);
  EXPECT_EQ(shown_text(*window, "analysis_recording_line"), "Zusatzaufzeichnung aus");
  const double panel = item_named(*window, "admin_analysis_panel")->height();
  s.write_miss_proof_text("Takeout-Guard · 2× gesperrt · Hand am Board");
  settle(50);
  QQuickItem* line = item_named(*window, "analysis_status_message");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(scene_rect(line).top(), scene_rect(item_named(*window, "analysis_recording_line")).bottom() + 12);
  EXPECT_EQ(colour_property(*window, "analysis_status_message"), "#8e98aa");
  EXPECT_EQ(item_named(*window, "admin_analysis_panel")->height(), panel + 12 + line->height());
  window->language().select_language("en");
  settle(20);
  EXPECT_EQ(shown_text(*window, "analysis_status_message"), "Takeout-Guard · 2× gesperrt · Hand am Board");
  window->language().select_language("de");
  localization::set_ui_english(false);
  s.write_miss_proof_text("");
  settle(50);
  EXPECT_EQ(item_named(*window, "analysis_status_message"), nullptr);
  EXPECT_EQ(item_named(*window, "admin_analysis_panel")->height(), panel);
}

// The round reports card: its three lines and the button that opens the folder, also while a
// command runs.
TEST(HelpPage, RoundReportsCard) {
  auto window = page_window(2, 1280, 2400);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  s.write_account_id_present(true);
  s.write_busy(true);
  s.write_cloud_timing_text("Cloud-Antwort: meist 40 ms · 95 % bis 90 ms · 12 letzte Bestätigungen");
  settle(300);
  EXPECT_EQ(shown_text(*window, "round_reports_status_line"), "Aufzeichnung startet mit dem Board");
  EXPECT_EQ(shown_text(*window, "round_reports_video_line"), "");
  const QRectF card = scene_rect(item_named(*window, "round_reports_card"));
  EXPECT_EQ(hex(pixel(window->snapshot(), 241, static_cast<int>(card.center().y()))), "#1c1a14");
  const QRectF button = scene_rect(item_named(*window, "open_round_reports_button"));
  EXPECT_EQ(button, QRectF(258, card.bottom() - 20 - 40, 210, 40));
  QSignalSpy open(&s, &RootState::open_round_reports);
  click_on(*window, "open_round_reports_button");
  EXPECT_EQ(open.count(), 1);
  window->language().select_language("en");
  settle(20);
  EXPECT_EQ(shown_text(*window, "round_reports_cloud_line"),
            "Cloud response: typically 40 ms · 95% within 90 ms · 12 recent confirmations");
  EXPECT_EQ(item_named(*window, "open_round_reports_button")->property("shown").toString(), "Open round reports");
  window->language().select_language("de");
  localization::set_ui_english(false);
}

// The about card: the logo at (20, 20), the title and version, the badge frame at the right end,
// at least 172 px high.
TEST(HelpPage, AboutCard) {
  auto window = page_window(2, 1280, 2400);
  ASSERT_TRUE(window);
  const QRectF card = scene_rect(item_named(*window, "help_about_card"));
  EXPECT_GE(card.height(), 172);
  EXPECT_EQ(scene_rect(item_named(*window, "about_logo")), QRectF(card.left() + 20, card.top() + 20, 64, 64));
  const QRectF frame = scene_rect(item_named(*window, "toolkit_badge_frame"));
  EXPECT_EQ(frame, QRectF(card.right() - 20 - 304, card.top() + 20, 304, 132));
  EXPECT_EQ(hex(pixel(window->snapshot(), static_cast<int>(frame.left()) + 4, static_cast<int>(frame.center().y()))),
            "#edf3f8");
  EXPECT_EQ(shown_text(*window, "about_title"), "Orvane Kelmora");
  EXPECT_EQ(shown_text(*window, "about_version"), "Version 0.55.174");
  EXPECT_EQ(shown_text(*window, "toolkit_badge_caption"), QString("Qt %1\nwww.qt.io").arg(qVersion()));
  window->state().write_app_version("");
  settle(20);
  EXPECT_EQ(shown_text(*window, "about_version"), "Version ");
}

}  // namespace
}  // namespace orv::main_window
