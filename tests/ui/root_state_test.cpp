// The root state without a window: defaults, computed properties, change handlers, root
// functions and the root's own request handlers.
#include "main_window/image_store.h"
#include "main_window/root_state.h"
#include "main_window/window_adapter.h"
#include "support/temp_folder.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace orv::main_window {
namespace {

// Each row is looked up by name through Qt's property system, so a renamed or removed property
// fails here as well as a changed default. A property added to the root state does not show up by
// itself; it needs a row of its own.
TEST(RootStateDefaults, EveryPropertyStartsAtItsDefault) {
  RootState s;
  // Some numbers look alike but differ on purpose of the table: camera_aspect expects 1.777778 and
  // saved_view_aspect 1.77778, and preview_camera, explained_dart and saved_view_index start at -1
  // while the camera choices start at 0. Keep each row's own value when copying rows.
  const std::vector<std::pair<const char*, QVariant>> defaults = {
      {"user_name", QVariant(QString())},
      {"signed_in", QVariant(false)},
      {"login_busy", QVariant(false)},
      {"login_by_password", QVariant(false)},
      {"login_message", QVariant(QStringLiteral("Nicht angemeldet"))},
      {"username_text", QVariant(QString())},
      {"password_text", QVariant(QString())},
      {"takeover_available", QVariant(false)},
      {"account_id_present", QVariant(false)},
      {"admin_account", QVariant(false)},
      {"cloud_connected", QVariant(false)},
      {"cloud_game_connected", QVariant(false)},
      {"web_game_synced", QVariant(false)},
      {"cloud_status_text", QVariant(QStringLiteral("Verbindung wird geprüft …"))},
      {"cloud_timing_text", QVariant(QString())},
      {"media_status_text", QVariant(QString())},
      {"timing_text", QVariant(QString())},
      {"timed_entry_rows", QVariant(QStringList())},
      {"last_delivery_text", QVariant(QString())},
      {"board_id", QVariant(QString())},
      {"app_version", QVariant(QString())},
      {"remote_controlled", QVariant(false)},
      {"miss_proof_text", QVariant(QString())},
      {"correction_text", QVariant(QStringLiteral("Noch keine Web-Korrektur empfangen"))},
      {"board_running", QVariant(false)},
      {"preview_only", QVariant(false)},
      {"recognition_ready", QVariant(false)},
      {"busy", QVariant(false)},
      {"config_path", QVariant(QString())},
      {"local_test", QVariant(false)},
      {"needs_setup", QVariant(false)},
      {"play_status_text", QVariant(QStringLiteral("Kameras werden gesucht …"))},
      {"play_note_text", QVariant(QString())},
      {"engine_detail_text", QVariant(QString())},
      {"camera_device_labels", QVariant(QStringList{QStringLiteral("Kameras werden gesucht …")})},
      {"camera_choice_1", QVariant(0)},
      {"camera_choice_2", QVariant(0)},
      {"camera_choice_3", QVariant(0)},
      {"camera_selection_saved", QVariant(false)},
      {"camera_message", QVariant(QStringLiteral("Kameras werden gesucht …"))},
      {"camera_advanced_open", QVariant(false)},
      {"camera_mode_labels", QVariant(QStringList{QStringLiteral("Zuerst Kameraformate laden")})},
      {"resolution_labels", QVariant(QStringList{QStringLiteral("Formate laden")})},
      {"selected_resolution", QVariant(0)},
      {"frame_rate_labels", QVariant(QStringList{QStringLiteral("FPS laden")})},
      {"selected_frame_rate", QVariant(0)},
      {"selected_camera_mode", QVariant(0)},
      {"camera_1_rotation", QVariant(0)},
      {"camera_2_rotation", QVariant(0)},
      {"camera_3_rotation", QVariant(0)},
      {"camera_1_live", QVariant(false)},
      {"camera_2_live", QVariant(false)},
      {"camera_3_live", QVariant(false)},
      {"camera_1_fps", QVariant(QStringLiteral("Noch nicht geprüft"))},
      {"camera_2_fps", QVariant(QStringLiteral("Noch nicht geprüft"))},
      {"camera_3_fps", QVariant(QStringLiteral("Noch nicht geprüft"))},
      {"camera_1_details", QVariant(QString())},
      {"camera_2_details", QVariant(QString())},
      {"camera_3_details", QVariant(QString())},
      {"camera_aspect", QVariant(1.777778)},
      {"board_view", QVariant(false)},
      {"board_3d_available", QVariant(false)},
      {"calibration_message", QVariant(QStringLiteral("Starte zuerst unter Kameras die Vorschau. Entferne dann alle Pfeile."))},
      {"calibration_running", QVariant(false)},
      {"calibration_stage", QVariant(0)},
      {"camera_1_calibrated", QVariant(false)},
      {"camera_2_calibrated", QVariant(false)},
      {"camera_3_calibrated", QVariant(false)},
      {"camera_1_result", QVariant(QStringLiteral("Livebild"))},
      {"camera_2_result", QVariant(QStringLiteral("Livebild"))},
      {"camera_3_result", QVariant(QStringLiteral("Livebild"))},
      {"calibration_checked", QVariant(false)},
      {"board_empty_confirmed", QVariant(false)},
      {"manual_calibration_mode", QVariant(false)},
      {"manual_camera", QVariant(0)},
      {"calibration_import_open", QVariant(false)},
      {"calibration_imported", QVariant(false)},
      {"import_path", QVariant(QString())},
      {"import_references_confirmed", QVariant(false)},
      {"import_message", QVariant(QString())},
      {"quick_calibration_open", QVariant(false)},
      {"quick_calibration_running", QVariant(false)},
      {"manual_editor_open", QVariant(false)},
      {"manual_correction_active", QVariant(false)},
      {"manual_editor_camera", QVariant(0)},
      {"manual_image_width", QVariant(1280)},
      {"manual_image_height", QVariant(720)},
      {"manual_message", QVariant(QString())},
      {"manual_points_changed", QVariant(false)},
      {"saved_calibrations", QVariant(QStringList())},
      {"saved_calibration_index", QVariant(0)},
      {"saved_view_index", QVariant(-1)},
      {"saved_view_shown", QVariant(false)},
      {"saved_view_complete", QVariant(false)},
      {"saved_view_title", QVariant(QString())},
      {"saved_view_status", QVariant(QStringLiteral("Noch keine Kalibrierung geladen"))},
      {"saved_view_aspect", QVariant(1.77778)},
      {"round_dart_count", QVariant(0)},
      {"round_points", QVariant(0)},
      {"dart_1_label", QVariant(QStringLiteral("—"))},
      {"dart_2_label", QVariant(QStringLiteral("—"))},
      {"dart_3_label", QVariant(QStringLiteral("—"))},
      {"dart_1_status", QVariant(QString())},
      {"dart_2_status", QVariant(QString())},
      {"dart_3_status", QVariant(QString())},
      {"round_summary_text", QVariant(QStringLiteral("—"))},
      {"round_detail_text", QVariant(QStringLiteral("—"))},
      {"throw_latency_text", QVariant(QStringLiteral("—"))},
      {"explained_dart", QVariant(-1)},
      {"review_key", QVariant(QString())},
      {"review_summary_text", QVariant(QString())},
      {"review_counters_text", QVariant(QString())},
      {"review_can_send", QVariant(false)},
      {"auto_start_board", QVariant(true)},
      {"auto_realign", QVariant(true)},
      {"settle_ms", QVariant(200)},
      {"record_reports", QVariant(true)},
      {"round_reports_text", QVariant(QStringLiteral("Aufzeichnung startet mit dem Board"))},
      {"share_calibration_samples", QVariant(false)},
      {"share_correction_samples", QVariant(false)},
      {"adaptive_threshold", QVariant(false)},
      {"dart_3d", QVariant(false)},
      {"consent_required", QVariant(false)},
      {"consent_checked", QVariant(false)},
      {"consent_share_calibration", QVariant(false)},
      {"legal_info_text", QVariant(QString())},
      {"data_request_text", QVariant(QString())},
      {"update_available", QVariant(false)},
      {"update_busy", QVariant(false)},
      {"update_downloaded", QVariant(false)},
      {"update_dialog_dismissed", QVariant(false)},
      {"update_installing", QVariant(false)},
      {"update_notes", QVariant(QString())},
      {"update_status_text", QVariant(QStringLiteral("Nach der Anmeldung wird automatisch nach Updates gesucht"))},
      {"update_version", QVariant(QString())},
      {"diagnostics_file", QVariant(QString())},
      {"diagnostics_message", QVariant(QString())},
      {"diagnostics_warning", QVariant(QString())},
      {"analysis_recording", QVariant(false)},
      {"analysis_recording_text", QVariant(QStringLiteral("Zusatzaufzeichnung aus"))},
      {"page", QVariant(0)},
      {"setup_wizard_active", QVariant(false)},
      {"setup_wizard_step", QVariant(0)},
      {"app_menu_open", QVariant(false)},
      {"scroll_to_bottom", QVariant(false)},
      {"preview_camera", QVariant(-1)},
      {"preview_image_ready", QVariant(false)},
      {"preview_held", QVariant(false)},
      {"preview_text", QVariant(QStringLiteral("Originalbild wird geladen …"))},
      {"reset_dialog_open", QVariant(false)},
      {"local_data_dialog_open", QVariant(false)},
      {"account_deletion_dialog_open", QVariant(false)},
      {"message_text", QVariant(QString())},
      {"window_maximized", QVariant(false)},
      {"visit_decision_pending", QVariant(false)},
  };
  for (const auto& [name, expected] : defaults) {
    const QVariant actual = s.property(name);
    // property() gives an invalid QVariant for an unknown name. Asserting that first separates a
    // missing property from a wrong value in the failure message.
    ASSERT_TRUE(actual.isValid()) << name << " is missing";
    EXPECT_EQ(actual, expected) << name;
  }
  // Pictures are empty, rows models have no rows, the privacy summary is the consent page's text.
  for (const char* image : {"camera_image_1", "camera_image_2", "camera_image_3", "camera_1_overlay",
                            "camera_2_overlay", "camera_3_overlay", "manual_image",
                            "manual_overlay_image", "preview_image", "board_3d_image"}) {
    // The picture properties hold a URL text rather than the pixels, so "no picture" is the empty
    // text.
    EXPECT_EQ(s.property(image).toString(), QString()) << image;
  }
  for (const char* rows : {"manual_points", "saved_view_rows", "diagnostics_rows"}) {
    // A rows property carries a pointer to its model. It is read as QObject* and cast, and the
    // assert below keeps count() from being called on a null pointer when the cast fails.
    auto* model = qobject_cast<RowsModel*>(s.property(rows).value<QObject*>());
    ASSERT_NE(model, nullptr) << rows;
    EXPECT_EQ(model->count(), 0) << rows;
  }
  // This is a lower bound in UTF-8 bytes: the wording may change freely, but an empty or cut-down
  // text fails.
  EXPECT_GT(s.privacy_summary().toUtf8().size(), 1000);
  // The computed ones for a stopped, unconfigured board in a 960 × 540 window.
  EXPECT_EQ(s.board_status_text(), "Board noch nicht eingerichtet");
  EXPECT_EQ(s.board_status_color(), QColor("#8e98aa"));
  EXPECT_EQ(s.board_button_text(), "Board einrichten");
  EXPECT_FALSE(s.board_ready());
  EXPECT_EQ(s.live_camera_count(), 0);
  EXPECT_FALSE(s.previews_visible());
  EXPECT_FALSE(s.live_preview_running());
  EXPECT_FALSE(s.update_install_allowed());
  // 960 lies between the two layout limits: it is not below 900, so not narrow, and it is below
  // 980, so not wide. It is also below 1000, which keeps the panel at 330.
  EXPECT_FALSE(s.narrow_layout());
  EXPECT_FALSE(s.wide_layout());
  EXPECT_EQ(s.panel_width(), 330);
  EXPECT_EQ(s.title_text_x(), 121);
}

// One row of the board line's table: the inputs come first, from running to config, then the
// expected text, colour, button and camera count.
struct BoardLine {
  const char* name;
  // Rows are filled by position, and seven neighbouring bools compile in whatever order they are
  // written. A new flag must go in at the same place here and in each row.
  bool running, preview_only, ready, live1, live2, live3, busy;
  int darts;
  // An empty path means that no board is set up; "c" is just a path that is not empty. The stopped
  // rows show the difference: "Board angehalten" with it, "Board noch nicht eingerichtet" without.
  const char* config;
  const char* status;
  const char* colour;
  const char* button;
  int live_count;
};

// The rows fix which input wins when several apply. A camera that is not live beats a full round,
// a full round beats a recognition that is not ready, and the camera preview beats a ready board.
// Busy leaves the line alone and changes the button only while the board is stopped.
TEST(RootStateBindings, BoardStatusLineColourAndButton) {
  // Two rows that differ in one input show the order: three darts, recognition not ready and three
  // live cameras give "Runde voll · Pfeile ziehen"; take camera 2 away and the count drops to 2
  // and the line to "Board wird geprüft …".
  const BoardLine cases[] = {
      {"ready, two darts", true, false, true, true, true, true, false, 2, "c", "Bereit · wirf!", "#79efb6", "Board stoppen", 3},
      {"ready, round full", true, false, true, true, true, true, false, 3, "c", "Runde voll · Pfeile ziehen", "#f5c29a", "Board stoppen", 3},
      // Regression: with three darts the recognition is not ready for a next throw, and the line
      // read "Board wird geprüft …" over every full round.
      {"round full, waiting for the takeout", true, false, false, true, true, true, false, 3, "c",
       "Runde voll · Pfeile ziehen", "#f5c29a", "Board stoppen", 3},
      {"round full, one camera not live", true, false, false, true, false, true, false, 3, "c",
       "Board wird geprüft …", "#f5c29a", "Board stoppen", 2},
      {"one camera not live", true, false, true, true, false, true, false, 0, "c", "Board wird geprüft …", "#f5c29a", "Board stoppen", 2},
      {"recognition not ready", true, false, false, true, true, true, false, 0, "c", "Board wird geprüft …", "#f5c29a", "Board stoppen", 3},
      {"camera preview", true, true, true, true, true, true, false, 0, "c", "Kameravorschau", "#f5c29a", "Board stoppen", 3},
      {"running while busy", true, false, true, true, true, true, true, 0, "c", "Bereit · wirf!", "#79efb6", "Board stoppen", 3},
      {"stopped with a path", false, false, true, true, true, true, false, 0, "c", "Board angehalten", "#8e98aa", "Board starten", 3},
      {"stopped without a path", false, false, false, false, false, false, false, 0, "", "Board noch nicht eingerichtet", "#8e98aa", "Board einrichten", 0},
      {"stopped and busy", false, false, false, false, false, false, true, 0, "c", "Board angehalten", "#8e98aa", "Wird vorbereitet …", 0},
  };
  for (const BoardLine& c : cases) {
    // A fresh state per row keeps one row's flags from leaking into the next, so rows can be
    // reordered or removed.
    RootState s;
    s.write_config_path(QString::fromUtf8(c.config));
    s.write_board_running(c.running);
    s.write_preview_only(c.preview_only);
    s.write_recognition_ready(c.ready);
    s.write_camera_1_live(c.live1);
    s.write_camera_2_live(c.live2);
    s.write_camera_3_live(c.live3);
    s.write_busy(c.busy);
    s.write_round_dart_count(c.darts);
    // Both sides are compared as UTF-8 bytes, which keeps "·", "…" and the umlauts exact and makes
    // a failure readable.
    EXPECT_EQ(s.board_status_text().toStdString(), c.status) << c.name;
    EXPECT_EQ(s.board_status_color(), QColor(c.colour)) << c.name;
    EXPECT_EQ(s.board_button_text().toStdString(), c.button) << c.name;
    // The count follows the three live flags alone, not the board: the row "stopped with a path"
    // still expects 3.
    EXPECT_EQ(s.live_camera_count(), c.live_count) << c.name;
  }
}

// A visit of an earlier start waits for its decision: new throws wait meanwhile, so the line
// never says "Bereit · wirf!" while the board reads the visit's darts or the banner asks.
TEST(RootStateBindings, TheBoardLineSaysThatThrowsWaitForTheVisitsDecision) {
  // pending says that a decision is open; question tells the two waiting phases apart. Empty text
  // means the board is still being read, any other text means the user is being asked.
  struct Case {
    const char* name;
    bool pending;
    const char* question;
    int darts;
    const char* status;
    const char* colour;
  };
  // The last row has three darts, which would otherwise read "Runde voll · Pfeile ziehen". The
  // open question must win there, because its answer is what the throws wait for.
  const Case cases[] = {
      {"nothing waits", false, "", 2, "Bereit · wirf!", "#79efb6"},
      {"the board is read", true, "", 2, "Board wird geprüft …", "#f5c29a"},
      {"the user is asked", true, "Vor der Unterbrechung: 2 Pfeil(e) im Zug (S6, S13).", 2,
       "Frage oben beantworten · neue Würfe warten", "#f5c29a"},
      {"asked with the visit's three darts", true, "Vor der Unterbrechung: 3 Pfeil(e) im Zug (S6, S13, S1).", 3,
       "Frage oben beantworten · neue Würfe warten", "#f5c29a"},
  };
  for (const Case& c : cases) {
    // The other inputs are set to a ready board with three live cameras, so the row without a
    // pending decision reads "Bereit · wirf!" and a different line can come only from the
    // decision, its text or the darts.
    RootState s;
    s.write_config_path(QStringLiteral("c"));
    s.write_board_running(true);
    s.write_recognition_ready(true);
    s.write_camera_1_live(true);
    s.write_camera_2_live(true);
    s.write_camera_3_live(true);
    s.write_round_dart_count(c.darts);
    s.write_visit_decision_pending(c.pending);
    s.write_interrupted_visit_text(QString::fromUtf8(c.question));
    EXPECT_EQ(s.board_status_text().toStdString(), c.status) << c.name;
    EXPECT_EQ(s.board_status_color(), QColor(c.colour)) << c.name;
  }
}

TEST(RootStateBindings, ComputedPropertiesFollowTheirInputsAndNotify) {
  RootState s;
  QSignalSpy status(&s, &RootState::board_status_textChanged);
  // The path moves the line from "Board noch nicht eingerichtet" to "Board angehalten". A QML
  // binding reads a property again only on its change signal, so a computed value that changes
  // without one would stay stale on the screen.
  s.write_config_path("cfg");
  EXPECT_EQ(s.board_status_text(), "Board angehalten");
  EXPECT_EQ(status.count(), 1);
  s.write_user_name("someone");  // not an input of the line
  EXPECT_EQ(status.count(), 1);
}

// A window size with the two layout switches and the panel width it must give.
struct WindowSize {
  double width, height;
  bool narrow, wide;
  double panel;
};

// Narrow means a width below 900. Wide needs a width of at least 980 that is also greater than the
// height. The panel grows from 330 to 540 at a width of 1000, whatever the height.
TEST(RootStateBindings, LayoutSwitchesFollowTheWindowSize) {
  // The sizes sit on both sides of each limit. 980 × 979 is wide and 980 × 980 is not, since a
  // square window does not count as wide; 1000 × 1000 is not wide either, yet has the 540 panel.
  const WindowSize cases[] = {
      {899, 600, true, false, 330},  {900, 600, false, false, 330}, {979, 600, false, false, 330},
      {980, 979, false, true, 330},  {980, 980, false, false, 330}, {999, 700, false, true, 330},
      {1000, 700, false, true, 540}, {1000, 1000, false, false, 540}, {1280, 800, false, true, 540},
  };
  for (const WindowSize& c : cases) {
    RootState s;
    s.set_window_size(c.width, c.height);
    EXPECT_EQ(s.narrow_layout(), c.narrow) << c.width << "x" << c.height;
    EXPECT_EQ(s.wide_layout(), c.wide) << c.width << "x" << c.height;
    EXPECT_EQ(s.panel_width(), c.panel) << c.width << "x" << c.height;
    // The title's place is the same in the narrow, the middle and the wide layout.
    EXPECT_EQ(s.title_text_x(), 121) << c.width;
  }
}

// All steps work on one state, and each builds on what the earlier ones left behind, such as the
// stored row and the running board. Moving a step changes what the later ones prove.
TEST(RootStateBindings, LivePreviewAndPicturesNeeded) {
  RootState s;
  s.write_signed_in(true);
  s.write_board_running(true);
  s.write_page(1);
  EXPECT_TRUE(s.live_preview_running());  // no stored view shown
  EXPECT_TRUE(s.previews_visible());
  // A stored calibration shown on the camera page, the board view off: no pictures needed.
  s.rows("saved_view_rows")->set_rows({{{"available", true}}});
  // Still the same page and a running board: the stored row alone turned the live preview off, and
  // with it the need for pictures.
  EXPECT_FALSE(s.live_preview_running());
  EXPECT_FALSE(s.previews_visible());
  s.write_board_view(true);
  EXPECT_TRUE(s.previews_visible());
  s.write_board_view(false);
  // Each flag is switched on and off again by itself. The check after switching off shows that the
  // pictures came from this flag and that nothing stays behind for the next one.
  for (auto open : {&RootState::write_setup_wizard_active, &RootState::write_quick_calibration_open}) {
    (s.*open)(true);
    EXPECT_TRUE(s.previews_visible());
    (s.*open)(false);
    EXPECT_FALSE(s.previews_visible());
  }
  // Camera indexes start at 0, so 0 is an open preview and -1 is none. A test for "not zero" in
  // the code would miss the first camera.
  s.write_preview_camera(0);
  EXPECT_TRUE(s.previews_visible());
  s.write_preview_camera(-1);
  // On this page pictures are needed although the stored view is still loaded; that view replaces
  // them only on the camera page.
  s.write_page(5);
  EXPECT_TRUE(s.previews_visible());
  // Signing out outranks the page: the same state that needed pictures a step ago now needs none.
  s.write_signed_in(false);
  EXPECT_FALSE(s.previews_visible());
  s.write_signed_in(true);
  s.write_preview_only(true);
  EXPECT_TRUE(s.live_preview_running());  // a preview shows live pictures even over a stored view
}

// One state in which an install is allowed, then one blocking condition at a time, so that each
// condition is shown to be enough by itself.
TEST(RootStateBindings, UpdateInstallAllowedOnlyWhenNothingIsUnderWay) {
  auto ready = [] {
    // RootState is a QObject and can be neither copied nor moved, so the helper hands it out
    // through a unique_ptr.
    auto s = std::make_unique<RootState>();
    s->write_signed_in(true);
    return s;
  };
  // The starting point must be allowed, or the rows below would pass without showing anything. No
  // update is offered here: whether one exists and is downloaded is checked apart from this
  // property, in the install request.
  EXPECT_TRUE(ready()->update_install_allowed());
  using Block = void (*)(RootState&);
  // The lambdas capture nothing and therefore convert to plain function pointers, which lets one
  // table hold them all. A condition added to the property belongs here as a further row.
  const std::pair<const char*, Block> blocks[] = {
      {"consent", [](RootState& s) { s.write_consent_required(true); }},
      {"needs setup", [](RootState& s) { s.write_needs_setup(true); }},
      {"wizard", [](RootState& s) { s.write_setup_wizard_active(true); }},
      {"quick calibration", [](RootState& s) { s.write_quick_calibration_open(true); }},
      {"manual editor", [](RootState& s) { s.write_manual_editor_open(true); }},
      {"remote control", [](RootState& s) { s.write_remote_controlled(true); }},
      {"a dart in the board", [](RootState& s) { s.write_round_dart_count(1); }},
      {"busy", [](RootState& s) { s.write_busy(true); }},
      {"updater busy", [](RootState& s) { s.write_update_busy(true); }},
      {"installing", [](RootState& s) { s.write_update_installing(true); }},
      {"signed out", [](RootState& s) { s.write_signed_in(false); }},
  };
  for (const auto& [name, block] : blocks) {
    auto s = ready();
    block(*s);
    EXPECT_FALSE(s->update_install_allowed()) << name;
  }
}

// The handlers compare with the state found at installation. Filling the state first and
// installing afterwards therefore raises nothing for the values already there.
TEST(RootStateHandlers, NoHandlerFiresForInitialValuesOrBeforeInstallation) {
  RootState s;
  QSignalSpy visible(&s, &RootState::preview_visible_changed);
  QSignalSpy board_view(&s, &RootState::board_view_toggled);
  s.write_signed_in(true);
  s.write_board_running(true);
  s.write_page(1);  // pictures now needed, but the handlers are not installed yet
  EXPECT_EQ(visible.count(), 0);
  s.install_change_handlers();
  // Page 1 had pictures before the installation, so leaving it is the first real change, and it
  // must arrive as one signal with false.
  s.write_page(2);
  ASSERT_EQ(visible.count(), 1);
  // takeFirst also empties the spy, so the count after the next page change starts again from 0.
  EXPECT_EQ(visible.takeFirst().at(0).toBool(), false);
  s.write_page(1);
  ASSERT_EQ(visible.count(), 1);
  EXPECT_EQ(visible.takeFirst().at(0).toBool(), true);
  // The board view was off throughout, so the page changes, which would switch it off, had nothing
  // to report.
  EXPECT_EQ(board_view.count(), 0);
}

// The board view belongs to a running board on the current page. Both ways of leaving that
// situation must clear the property and also tell the listeners, once.
TEST(RootStateHandlers, BoardViewGoesOffWhenTheBoardStopsOrThePageChanges) {
  for (const bool by_page : {false, true}) {
    RootState s;
    s.install_change_handlers();
    s.write_signed_in(true);
    s.write_board_running(true);
    s.write_page(1);
    s.write_board_view(true);
    // The spy starts after the view was switched on, so the one signal it counts is the switching
    // off.
    QSignalSpy toggled(&s, &RootState::board_view_toggled);
    if (by_page) {
      s.write_page(0);
    } else {
      s.write_board_running(false);
    }
    EXPECT_FALSE(s.board_view());
    ASSERT_EQ(toggled.count(), 1) << by_page;
    EXPECT_FALSE(toggled.at(0).at(0).toBool());
  }
  // The counterpart with the view already off: a page change must not raise the signal again for a
  // value that stays the same.
  RootState s;
  s.install_change_handlers();
  QSignalSpy toggled(&s, &RootState::board_view_toggled);
  s.write_page(3);  // board view off already: nothing
  EXPECT_EQ(toggled.count(), 0);
}

// The first case meets all three conditions and each further case breaks one of them: no wizard,
// step 2, page 5. A case that raised would show which condition is no longer looked at.
TEST(RootStateHandlers, SavedSelectionStartsThePreviewOnlyInWizardStepOneOnTheCameraPage) {
  struct Case {
    bool wizard;
    int step, page;
    bool raises;
  };
  for (const Case c : {Case{true, 1, 1, true}, Case{false, 1, 1, false}, Case{true, 2, 1, false},
                       Case{true, 1, 5, false}}) {
    RootState s;
    s.install_change_handlers();
    s.write_setup_wizard_active(c.wizard);
    s.write_setup_wizard_step(c.step);
    s.write_page(c.page);
    // Mode 4 differs from the default 0, so the argument checked below proves that the selected
    // mode is passed on.
    s.write_selected_camera_mode(4);
    QSignalSpy preview(&s, &RootState::start_preview);
    // Everything else is in place by now; the change of this flag from false to true is the
    // trigger.
    s.write_camera_selection_saved(true);
    ASSERT_EQ(preview.count(), c.raises ? 1 : 0) << c.wizard << c.step << c.page;
    if (c.raises) {
      EXPECT_EQ(preview.at(0).at(0).toInt(), 4);
    }
  }
}

// With live pictures the index opens the preview dialog. Without them it opens the stored
// calibration for correction, and only if the row exists, the view is complete, the row is
// available and nothing is busy.
TEST(RootFunctions, OpenCameraView) {
  {  // live pictures: the preview dialog, even while busy
    RootState s;
    s.write_board_running(true);
    s.write_busy(true);
    QSignalSpy preview(&s, &RootState::set_preview_camera);
    s.open_camera_view(1);
    EXPECT_EQ(s.preview_camera(), 1);
    ASSERT_EQ(preview.count(), 1);
    EXPECT_EQ(preview.at(0).at(0).toInt(), 1);
  }
  // One try on a stored view: index is the camera asked for, the flags are its conditions, and
  // raises says whether the correction may open.
  struct Stored {
    const char* name;
    int index;
    bool complete, busy, available;
    bool raises;
  };
  const Stored cases[] = {
      {"complete", 1, true, false, true, true},
      {"no such row", 2, true, false, true, false},
      {"negative", -1, true, false, true, false},
      {"incomplete", 0, false, false, true, false},
      {"busy", 0, true, true, true, false},
      {"view not available", 0, true, false, false, false},
  };
  for (const Stored& c : cases) {
    RootState s;
    // Two rows make 0 and 1 the valid indexes. Index 2 is the first one past the end and -1 the
    // first one before the start; both must be turned down before a row is read.
    s.rows("saved_view_rows")->set_rows({{{"available", c.available}}, {{"available", c.available}}});
    s.write_saved_view_complete(c.complete);
    s.write_busy(c.busy);
    QSignalSpy correction(&s, &RootState::open_calibration_for_correction);
    QSignalSpy preview(&s, &RootState::set_preview_camera);
    s.open_camera_view(c.index);
    EXPECT_EQ(correction.count(), c.raises ? 1 : 0) << c.name;
    // A refused request must not fall back to the live preview, since the board is not running and
    // there are no live pictures to show.
    EXPECT_EQ(preview.count(), 0) << c.name;
    if (c.raises) {
      EXPECT_EQ(correction.at(0).at(0).toInt(), c.index);
    }
  }
}

// The button has three meanings, tested in this order: a running board is stopped, a board without
// a path goes to the setup, and a stopped board with a path is started.
TEST(RootFunctions, ToggleBoard) {
  {
    RootState s;  // not set up: the wizard's welcome page, no callback
    // Busy does not hold back the way into the setup.
    s.write_busy(true);
    QSignalSpy start(&s, &RootState::start_board);
    QSignalSpy stop(&s, &RootState::stop_board);
    s.toggle_board();
    EXPECT_TRUE(s.setup_wizard_active());
    EXPECT_EQ(s.setup_wizard_step(), 0);
    EXPECT_EQ(s.page(), 8);
    EXPECT_EQ(start.count() + stop.count(), 0);
  }
  {
    RootState s;
    s.write_config_path("/cfg/native-config.json");
    // The flag differs from its default so that the second argument of start_board is seen to come
    // from it.
    s.write_local_test(true);
    QSignalSpy start(&s, &RootState::start_board);
    s.toggle_board();
    ASSERT_EQ(start.count(), 1);
    EXPECT_EQ(start.at(0).at(0).toString(), "/cfg/native-config.json");
    EXPECT_TRUE(start.at(0).at(1).toBool());
  }
  {
    RootState s;  // running: stop, even without a path
    s.write_board_running(true);
    QSignalSpy stop(&s, &RootState::stop_board);
    s.toggle_board();
    EXPECT_EQ(stop.count(), 1);
    // The path is empty here, which on a stopped board would lead to page 8. Staying on page 0
    // shows that running is looked at first.
    EXPECT_EQ(s.page(), 0);
  }
}

// A selection counts only with three different choices above 0. Entry 0 of the device list is its
// text line, "Kameras werden gesucht …" at the start, and no camera.
TEST(RootFunctions, ConfirmCameraSelection) {
  struct Case {
    int a, b, c;
    bool raises;
  };
  // The three doubles cover each pair: 1, 2, 2 has the second and third alike, 1, 1, 2 the first
  // and second, 2, 1, 2 the first and third. The accepted 3, 1, 2 is unsorted, so swapped
  // arguments would show below.
  for (const Case c : {Case{3, 1, 2, true}, Case{1, 2, 2, false}, Case{1, 1, 2, false},
                       Case{2, 1, 2, false}, Case{0, 1, 2, false}, Case{-1, 1, 2, false}}) {
    RootState s;
    // The flag starts as true because the call must clear it in the refused cases too; otherwise
    // an old selection would still count as saved after a bad one.
    s.write_camera_selection_saved(true);
    s.write_camera_choice_1(c.a);
    s.write_camera_choice_2(c.b);
    s.write_camera_choice_3(c.c);
    QSignalSpy select(&s, &RootState::select_cameras);
    s.confirm_camera_selection();
    EXPECT_FALSE(s.camera_selection_saved());
    ASSERT_EQ(select.count(), c.raises ? 1 : 0) << c.a << c.b << c.c;
    if (c.raises) {
      EXPECT_EQ(select.at(0).at(0).toInt(), c.a);
      EXPECT_EQ(select.at(0).at(1).toInt(), c.b);
      EXPECT_EQ(select.at(0).at(2).toInt(), c.c);
    }
  }
}

// These requests work without install_change_handlers: the root connects them itself, one callback
// for each request.
TEST(RootRequests, TitleBarRequestsRaiseTheWindowCallbacks) {
  RootState s;
  QSignalSpy minimize(&s, &RootState::minimize_window);
  QSignalSpy maximize(&s, &RootState::toggle_maximized);
  QSignalSpy close(&s, &RootState::close_window);
  emit s.request_minimize();
  emit s.request_toggle_maximize();
  emit s.request_close();
  EXPECT_EQ(minimize.count(), 1);
  EXPECT_EQ(maximize.count(), 1);
  EXPECT_EQ(close.count(), 1);
}

// The request checks the conditions again by itself and does not rely on a hidden or disabled
// button.
TEST(RootRequests, InstallUpdateOnlyWhenOfferedDownloadedAndAllowed) {
  struct Case {
    bool available, downloaded, allowed;
  };
  for (const Case c : {Case{true, true, true}, Case{true, false, true}, Case{false, true, true},
                       Case{true, true, false}}) {
    RootState s;
    // In an otherwise fresh state signing in is all that update_install_allowed needs, so this one
    // flag stands for allowed or not.
    s.write_signed_in(c.allowed);
    s.write_update_available(c.available);
    s.write_update_downloaded(c.downloaded);
    QSignalSpy install(&s, &RootState::install_update);
    emit s.request_install_update();
    const bool expected = c.available && c.downloaded && c.allowed;
    EXPECT_EQ(install.count(), expected ? 1 : 0);
    // The flag turns true together with the callback. As it also blocks update_install_allowed, a
    // second request during the install is turned down.
    EXPECT_EQ(s.update_installing(), expected);
  }
}

// The property is only a name for a stored picture. QML caches pictures by URL, so a new picture
// needs a new URL to be fetched and shown.
TEST(RootStateImages, APictureHasAFreshUrlAndClears) {
  RootState s;
  QSignalSpy changed(&s, &RootState::camera_image_2Changed);
  QImage picture(4, 3, QImage::Format_RGB888);
  picture.fill(Qt::red);
  s.set_image("camera_image_2", picture);
  const QString first = s.camera_image_2();
  EXPECT_TRUE(first.startsWith("image://root/camera_image_2/")) << first.toStdString();
  // The very same pixels are set again: the URL must change with each call, not with the content.
  s.set_image("camera_image_2", picture);
  EXPECT_NE(s.camera_image_2(), first);  // a new picture, a new URL
  EXPECT_EQ(changed.count(), 2);
  const QString id = s.camera_image_2().mid(QStringLiteral("image://root/").size());
  EXPECT_EQ(s.images()->take_for(id).pixelColor(0, 0), QColor(Qt::red));
  EXPECT_TRUE(s.images()->take_for(first.mid(13)).isNull());  // the old URL names nothing now
  // A null picture clears the property to the empty text, which is the third change after the two
  // pictures.
  s.set_image("camera_image_2", QImage());
  EXPECT_EQ(s.camera_image_2(), QString());
  EXPECT_EQ(changed.count(), 3);
}

// "…/clip/x,y,w,h" asks the provider for a rectangle of the picture, cut off at its edges.
TEST(RootStateImages, ProviderServesARectangleOfAPicture) {
  RootState s;
  QImage picture(20, 10, QImage::Format_RGB32);
  // Each pixel gets its own colour, so one compared pixel tells where a crop begins: (3, 4) is red
  // 30, green 80. The largest values, 190 and 180, stay within a colour channel.
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 20; ++x) picture.setPixel(x, y, qRgb(x * 10, y * 20, 0));
  }
  s.set_image("manual_image", picture);
  RootImageProvider provider(s.images());
  const QString id = s.manual_image().mid(QStringLiteral("image://root/").size());
  struct Case {
    const char* clip;
    QSize size;
    QPoint first;  // the picture pixel at the crop's (0, 0)
  };
  // "17,8,56,31" reaches far over the edge of the 20 × 10 picture and leaves 20 - 17 = 3 by 10 - 8
  // = 2 pixels. "25,0,5,5" starts beyond the right edge and leaves nothing; three numbers or
  // letters are no rectangle and give no picture, not the whole one.
  for (const Case& c : {Case{"3,4,5,2", {5, 2}, {3, 4}}, Case{"17,8,56,31", {3, 2}, {17, 8}},
                        Case{"0,0,20,10", {20, 10}, {0, 0}}, Case{"25,0,5,5", {}, {}},
                        Case{"1,2,3", {}, {}}, Case{"a,b,c,d", {}, {}}}) {
    SCOPED_TRACE(c.clip);
    QSize size;
    const QImage crop = provider.requestImage(id + "/clip/" + c.clip, &size, QSize());
    // A null QImage has the size 0 × 0, while a default QSize is -1 × -1. The null case is mapped
    // to QSize() so that it equals the table's empty entry.
    EXPECT_EQ(crop.isNull() ? QSize() : crop.size(), c.size);
    if (!c.size.isEmpty()) { EXPECT_EQ(crop.pixel(0, 0), picture.pixel(c.first)); }
  }
  QSize size;
  // Without the "/clip/" part the same id still gives the whole picture.
  EXPECT_EQ(provider.requestImage(id, &size, QSize()).size(), QSize(20, 10));
}

// The image loader keeps a file's bytes: a rows model's picture is decoded only when the
// provider is asked for it, an image property at once; a file that does not decode is no picture.
TEST(RootStateImages, PicturesLoadedFromFilesShowTheirPixels) {
  testing::TempFolder files("orv-ui-images");
  QImage drawn(8, 6, QImage::Format_RGB888);
  drawn.fill(QColor(20, 160, 96));
  // One odd pixel in the last corner shows later that the picture is neither shifted nor mirrored.
  // PNG keeps colours exactly, so they can be compared without a tolerance.
  drawn.setPixelColor(7, 5, QColor(230, 40, 40));
  const QString png = QString::fromStdString((files / "overlay.png").string());
  ASSERT_TRUE(drawn.save(png));
  // The file starts like a real PNG, so a look at the name or the first bytes is not enough to
  // turn it down; it has to fail in reading the picture.
  const std::string broken = files.write("broken.png", "\x89PNG\r\n\x1a\n not a picture").string();

  RootState s;
  RootStateView view(s, {});
  EXPECT_FALSE(view.load_picture(broken));
  EXPECT_FALSE(view.load_picture((files / "missing.png").string()));
  const std::optional<ui_controller::Picture> loaded = view.load_picture(png.toStdString());
  // The assert comes before the optional is used: reading an empty one through the arrow is
  // undefined.
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->width, 8);
  EXPECT_EQ(loaded->height, 6);

  // The same picture takes both ways to the screen, as a cell of a rows model and as an image
  // property, and must look the same at the end of each.
  view.set("saved_view_rows", ui_controller::Rows{ui_controller::Row{{{"overlay", *loaded}, {"available", true}}}});
  const QString row_url = s.rows("saved_view_rows")->get(0).value("overlay").toString();
  view.set("camera_1_overlay", *loaded);
  RootImageProvider provider(s.images());
  for (const QString& url : {row_url, s.camera_1_overlay()}) {
    SCOPED_TRACE(url.toStdString());
    ASSERT_TRUE(url.startsWith("image://root/"));
    // A row's URL has the same form as a property's, so one provider serves both.
    const QString id = url.mid(QStringLiteral("image://root/").size());
    QSize size;
    const QImage shown = provider.requestImage(id, &size, QSize());
    EXPECT_EQ(size, QSize(8, 6));
    EXPECT_EQ(shown.pixelColor(0, 0), QColor(20, 160, 96));
    EXPECT_EQ(shown.pixelColor(7, 5), QColor(230, 40, 40));
    // From (6, 4) the 8 × 6 picture has 2 × 2 pixels left. The crop's (1, 1) is therefore the
    // picture's (7, 5), the odd pixel.
    const QImage corner = provider.requestImage(id + "/clip/6,4,5,5", &size, QSize());
    EXPECT_EQ(corner.size(), QSize(2, 2));
    EXPECT_EQ(corner.pixelColor(1, 1), QColor(230, 40, 40));
  }
  // A row's bytes that do not decode show nothing.
  ui_controller::Picture garbage{8, 6, nullptr, std::make_shared<const std::vector<std::uint8_t>>(40, 7)};
  // Forty equal bytes form no picture, although the width and height beside them claim 8 × 6. The
  // size given with a picture must not be taken as proof that it can be shown.
  view.set("saved_view_rows", ui_controller::Rows{ui_controller::Row{{{"overlay", garbage}, {"available", true}}}});
  const QString garbage_url = s.rows("saved_view_rows")->get(0).value("overlay").toString();
  QSize size;
  EXPECT_TRUE(provider.requestImage(garbage_url.mid(13), &size, QSize()).isNull());
}

// A reset makes a view build all its rows anew. With an unchanged row count the model reports
// single rows instead, so the view keeps its items.
TEST(RowsModelTest, SameCountUpdatesRowsInPlace) {
  RowsModel model({"label", "x"});
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  QSignalSpy data(&model, &QAbstractItemModel::dataChanged);
  // The count goes from 0 to 2, which is the case that needs a reset.
  model.set_rows({{{"label", "a"}, {"x", 0.1}}, {{"label", "b"}, {"x", 0.2}}});
  EXPECT_EQ(reset.count(), 1);
  // Only the second row differs, 0.2 against 0.3. One dataChanged for row 1 is expected and none
  // for the equal first row.
  model.set_rows({{{"label", "a"}, {"x", 0.1}}, {{"label", "b"}, {"x", 0.3}}});
  EXPECT_EQ(reset.count(), 1);
  ASSERT_EQ(data.count(), 1);
  EXPECT_EQ(data.at(0).at(0).value<QModelIndex>().row(), 1);
  // A single cell can be written without handing over all rows. The two calls after it name a row
  // and a role that do not exist and must change nothing.
  model.set_cell(0, "x", 0.5);
  model.set_cell(5, "x", 0.5);       // no such row
  model.set_cell(0, "nope", 0.5);    // no such role
  EXPECT_EQ(model.get(0).value("x").toDouble(), 0.5);
  // Roles are numbered from Qt::UserRole in the order given to the constructor, so the first one
  // is "label". Changing that order changes what the numbers mean.
  EXPECT_EQ(model.data(model.index(1), Qt::UserRole).toString(), "b");
  // Two signals in all: one from the second set_rows and one from the valid set_cell.
  EXPECT_EQ(data.count(), 2);
}

}  // namespace
}  // namespace orv::main_window
