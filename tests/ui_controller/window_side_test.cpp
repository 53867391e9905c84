// What runs on the UI thread beside the worker's posts: the camera-mode drop-downs and their
// handlers, the manual editor's handlers, and the results whose effect depends on the window's
// state (the camera page's message, a camera's calibration, the manual step, the saved view,
// the import's pictures).
#include "ui_controller/calibration_results.h"
#include "ui_controller/camera_results.h"
#include "ui_controller/manual_editor.h"
#include "ui_controller/mode_choices.h"
#include "ui_controller/results.h"
#include "ui_controller/status_updates.h"

#include "board_status/start_refusals.h"
#include "localization/localization.h"
#include "support/temp_folder.h"
#include "ui_test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace orv::ui_controller {
namespace {

namespace fs = std::filesystem;

Json mode(int width, int height, int fps, Json extra = Json::object()) {
  Json m = {{"width", width}, {"height", height}, {"fps", fps}, {"fourcc", "MJPG"}};
  m.update(extra);
  return m;
}

const Json kModes = Json::array({mode(1280, 720, 30), mode(1280, 720, 60, {{"mode_verified", false}}), mode(1920, 1080, 30)});

TEST(UiModeChoices, TheDropDownsShowTheModesOfTheSelectedResolution) {
  RecordingView view;
  show_camera_mode_choices(view, kModes, 1);
  EXPECT_EQ(view.list("resolution_labels"), (StringList{"1280 × 720", "1920 × 1080"}));
  EXPECT_EQ(view.list("frame_rate_labels"), (StringList{"30 FPS · MJPG", "60 FPS · MJPG · Test"}));
  EXPECT_EQ(view.number("selected_resolution"), 0);
  EXPECT_EQ(view.number("selected_frame_rate"), 1);
  EXPECT_EQ(view.number("selected_camera_mode"), 1);
  show_camera_mode_choices(view, kModes, 9);
  EXPECT_EQ(view.number("selected_camera_mode"), 2) << "beyond the list: the last mode";
  EXPECT_EQ(view.number("selected_resolution"), 1);
  show_camera_mode_choices(view, Json::array(), 0);
  EXPECT_EQ(view.list("resolution_labels"), StringList{"Kein gemeinsamer Kameramodus ab 640 × 480"});
  EXPECT_EQ(view.list("frame_rate_labels"), StringList{});
  for (const char* selected : {"selected_resolution", "selected_frame_rate", "selected_camera_mode"}) {
    EXPECT_EQ(view.number(selected), -1) << selected;
  }
}

TEST(UiModeChoices, ANewResolutionKeepsTheFrameRateWhereItCan) {
  RecordingView view;
  view.set("setup_wizard_active", true);
  apply_camera_modes(view, kModes, 1);  // 1280 × 720 at 60
  ASSERT_TRUE(view.raise("choose_resolution", {1}));
  EXPECT_EQ(view.number("selected_camera_mode"), 2) << "1920 × 1080 offers no 60: its 30";
  ASSERT_TRUE(view.raise("choose_resolution", {0}));
  EXPECT_EQ(view.number("selected_camera_mode"), 0) << "back to 30";
  apply_camera_modes(view, kModes, 1);
  ASSERT_TRUE(view.raise("choose_resolution", {0}));
  EXPECT_EQ(view.number("selected_camera_mode"), 1) << "the same resolution keeps 60";
  ASSERT_TRUE(view.raise("choose_frame_rate", {0}));
  EXPECT_EQ(view.number("selected_camera_mode"), 0);
  view.invoked.clear();
  ASSERT_TRUE(view.raise("choose_frame_rate", {5}));
  ASSERT_TRUE(view.raise("choose_resolution", {-1}));
  EXPECT_TRUE(view.invoked.empty()) << "rows out of range change nothing";

  apply_camera_modes(view, Json::array(), 0);
  ASSERT_TRUE(view.raise("choose_frame_rate", {0}));
  EXPECT_TRUE(view.invoked.empty()) << "no resolution selected";
}

TEST(UiModeChoices, AChosenModeRestartsThePreviewOrChangesTheResolution) {
  struct Case {
    const char* what;
    bool wizard;
    std::string config;
    bool running;
    bool preview;
    std::string raised;
  };
  const std::vector<Case> cases = {
      {"set-up board outside the wizard", false, "/p/c.json", true, false, "change_resolution"},
      {"inside the wizard", true, "/p/c.json", false, false, "start_preview"},
      {"without a calibration", false, "", false, false, "start_preview"},
      {"the board scores", false, "", true, false, ""},
      {"the preview runs", true, "", true, true, "start_preview"},
  };
  for (const Case& c : cases) {
    RecordingView view;
    view.set("setup_wizard_active", c.wizard);
    view.set("config_path", c.config);
    view.set("board_running", c.running);
    view.set("preview_only", c.preview);
    apply_camera_modes(view, kModes, 0);
    ASSERT_TRUE(view.raise("choose_resolution", {1}));
    if (c.raised.empty()) {
      EXPECT_TRUE(view.invoked.empty()) << c.what;
    } else {
      ASSERT_EQ(view.invoked.size(), 1u) << c.what;
      EXPECT_EQ(view.invoked[0].first, c.raised) << c.what;
      EXPECT_TRUE(testing::same_value(view.invoked[0].second[0], Value(2))) << c.what;
    }
  }
}

TEST(UiManualEditor, PointsStayInsideThePictureAndTheActionsSendTheirCommands) {
  RecordingView view;
  ui_result::open_manual_editor(view, "/none.png", Json::array({{0.2, 0.2}}), 1, 1280, 1, "");
  move_manual_point(view, 0, 1.0, 0.7);
  move_manual_point(view, 1, -0.2, 0.1);
  move_manual_point(view, 4, 0.3, 0.3);  // a fifth point
  const Rows rows = view.rows("manual_points");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_NEAR(std::get<double>(rows[0].cells[1].second), 1.0 - 1.0 / 1280, 1e-12);
  EXPECT_EQ(std::get<double>(rows[0].cells[2].second), 0.0) << "a picture one pixel high";
  EXPECT_EQ(std::get<double>(rows[1].cells[1].second), 0.0);
  EXPECT_EQ(std::get<std::string>(rows[1].cells[0].second), "6/10");
  view.set("manual_points_changed", true);
  view.set("calibration_checked", true);
  move_manual_point(view, 2, 0.4, 0.0);
  EXPECT_FALSE(view.flag("manual_points_changed"));
  EXPECT_FALSE(view.flag("calibration_checked"));

  auto channel = std::make_shared<UiCommandChannel>(kUiCommandSlots);
  UiCommandSender sender(channel);
  view.set("manual_points_changed", true);
  preview_manual_points(view, sender);
  EXPECT_FALSE(view.flag("manual_points_changed"));
  EXPECT_TRUE(view.flag("busy"));
  std::optional<UiCommand> sent = channel->try_receive();
  ASSERT_TRUE(sent);
  const Json points = std::get<command::PreviewManualPoints>(*sent).points;
  ASSERT_EQ(points.size(), 4u);
  EXPECT_NEAR(points[0][0].get<double>(), 1.0 - 1.0 / 1280, 1e-12);

  for (const auto& [manual, camera, next] : {std::tuple{true, 0, true}, {true, 1, true}, {true, 2, false}, {false, 0, false}}) {
    view.set("manual_calibration_mode", manual);
    view.set("manual_editor_camera", camera);
    finish_manual_edit(view, sender, true);
    sent = channel->try_receive();
    ASSERT_TRUE(sent);
    EXPECT_EQ(std::get<command::FinishManualEdit>(*sent).next_camera, next) << manual << " " << camera;
  }

  // A full channel drops the command and leaves busy alone.
  for (std::size_t i = 0; i < kUiCommandSlots; ++i) ASSERT_EQ(sender.try_send(command::StopBoard{}), UiCommandChannel::SendResult::Sent);
  view.set("busy", false);
  finish_manual_edit(view, sender, false);
  EXPECT_FALSE(view.flag("busy"));
}

TEST(UiResults, TheCameraPagesMessageAfterASearch) {
  struct Case {
    const char* what;
    bool saved, reset, missing, english;
    std::size_t found;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"reset notice", true, true, false, false, 3,
       "Kameraeinrichtung nach dem Update zurückgesetzt. Bitte die drei Kameras neu auswählen und einmal kalibrieren. "
       "Anmeldung und ausstehende Würfe bleiben erhalten."},
      {"reset notice in English", false, true, false, true, 0,
       "Camera setup was reset after the update. Select your three cameras and recalibrate once. Your sign-in and "
       "pending throws are retained."},
      {"saved with formats missing", true, false, true, false, 3,
       "Formatangaben fehlen bei mindestens einer Kamera. Auflösung und FPS sind als Testauswahl verfügbar; vor dem "
       "Speichern Vorschau prüfen."},
      {"saved", true, false, false, false, 3, "Gespeicherte Kameras und Einstellungen geladen."},
      {"two found", false, false, false, false, 2,
       "2 Kameras gefunden. Ordne drei verschiedene Kameras zu und speichere die Auswahl."},
      {"none found", false, false, false, false, 0,
       "Keine Kameras gefunden. USB-Verbindung und Windows-Kamerazugriff prüfen."},
  };
  for (const Case& c : cases) {
    localization::set_ui_english(c.english);
    RecordingView view;
    ui_result::CameraInventory inventory;
    inventory.selection_saved = c.saved;
    inventory.reset_notice = c.reset;
    inventory.formats_missing = c.missing;
    inventory.devices_found = c.found;
    ui_result::camera_inventory(view, inventory);
    EXPECT_EQ(view.text("camera_message"), c.message) << c.what;
  }
  localization::set_ui_english(false);
}

TEST(UiResults, CalibrationResultsFollowTheWindowsState) {
  testing::TempFolder files("orv-ui-results");
  const std::string overlay = files.write("overlay.png", "\x89PNG overlay").string();
  RecordingView view;

  // A click on the 20 never moves the stage; the automatic third camera outside the wizard keeps
  // the step.
  ui_result::mark_twenty_2(view, {"Spinne & 20 erkannt", "Kamera 1 erkannt.", overlay, 0, true, false});
  EXPECT_EQ(view.number("calibration_stage"), 0);
  EXPECT_TRUE(view.flag("camera_1_calibrated"));
  EXPECT_EQ(view.picture("camera_1_overlay").file->size(), 12u);
  ui_result::mark_twenty_2(view, {"Board nicht sicher erkannt", "Kamera 3: x", std::string("/missing.png"), 2, false, true});
  EXPECT_EQ(view.number("calibration_stage"), 3);
  EXPECT_EQ(view.number("setup_wizard_step"), 0);
  EXPECT_TRUE(view.picture("camera_3_overlay").empty()) << "a picture that does not load leaves the old one";
  EXPECT_FALSE(view.flag("calibration_checked"));

  // The manual step: committed with a loadable overlay marks the camera; cancelled only closes.
  view.set("manual_editor_open", true);
  ui_result::finish_manual_edit_3(view, false, {{"camera", 1}, {"calibration", {{"overlay", overlay}}}});
  EXPECT_FALSE(view.flag("manual_editor_open"));
  EXPECT_FALSE(view.flag("camera_2_calibrated"));
  view.set("camera_3_calibrated", true);
  ui_result::finish_manual_edit_3(view, true, {{"camera", 1}, {"calibration", {{"overlay", overlay}}}});
  EXPECT_TRUE(view.flag("camera_2_calibrated"));
  EXPECT_EQ(view.text("camera_2_result"), "Manuell ausgerichtet");
  EXPECT_TRUE(view.flag("calibration_checked")) << "all three now";
  ui_result::finish_manual_edit_3(view, true, {{"calibration", {{"overlay", overlay}}}});  // no camera number
  EXPECT_EQ(view.text("calibration_message"),
            "Kamera manuell ausgerichtet. Alle drei Kameras prüfen, dann Speichern & Board starten.");

  // The snapshot opens the calibration page unless a calibration is under way.
  view.set("page", 1);
  ui_result::take_calibration_snapshot(view, {overlay, overlay, overlay, overlay}, false, true);
  EXPECT_EQ(view.number("page"), 1);
  ui_result::take_calibration_snapshot(view, {overlay}, false, false);
  EXPECT_EQ(view.number("page"), 5);

  // The preview inside the wizard counts the board as empty; outside it the check is cleared.
  view.set("setup_wizard_active", true);
  ui_result::start_preview_2(view, 320, 240);
  EXPECT_TRUE(view.flag("board_empty_confirmed"));
  EXPECT_DOUBLE_EQ(view.real("camera_aspect"), 320.0 / 240.0);
  view.set("setup_wizard_active", false);
  ui_result::start_preview_2(view, 320, 240);
  EXPECT_FALSE(view.flag("board_empty_confirmed"));
  EXPECT_EQ(view.text("camera_message"), "Vorschau aktiv. Hier werden noch keine Würfe gezählt.");
  // Regression: the line went on saying the preview ran after it was stopped. A board that
  // scored keeps the page's line.
  ui_result::stop_board(view);
  EXPECT_FALSE(view.flag("preview_only"));
  EXPECT_EQ(view.text("camera_message"), "");
  ui_result::save_camera_setup(view, "/cfg.json");
  ui_result::start_board(view, 1.5, "");
  ui_result::stop_board(view);
  EXPECT_EQ(view.text("camera_message"), "Kameras, Auflösung und FPS gespeichert.");

  // The rendered spider shows only when its picture loads.
  view.set("manual_points_changed", false);
  ui_result::preview_manual_points(view, "/missing.png");
  EXPECT_FALSE(view.flag("manual_points_changed"));
  ui_result::preview_manual_points(view, overlay);
  EXPECT_TRUE(view.flag("manual_points_changed"));
}

// Regression: the guided set-up asked to click the 20 once, but a click on the camera's picture
// there opens its four-point editor; elsewhere the click does mark the 20.
TEST(UiResults, AnUncertainTwentyAsksForWhatTheClickDoes) {
  const ui_result::CameraCalibrated uncertain{ui_result::kTwentyUnsureLine,
                                              "Kamera 2: 20 unsicher: einmal auf das 20er-Feld klicken", std::nullopt,
                                              1, false, true};
  RecordingView view;
  view.set("setup_wizard_active", true);
  ui_result::mark_twenty_2(view, uncertain);
  EXPECT_EQ(view.text("calibration_message"), "Kamera 2: 20 nicht sicher erkannt · Bild anklicken und korrigieren.");
  EXPECT_EQ(view.text("camera_2_result"), "20 nicht sicher · Bild anklicken und korrigieren");
  view.set("setup_wizard_active", false);
  ui_result::mark_twenty_2(view, uncertain);
  EXPECT_EQ(view.text("calibration_message"), "Kamera 2: 20 unsicher: einmal auf das 20er-Feld klicken");
  // Where the click marks the 20, the card says where it goes: the picture shows no 20 of its own.
  EXPECT_EQ(view.text("camera_2_result"), "20 nicht sicher · im Bild auf das 20er-Feld des Boards klicken");
  // Another refusal keeps the library's reason in the set-up too.
  view.set("setup_wizard_active", true);
  ui_result::mark_twenty_2(view, {"Board nicht sicher erkannt", "Kamera 2: Spinne nicht sicher", std::nullopt, 1, false, true});
  EXPECT_EQ(view.text("calibration_message"), "Kamera 2: Spinne nicht sicher");
}

// Regression: a failed quick calibration's error stayed on the set-up pages after the
// calibration was saved and after the dialog was closed.
TEST(UiResults, AQuickCalibrationsErrorGoesOnceSavedOrClosed) {
  const std::string error = "Schnellkalibrierung benötigt ein bestätigtes Leerbild und drei gültige automatische "
                            "Kalibrierungen. Manuelle Änderungen bitte im Einrichtungsassistenten prüfen und speichern.";
  const struct {
    const char* name;
    std::function<void(RecordingView&)> after;
    std::string message;
  } rows[] = {
      {"saved", [](RecordingView& v) { ui_result::save_calibration(v, "/p/native-config.json"); },
       "Kalibrierung gespeichert. Board wird gestartet, sobald die Verbindung bereit ist."},
      {"closed", [](RecordingView& v) { ui_result::close_quick_calibration(v); },
       "Schnellkalibrierung geschlossen. Gespeicherte Kalibrierung bleibt erhalten."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingView view;
    view.set("quick_calibration_open", true);
    ui_status::command_finished(view, {core::Error(error), false, true, false, true, false});
    ASSERT_EQ(view.text("camera_message"), error);
    ASSERT_EQ(view.text("calibration_message"), error);
    row.after(view);
    EXPECT_EQ(view.text("camera_message"), row.message);
    EXPECT_EQ(view.text("calibration_message"), row.message);
  }
}

// Regression: lines of the set-up pages outlived what they described: "Kalibrierung gespeichert.
// Board wird gestartet, sobald …" while the board ran and scored, and the editor's refusal of the
// points' order on the camera page after all cameras were aligned by hand. Each line follows the
// step after it.
TEST(UiResults, TheSetUpLinesFollowWhatHappenedSince) {
  testing::TempFolder files("orv-ui-lines");
  const std::string overlay = files.write("overlay.png", "\x89PNG overlay").string();
  const std::string refused = "Reihenfolge oder Abstand ungültig: 20/1, 6/10, 3/19, 11/14";
  const std::string start_refused = board_status::start_refusal_text("REFERENCE_CHANGED_AFTER_REVIEW");
  const struct {
    const char* name;
    std::function<void(RecordingView&)> before;
    std::function<void(RecordingView&)> after;
    std::string message;
  } rows[] = {
      {"saved, then started", [](RecordingView& v) { ui_result::save_calibration(v, "/p/native-config.json"); },
       [](RecordingView& v) { ui_result::start_board(v, 16.0 / 9.0, ""); }, "Kalibrierung gespeichert · Board läuft."},
      {"start refused, then started",
       [&](RecordingView& v) {
         ui_status::command_finished(v, {core::Error(start_refused), false, false, false, false, false});
       },
       [&](RecordingView& v) { ui_result::start_board(v, 16.0 / 9.0, start_refused); },
       "Kalibrierung gespeichert · Board läuft."},
      {"refused points, then aligned by hand",
       [&](RecordingView& v) {
         v.set("manual_editor_open", true);
         ui_status::command_finished(v, {core::Error(refused), false, false, false, false, false});
       },
       [&](RecordingView& v) {
         ui_result::finish_manual_edit_3(v, true, {{"camera", 0}, {"calibration", {{"overlay", overlay}}}});
       },
       "Kamera manuell ausgerichtet. Alle drei Kameras prüfen, dann Speichern & Board starten."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingView view;
    row.before(view);
    ASSERT_NE(view.text("camera_message"), row.message);
    row.after(view);
    EXPECT_EQ(view.text("camera_message"), row.message);
    EXPECT_EQ(view.text("calibration_message"), row.message);
    // Regression: the line of the running board stayed after the board was stopped.
    if (row.message == ui_result::kSavedAndRunning) {
      ui_result::stop_board(view);
      EXPECT_EQ(view.text("camera_message"), "Board gestoppt. Kalibrierung bleibt gespeichert.");
      EXPECT_EQ(view.text("calibration_message"), "Board gestoppt. Kalibrierung bleibt gespeichert.");
    }
  }
  // A start leaves any other line as it stands.
  RecordingView view;
  view.set("camera_message", std::string("Gespeicherte Kameras und Einstellungen geladen."));
  ui_result::start_board(view, 1.5, start_refused);
  EXPECT_EQ(view.text("camera_message"), "Gespeicherte Kameras und Einstellungen geladen.");
}

// Regression: a complete calibration whose empty-board pictures were never reviewed opened for
// correction.
TEST(UiResults, OnlyAReviewedCompleteCalibrationOpensForCorrection) {
  struct Row {
    bool complete, reviewed, opens;
    const char* status;
  };
  for (const Row& row : {Row{true, true, true, "● Aktiv gespeichert · dieser Stand ist für dein Board ausgewählt"},
                         Row{true, false, false, "Archiv · Leerbilder noch nicht als geprüft bestätigt"},
                         Row{false, true, false, "Ansicht unvollständig · Hinweise bei den Kameras beachten"}}) {
    SCOPED_TRACE(row.status);
    RecordingView view;
    ui_result::show_saved_calibration(
        view, Json{{"complete", row.complete}, {"active", true}, {"reviewed", row.reviewed}, {"cameras", Json::array()}}, 0);
    EXPECT_EQ(view.text("saved_view_status"), row.status);
    EXPECT_EQ(view.flag("saved_view_complete"), row.opens);
  }
}

TEST(UiResults, SavedViewImportAndTheInstallersStart) {
  testing::TempFolder files("orv-ui-saved");
  const std::string raw = files.write("raw.png", "\x89PNG raw").string();
  RecordingView view;
  ui_result::show_saved_calibration(view, core::Error("Runtime: x", core::Error("kaputt")), 2);
  EXPECT_EQ(view.text("saved_view_status"), "Ansicht nicht verfügbar: Runtime: x: kaputt");
  EXPECT_EQ(view.number("saved_calibration_index"), 2);
  EXPECT_FALSE(view.flag("saved_view_shown"));

  const Json summary = {{"complete", true},
                        {"active", true},
                        {"reviewed", true},
                        {"date", "05.03.2026 · 14:07:09"},
                        {"fps", 30},
                        {"fourcc", "MJPG"},
                        {"cameras",
                         {{{"raw", raw}, {"overlay", raw}, {"method", "Automatisch"}, {"lens", "Pinhole"}, {"verified", true}},
                          {{"error", "Referenzbild wurde verändert"}},
                          {{"raw", raw}}}}};
  ui_result::show_saved_calibration(view, summary, 0);
  EXPECT_TRUE(view.flag("saved_view_shown"));
  EXPECT_EQ(view.text("saved_view_title"), "Gespeichert: 05.03.2026 · 14:07:09 · 1280 × 720 · 30 FPS · MJPG");
  EXPECT_EQ(view.text("saved_view_status"), "● Aktiv gespeichert · dieser Stand ist für dein Board ausgewählt");
  const Rows rows = view.rows("saved_view_rows");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(std::get<std::string>(rows[0].cells[3].second), "Pinhole · Referenz geprüft");
  EXPECT_TRUE(std::get<bool>(rows[0].cells[4].second));
  EXPECT_EQ(std::get<std::string>(rows[1].cells[2].second), "Ansicht nicht verfügbar");
  EXPECT_EQ(std::get<std::string>(rows[1].cells[3].second), "Referenzbild wurde verändert");
  EXPECT_EQ(std::get<std::string>(rows[2].cells[3].second), "Spinnenansicht fehlt");

  // The import shows the stored pictures it finds. Regression: a missing one kept the previous
  // picture (another calibration's) under the imported one's name; it shows none.
  files.write("import/CAM_1.png", "\x89PNG 1");
  files.write("import/CAM_3.png", "\x89PNG 3");
  view.set("camera_2_overlay", testing::picture(2, 2, 5));
  view.set("config_path", std::string("/data/active/native-config.json"));
  const std::string imported = (files.path() / "import" / "native-config.json").string();
  ui_result::import_calibration(view, imported, (files.path() / "import").string());
  EXPECT_TRUE(view.flag("calibration_imported"));
  // The board keeps its calibration until the import is confirmed.
  EXPECT_EQ(view.text("import_path"), imported);
  EXPECT_EQ(view.text("config_path"), "/data/active/native-config.json");
  ui_result::confirm_imported_calibration(view, imported);
  EXPECT_EQ(view.text("config_path"), imported);
  EXPECT_FALSE(view.picture("camera_1_overlay").empty());
  EXPECT_TRUE(view.picture("camera_2_overlay").empty());
  EXPECT_FALSE(view.picture("camera_3_overlay").empty());

  ui_result::installer_started(view);
  EXPECT_EQ(view.quits, 1);
}

// Regression: the import page showed a quick calibration's pictures as the imported ones. Every
// other calibration that puts its pictures in place ends the import that waits for confirmation
// (the page then shows no pictures), and so does signing out, which drops the pictures.
TEST(UiResults, AnotherCalibrationsPicturesEndTheImport) {
  testing::TempFolder files("orv-ui-import");
  const std::string overlay = files.write("overlay.png", "\x89PNG overlay").string();
  files.write("import/CAM_1.png", "\x89PNG 1");
  struct Case {
    const char* what;
    std::function<void(RecordingView&)> then;
  };
  const std::vector<Case> cases = {
      {"quick calibration's snapshot",
       [&](RecordingView& v) { ui_result::take_quick_snapshot(v, {overlay, overlay, overlay}, 1.5); }},
      {"calibration's snapshot",
       [&](RecordingView& v) { ui_result::take_calibration_snapshot(v, {overlay, overlay, overlay}, false, false); }},
      {"automatic result", [&](RecordingView& v) {
         ui_result::mark_twenty_2(v, {"Spinne & 20 erkannt", "Kamera 2 erkannt.", overlay, 1, true, true});
       }},
      {"manual result", [&](RecordingView& v) {
         ui_result::finish_manual_edit_3(v, true, {{"camera", 2}, {"calibration", {{"overlay", overlay}}}});
       }},
      {"sign-out", [](RecordingView& v) {
         ui_status::AccountState account;
         ui_status::account_state(v, account);
       }},
  };
  for (const Case& c : cases) {
    RecordingView view;
    view.set("signed_in", true);
    ui_result::import_calibration(view, (files.path() / "import" / "native-config.json").string(),
                                  (files.path() / "import").string());
    ASSERT_TRUE(view.flag("calibration_imported")) << c.what;
    c.then(view);
    EXPECT_FALSE(view.flag("calibration_imported")) << c.what;
  }
  // A picture that does not load replaces nothing and leaves the import standing.
  RecordingView view;
  ui_result::import_calibration(view, (files.path() / "import" / "native-config.json").string(),
                                (files.path() / "import").string());
  ui_result::mark_twenty_2(view, {"Board nicht sicher erkannt", "Kamera 3: x", std::string("/missing.png"), 2, false, true});
  EXPECT_TRUE(view.flag("calibration_imported"));
}

// Regression: after a start without calibration (the first set-up open), turning a camera back
// brought the calibration back on disk while the window stayed in the first set-up, with play,
// settings and the board's button locked until the next start. Turning it back ends that set-up;
// a turn that sets the calibration aside, or a set-up the user opened, stays as it is.
TEST(UiResults, ACalibrationBackFromATurnEndsTheFirstSetUp) {
  struct Case {
    const char* what;
    bool needs_setup;
    std::string path;
    bool wizard_after, needs_setup_after;
  };
  const Case cases[] = {
      {"first set-up, calibration back", true, "/data/native-config.json", false, false},
      {"first set-up, still without", true, "", true, true},
      {"a set-up the user opened", false, "/data/native-config.json", true, false},
  };
  for (const Case& c : cases) {
    RecordingView view;
    ui_result::StoredSettings settings;
    settings.setup_needed = c.needs_setup;
    ui_result::search_cameras(view, settings);
    view.set("setup_wizard_active", true);
    view.set("page", 1);
    ui_result::rotate_camera(view, c.path, {0, 180, 0});
    EXPECT_EQ(view.flag("setup_wizard_active"), c.wizard_after) << c.what;
    EXPECT_EQ(view.flag("needs_setup"), c.needs_setup_after) << c.what;
    EXPECT_EQ(view.text("config_path"), c.path) << c.what;
    EXPECT_EQ(view.number("page"), 1) << c.what << ": the camera page stays";
  }
}

}  // namespace
}  // namespace orv::ui_controller
