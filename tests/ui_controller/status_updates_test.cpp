// Every status update of the worker: its payload in, the root properties it writes out. Each row
// runs one update on a view with the root state's defaults (some rows first set what the update
// reads) and checks that it wrote exactly the listed properties with the listed values.
#include "ui_controller/status_updates.h"

#include "localization/localization.h"
#include "ui_controller/ui_command.h"
#include "ui_test_support.h"

#include <gtest/gtest.h>

namespace orv::ui_controller {
namespace {

using testing::Expected;
using testing::picture;

// One row of the table. Prepare takes the RecordingView because it sets properties by hand, while
// update takes the plain WindowView, the interface the status updates are written against. The
// same RecordingView object is passed to both, so what prepare sets is recorded as well and has to
// be listed in expected.
struct Case {
  const char* name;
  std::function<void(RecordingView&)> prepare;  // properties the update reads
  std::function<void(WindowView&)> update;
  // The value the property holds in the end, one entry per property. A property that prepare sets
  // to true and the update then turns off is listed once, as false; login_busy in the failed
  // export row is such a case.
  Expected expected;
};

// Shared by the rows in which a finished command leaves the board stopped or in preview. In both
// states the cameras' live flags are expected to be taken back.
const Expected kCamerasNotLive = {{"camera_1_live", false}, {"camera_2_live", false}, {"camera_3_live", false}};

// Joins two lists by appending b to a copy of a. Nothing is merged or replaced, so a property must
// stand in just one of the parts; a value from b does not override the one from a.
Expected with(Expected a, const Expected& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Builds the payload of command_finished with the flags the rows vary most in front. The parameter
// order therefore differs from the order of the struct's fields.
ui_status::CommandFinished finished(core::Result<std::string> result, bool running, bool quiet, bool preview,
                                    bool more = false, bool exported = false) {
  // The fields are filled by position: result, more, running, quiet, preview, exported. With
  // finished("{}", true, false, false, true) the last argument is more, so running and more are
  // true and the other flags stay false. A new field in the struct has to be placed here at the
  // same position.
  return {std::move(result), more, running, quiet, preview, exported};
}

// The raw text of a start that waits for quiet cameras, with one motion value per camera in per
// mille. The failed export row passes it in as an error and expects the advice below in its place.
const std::string kSyncWait =
    "Start: WAIT_FOR_THREE_QUIET_CAMERA_FRAMES motion_permille=3,25,25 spread_ms=120";
// What the user reads instead of the raw text. Of the motion values 3, 25, 25 the largest is named
// with its camera. Cameras 2 and 3 tie at 25 and the advice names camera 3, so a tie goes to the
// later camera. The spread of 120 ms does not appear in the text.
const std::string kSyncAdvice =
    "Kamera 3: das Bild ist unruhig (25 ‰ Änderung von Bild zu Bild). Ursache ist meist flackerndes Licht, "
    "Bildrauschen bei wenig Licht oder etwas, das sich im Bild bewegt. Mehr und gleichmäßiges Licht hilft; nichts im "
    "Bild bewegen.";

// Builds an account state for both sides of the sign-in. Most fields follow signed_in; the ones
// set to a fixed value below show what the update does with them in either case. Without the
// second argument updates is a JSON null, which stands for no update information.
ui_status::AccountState account(bool signed_in, Json updates = nullptr) {
  ui_status::AccountState a;
  a.status_text = signed_in ? "Board-Socket verbunden" : "Bitte anmelden";
  a.user_name = signed_in ? "Anna" : "";
  a.board_id = signed_in ? "board-7" : "";
  // The same when signed out, since the last delivery and the correction counts are expected on
  // the window in both states.
  a.last_delivery = "T20 bestätigt";
  a.correction_text = "0 Korrekturen empfangen · 0 Belege hochgeladen";
  a.updates = std::move(updates);
  a.signed_in = signed_in;
  // With no sign-in pending, the three account_state rows expect login_busy to be false.
  a.sign_in_pending = false;
  a.cloud_connected = signed_in;
  a.game_connected = signed_in;
  // These three flags stay true even when signed out, on purpose for the rows: the window must
  // combine them with signed_in. Signed out, admin_account and account_id_present are expected
  // false although the payload says true; signed in, takeover_available is expected false although
  // a takeover is offered.
  a.administrator = true;
  a.account_id_present = true;
  a.takeover_offered = true;
  a.session_stored = signed_in;  // signed in with a stored session; signed out after a sign-out
  return a;
}

// The update information as JSON, with a key for each of the six update properties. Available and
// busy are true and downloaded is false, so a default of false cannot pass for the first two.
const Json kUpdates = {{"status", "Version 0.56.0 verfügbar"}, {"available", true}, {"notes", "Schneller"},
                       {"version", "0.56.0"},                  {"downloaded", false}, {"busy", true}};

// The writes that kUpdates leads to, shared by both signed-in rows. Strings are spelled out as
// std::string so that the value is held as text: a bare literal is a character pointer, and a
// pointer also converts to bool.
const Expected kUpdateWrites = {{"update_status_text", std::string("Version 0.56.0 verfügbar")},
                                {"update_available", true},
                                {"update_notes", std::string("Schneller")},
                                {"update_version", std::string("0.56.0")},
                                {"update_downloaded", false},
                                {"update_busy", true}};

// Builds the table anew on each call. The rows' lambdas run after this function has returned, so
// those that use the pictures, the flag or the camera lines capture them by copy; a capture by
// reference would dangle.
std::vector<Case> cases() {
  // Pictures of the same size that differ in their last argument, so a picture written to the
  // wrong camera's property shows up as a mismatch. The size of 4 by 3 comes back in the preview
  // text as "4 × 3".
  const Picture a = picture(4, 3, 1), b = picture(4, 3, 2), c = picture(4, 3, 3);
  const Picture old = picture(4, 3, 9);
  // Shared by the picture rows and kept alive by the copies in their lambdas. The rows do not
  // check it; whether the updates clear it is tested separately below.
  auto in_flight = std::make_shared<std::atomic<bool>>(true);
  std::vector<Case> out;

  out.push_back({"engine_detail", {}, [](WindowView& v) { ui_status::engine_detail(v, "READY"); },
                 {{"engine_detail_text", std::string("READY")}}});
  // A late answer also withdraws the ready state, so the window does not invite a throw while the
  // recognition is behind. The false is listed although nothing set it to true before, because the
  // table checks writes and not changes.
  out.push_back({"poll_delayed", {}, [](WindowView& v) { ui_status::poll_delayed(v, "Erkennung antwortet verzögert: x"); },
                 {{"play_status_text", std::string("Erkennung antwortet verzögert: x")}, {"recognition_ready", false}}});
  // The payload holds the picture, its camera, whether the picture is held, and the flag. The
  // camera is compared with preview_camera on the view; here both are 1, so the picture is shown
  // and its size goes into the text.
  out.push_back({"preview_image of the shown camera",
                 [](RecordingView& v) { v.set("preview_camera", 1); },
                 [=](WindowView& v) { ui_status::preview_image(v, {a, 1, false, in_flight}); },
                 {{"preview_camera", 1},
                  {"preview_image", a},
                  {"preview_image_ready", true},
                  {"preview_text", std::string("4 × 3 · Livebild aus Originalaufnahme · bis 15 FPS")}}});
  // The third field is true, so the same picture is announced as a still image and the text gives
  // no frame rate. Camera 0 is a valid camera here; the value for no camera is -1, as the
  // signed-out row shows.
  out.push_back({"preview_image held",
                 [](RecordingView& v) { v.set("preview_camera", 0); },
                 [=](WindowView& v) { ui_status::preview_image(v, {a, 0, true, in_flight}); },
                 {{"preview_camera", 0},
                  {"preview_image", a},
                  {"preview_image_ready", true},
                  {"preview_text", std::string("4 × 3 · Originalaufnahme · Standbild")}}});
  // A picture of camera 1 that arrives after the user has switched to camera 2 is dropped. The one
  // entry in the list comes from prepare, so the update itself writes no property.
  out.push_back({"preview_image of a camera no longer shown",
                 [](RecordingView& v) { v.set("preview_camera", 2); },
                 [=](WindowView& v) { ui_status::preview_image(v, {a, 1, false, in_flight}); },
                 {{"preview_camera", 2}}});
  // The preview is marked as not ready and the text says why. The picture property itself is not
  // touched, so preview_image_ready is what tells the window not to rely on it.
  out.push_back({"no_current_image", {}, [](WindowView& v) { ui_status::no_current_image(v); },
                 {{"preview_image_ready", false},
                  {"preview_text", std::string("Kein aktuelles Bild. Kamera und Verbindung prüfen.")}}});
  // An empty optional means that this camera gave no picture. Its live flag goes to false, but
  // camera_image_2 keeps the old picture from prepare instead of being blanked. Cameras 1 and 3
  // are updated as usual, so one failure does not hold up the others.
  out.push_back({"camera_images with camera 2 failed",
                 [=](RecordingView& v) { v.set("camera_image_2", old); },
                 [=](WindowView& v) { ui_status::camera_images(v, {{a, std::nullopt, c}, in_flight}); },
                 {{"camera_image_2", old},
                  {"camera_1_live", true},
                  {"camera_image_1", a},
                  {"camera_2_live", false},
                  {"camera_3_live", true},
                  {"camera_image_3", c}}});
  // A new command clears the note of the one before; otherwise an old error would stand beside the
  // new command's result.
  out.push_back({"command_started", {}, [](WindowView& v) { ui_status::command_started(v); },
                 {{"play_note_text", std::string()}}});
  // A quiet command reports its result in the engine detail line and leaves the play status, the
  // ready state and the live flags alone, so saving a dump during a game does not disturb what the
  // player reads.
  out.push_back({"command_finished: quiet command done", {},
                 [](WindowView& v) { ui_status::command_finished(v, finished(std::string("Dump gespeichert"), true, true, false)); },
                 {{"busy", false}, {"board_running", true}, {"engine_detail_text", std::string("Dump gespeichert")}}});
  out.push_back({"command_finished: done while the board plays", {},
                 [](WindowView& v) {
                   // The last argument says that more commands follow, so busy stays true after
                   // this one. The board runs without preview, and the update then writes neither
                   // recognition_ready nor the live flags.
                   ui_status::command_finished(v, finished(std::string("{}"), true, false, false, true));
                 },
                 {{"busy", true},
                  {"board_running", true},
                  {"play_status_text", std::string("Kameras aktiv · lokale Test-Erkennung")},
                  {"engine_detail_text", std::string("{}")}}});
  // In preview the board runs but nothing is scored. The ready state is therefore withdrawn,
  // although board_running is true, and the status line says so.
  out.push_back({"command_finished: done with the preview", {},
                 [](WindowView& v) { ui_status::command_finished(v, finished(std::string("ok"), true, false, true)); },
                 with({{"busy", false},
                       {"board_running", true},
                       {"recognition_ready", false},
                       {"play_status_text", std::string("Kameravorschau · keine Wertung")},
                       {"engine_detail_text", std::string("ok")}},
                      kCamerasNotLive)});
  out.push_back({"command_finished: done with the board stopped", {},
                 [](WindowView& v) {
                   // Running is false here, which withdraws the ready state and the live flags as
                   // in preview. The play status gets its own resting text, while the command's
                   // result goes to the engine detail line.
                   ui_status::command_finished(v, finished(std::string("Kameras gestoppt"), false, false, false));
                 },
                 with({{"busy", false},
                       {"board_running", false},
                       {"recognition_ready", false},
                       {"play_status_text", std::string("Nativer Kern bereit")},
                       {"engine_detail_text", std::string("Kameras gestoppt")}},
                      kCamerasNotLive)});
  // A failure is written to these five lines at once, so the user finds it on whichever page the
  // command was sent from.
  const Expected error_lines = {{"play_note_text", std::string("Dienst fehlt")},
                                {"play_status_text", std::string("Dienst fehlt")},
                                {"engine_detail_text", std::string("Dienst fehlt")},
                                {"camera_message", std::string("Dienst fehlt")},
                                {"calibration_message", std::string("Dienst fehlt")}};
  // While signed in, the error stays out of login_message. update_installing is reset as well,
  // since a failed command may have been the installation, and the stopped board adds the ready
  // state and the live flags.
  out.push_back({"command_finished: failed while signed in and the board is stopped",
                 [](RecordingView& v) { v.set("signed_in", true); },
                 [](WindowView& v) { ui_status::command_finished(v, finished(core::Error("Dienst fehlt"), false, false, false)); },
                 with(with({{"signed_in", true}, {"busy", false}, {"board_running", false}, {"recognition_ready", false},
                            {"update_installing", false}},
                           kCamerasNotLive),
                      error_lines)});
  // Collects the conditions that add writes to a failure. The open editor, the open quick
  // calibration, page 6, being signed out and the export flag each bring their own lines; the row
  // above has none of them and so lacks these lines.
  out.push_back({"command_finished: a quiet command failed while signed out, editor and quick calibration open, "
                 "settings page, export",
                 [](RecordingView& v) {
                   // The update reads these properties from the view to decide which extra lines
                   // to write. login_busy starts as true to show that a failure while signed out
                   // frees the sign-in form again.
                   v.set("manual_editor_open", true);
                   v.set("quick_calibration_open", true);
                   v.set("page", 6);
                   v.set("login_busy", true);
                 },
                 [](WindowView& v) {
                   // The error wraps a second one as its cause, and the window shows the cause:
                   // "Export fehlt" appears in no expected value, while the advice made from
                   // kSyncWait appears in each message. Quiet does not silence a failure, so the
                   // play status is written here too. The board still runs, so the ready state and
                   // the live flags stay as they are.
                   ui_status::command_finished(
                       v, finished(core::Error("Export fehlt", core::Error(kSyncWait)), true, true, false, false, true));
                 },
                 with({{"manual_editor_open", true},
                       {"quick_calibration_open", true},
                       {"page", 6},
                       {"busy", false},
                       {"board_running", true},
                       {"update_installing", false},
                       {"quick_calibration_running", false},
                       {"diagnostics_message", "Export fehlgeschlagen: " + kSyncAdvice},
                       {"manual_points_changed", false},
                       {"manual_message", kSyncAdvice},
                       {"login_message", kSyncAdvice},
                       {"login_busy", false},
                       {"update_status_text", kSyncAdvice}},
                      {{"play_note_text", kSyncAdvice},
                       {"play_status_text", kSyncAdvice},
                       {"engine_detail_text", kSyncAdvice},
                       {"camera_message", kSyncAdvice},
                       {"calibration_message", kSyncAdvice}})});
  // The restart looks like a sign-in in progress, but with login_by_password false, because the
  // stored session is restored and no password was entered.
  out.push_back({"service_restarting", {}, [](WindowView& v) { ui_status::service_restarting(v); },
                 {{"login_busy", true},
                  {"login_by_password", false},
                  {"login_message", std::string("Erkennungsdienst wird neu gestartet · Sitzung wird wiederhergestellt …")}}});
  out.push_back({"remote_control: ready board state", {},
                 [](WindowView& v) {
                   // The payload holds the configuration path, the board's state as JSON, then the
                   // flags for remote control, running and preview. The ready state is taken from
                   // readyForNextThrow in the JSON.
                   ui_status::remote_control(v, {"/p/native-config.json", {{"readyForNextThrow", true}}, false, true, false});
                 },
                 {{"remote_controlled", false},
                  {"board_running", true},
                  {"preview_only", false},
                  {"recognition_ready", true},
                  {"config_path", std::string("/p/native-config.json")}}});
  // A board state without readyForNextThrow counts as not ready. The empty path is not written, so
  // a configuration path already on the window survives an update that does not know it.
  out.push_back({"remote_control: board state without a flag, no path", {},
                 [](WindowView& v) { ui_status::remote_control(v, {"", {{"takeoutPending", true}}, false, true, false}); },
                 {{"remote_controlled", false}, {"board_running", true}, {"preview_only", false}, {"recognition_ready", false}}});
  // A JSON null in place of the board state must be accepted and also counts as not ready.
  out.push_back({"remote_control: preview, no board state", {},
                 [](WindowView& v) { ui_status::remote_control(v, {"", nullptr, false, true, true}); },
                 {{"remote_controlled", false}, {"board_running", true}, {"preview_only", true}, {"recognition_ready", false}}});
  out.push_back({"remote_control: the web game controls the board", {},
                 [](WindowView& v) {
                   // Remote control outranks the board's own state: readyForNextThrow is true, yet
                   // recognition_ready is expected false. The status line is written in this case
                   // and left alone in the three rows above.
                   ui_status::remote_control(v, {"", {{"readyForNextThrow", true}}, true, true, false});
                 },
                 {{"remote_controlled", true},
                  {"board_running", true},
                  {"preview_only", false},
                  {"recognition_ready", false},
                  {"play_status_text", std::string("Board wird über das Web gesteuert …")}}});
  out.push_back({"capture_review", {},
                 [](WindowView& v) {
                   // The reason is left out of the payload and so is empty. Reason and warning are
                   // written all the same, which clears what an earlier capture left there.
                   ui_status::capture_review(v, {"k-1", "1 Aufnahme(n).", "Kontext-Sperren: 1 · offen: 0 · abgelehnte Entnahmen: 2", true});
                 },
                 {{"review_key", std::string("k-1")},
                  {"review_summary_text", std::string("1 Aufnahme(n).")},
                  {"review_counters_text", std::string("Kontext-Sperren: 1 · offen: 0 · abgelehnte Entnahmen: 2")},
                  {"review_can_send", true},
                  {"review_send_reason", std::string()},
                  {"review_send_warning", std::string()}}});
  out.push_back({"capture_review that cannot be sent", {},
                 [](WindowView& v) {
                   // Sending is blocked, and the fifth field tells the user why. The warning is
                   // still cleared, so the reason does not stand beside an old warning.
                   ui_status::capture_review(v, {"k-2", "1 Aufnahme(n).", "Kontext-Sperren: 1 · offen: 1 · abgelehnte Entnahmen: 0",
                                                 false, "Schon gesendet · wartet auf das Ende des laufenden Zugs"});
                 },
                 {{"review_key", std::string("k-2")},
                  {"review_summary_text", std::string("1 Aufnahme(n).")},
                  {"review_counters_text", std::string("Kontext-Sperren: 1 · offen: 1 · abgelehnte Entnahmen: 0")},
                  {"review_can_send", false},
                  {"review_send_reason", std::string("Schon gesendet · wartet auf das Ende des laufenden Zugs")},
                  {"review_send_warning", std::string()}}});
  // The key identifies the case and is handed on unchanged next to the text; the update does not
  // take it apart.
  out.push_back({"doubled_dart", {},
                 [](WindowView& v) { ui_status::doubled_dart(v, {"run-1:[2]:[1,2]", "S2 zählt im Spiel doppelt."}); },
                 {{"doubled_dart_key", std::string("run-1:[2]:[1,2]")},
                  {"doubled_dart_text", std::string("S2 zählt im Spiel doppelt.")}}});
  out.push_back({"transport", {},
                 [](WindowView& v) {
                   // The first list goes to two properties, timed_entry_rows and hit_explanations,
                   // which must stay equal. It keeps a place for each of the three darts, with an
                   // empty string for a dart not yet thrown, so an index means the same dart in
                   // both. The count of held throws comes last in the payload.
                   ui_status::transport(v, {{"Dart 1 · T20", "", ""}, "Web-Spiel verbunden · Übertragung bereit", true, true,
                                            "Cloud-Antwort: meist 8 ms", "Internetvideo · kein Zuschauer", 4});
                 },
                 {{"timed_entry_rows", StringList{"Dart 1 · T20", "", ""}},
                  {"hit_explanations", StringList{"Dart 1 · T20", "", ""}},
                  {"cloud_status_text", std::string("Web-Spiel verbunden · Übertragung bereit")},
                  {"web_game_synced", true},
                  {"throws_held", true},
                  {"held_throw_count", 4},
                  {"cloud_timing_text", std::string("Cloud-Antwort: meist 8 ms")},
                  {"media_status_text", std::string("Internetvideo · kein Zuschauer")}}});
  out.push_back({"round", {},
                 [](WindowView& v) {
                   // Statuses and labels are spread over numbered properties, from index 0 to
                   // dart_1. The third dart is not thrown: its label is a dash and its status is
                   // empty. The 79 points are 60 for T20 and 19 for S19, and arrive ready in the
                   // payload together with the count of 2.
                   ui_status::round(v, {{"Cloud bestätigt", "Wartet auf Cloud", ""}, {"T20", "S19", "—"}, 2, 79, "S19", "12 ms"});
                 },
                 {{"dart_1_status", std::string("Cloud bestätigt")},
                  {"dart_2_status", std::string("Wartet auf Cloud")},
                  {"dart_3_status", std::string()},
                  {"dart_1_label", std::string("T20")},
                  {"dart_2_label", std::string("S19")},
                  {"dart_3_label", std::string("—")},
                  {"round_dart_count", 2},
                  {"round_points", 79},
                  {"round_summary_text", std::string("S19")},
                  {"round_detail_text", std::string("12 ms")}}});
  out.push_back({"recognition_ready", {}, [](WindowView& v) { ui_status::recognition_ready(v, true); },
                 {{"recognition_ready", true}}});
  // The first picture also makes the 3D board available, so the flag need not be sent separately.
  out.push_back({"board_3d_image", {}, [=](WindowView& v) { ui_status::board_3d_image(v, b); },
                 {{"board_3d_image", b}, {"board_3d_available", true}}});
  out.push_back({"play_status", {}, [](WindowView& v) { ui_status::play_status(v, "Pfeile werden gezogen · Entnahme läuft (3 s)"); },
                 {{"play_status_text", std::string("Pfeile werden gezogen · Entnahme läuft (3 s)")}}});
  // Writes the same property as play_status above, so whichever of the two updates comes last
  // decides what the line shows.
  out.push_back({"live_status", {}, [](WindowView& v) { ui_status::live_status(v, "Treffer erkannt"); },
                 {{"play_status_text", std::string("Treffer erkannt")}}});
  out.push_back({"service_start_failed", {},
                 [](WindowView& v) { ui_status::service_start_failed(v, "Dienst konnte nicht gestartet werden: x"); },
                 {{"login_message", std::string("Dienst konnte nicht gestartet werden: x")}}});
  // Changes the three statuses without the labels and points, so a late answer from the cloud does
  // not rewrite the round.
  out.push_back({"dart_statuses", {},
                 [](WindowView& v) { ui_status::dart_statuses(v, {"Cloud bestätigt", "Cloud abgelehnt", ""}); },
                 {{"dart_1_status", std::string("Cloud bestätigt")},
                  {"dart_2_status", std::string("Cloud abgelehnt")},
                  {"dart_3_status", std::string()}}});
  out.push_back({"miss_proof", {}, [](WindowView& v) { ui_status::miss_proof(v, "Takeout-Guard · 2× gesperrt · x"); },
                 {{"miss_proof_text", std::string("Takeout-Guard · 2× gesperrt · x")}}});
  // Closes the manual editor and empties the saved view. The index goes to -1 because 0 would
  // point to a first row that no longer exists.
  out.push_back({"signed_out", {}, [](WindowView& v) { ui_status::signed_out(v); },
                 {{"manual_editor_open", false},
                  {"manual_correction_active", false},
                  {"saved_view_rows", Rows{}},
                  {"saved_view_shown", false},
                  {"saved_view_complete", false},
                  {"saved_view_title", std::string()},
                  {"saved_view_index", -1}}});
  // Sets busy before the board starts by itself, as no click has done so.
  out.push_back({"auto_start", {}, [](WindowView& v) { ui_status::auto_start(v); }, {{"busy", true}}});
  out.push_back({"account_state: signed in, a new update version",
                 [](RecordingView& v) {
                   // The dialog was dismissed and update_version is still empty on this view. The
                   // payload brings 0.56.0, a different version, so the dialog may appear again.
                   // The typed password is there to show that a successful sign-in removes it from
                   // the window.
                   v.set("update_dialog_dismissed", true);
                   v.set("password_text", std::string("geheim"));
                 },
                 [](WindowView& v) { ui_status::account_state(v, account(true, kUpdates)); },
                 with({{"signed_in", true},
                       {"login_busy", false},
                       {"login_message", std::string("Board-Socket verbunden")},
                       {"cloud_connected", true},
                       {"cloud_game_connected", true},
                       {"admin_account", true},
                       {"account_id_present", true},
                       {"takeover_available", false},
                       {"session_stored", true},
                       {"password_text", std::string()},
                       {"user_name", std::string("Anna")},
                       {"board_id", std::string("board-7")},
                       {"connection_detail", std::string("Board-Socket verbunden")},
                       {"last_delivery_text", std::string("T20 bestätigt")},
                       {"correction_text", std::string("0 Korrekturen empfangen · 0 Belege hochgeladen")},
                       {"update_dialog_dismissed", false}},
                      kUpdateWrites)});
  out.push_back({"account_state: signed in, the same version keeps the dialog dismissed; empty name kept",
                 [](RecordingView& v) {
                   // Here the view already holds 0.56.0, the version in the payload, so the
                   // dismissal stays. The comparison needs the old value, so the update has to
                   // read update_version before it overwrites it.
                   v.set("update_dialog_dismissed", true);
                   v.set("update_version", std::string("0.56.0"));
                   v.set("user_name", std::string("Anna"));
                 },
                 [](WindowView& v) {
                   ui_status::AccountState a = account(true, kUpdates);
                   // Empty names are not written. user_name keeps "Anna" from prepare, and
                   // board_id is missing from the list because the update leaves it alone.
                   a.user_name.clear();
                   a.board_id.clear();
                   ui_status::account_state(v, a);
                 },
                 with({{"update_dialog_dismissed", true},
                       {"user_name", std::string("Anna")},
                       {"signed_in", true},
                       {"login_busy", false},
                       {"login_message", std::string("Board-Socket verbunden")},
                       {"cloud_connected", true},
                       {"cloud_game_connected", true},
                       {"admin_account", true},
                       {"account_id_present", true},
                       {"takeover_available", false},
                       {"session_stored", true},
                       {"password_text", std::string()},
                       {"connection_detail", std::string("Board-Socket verbunden")},
                       {"last_delivery_text", std::string("T20 bestätigt")},
                       {"correction_text", std::string("0 Korrekturen empfangen · 0 Belege hochgeladen")}},
                      kUpdateWrites)});
  // Signing out takes back what belongs to the account: the rounds, pictures, calibrations, paths
  // and open panels, so the next user does not see them. The status text moves to
  // cloud_status_text while connection_detail is emptied. The null updates turn into empty strings
  // and false. password_text is not in the list, unlike in the signed-in rows, so text typed into
  // the form stays there.
  out.push_back(
      {"account_state: signed out resets the signed-in views",
       {},
       [](WindowView& v) { ui_status::account_state(v, account(false)); },
       {{"signed_in", false},
        {"login_busy", false},
        {"login_message", std::string("Bitte anmelden")},
        {"cloud_connected", false},
        {"cloud_game_connected", false},
        {"admin_account", false},
        {"account_id_present", false},
        {"takeover_available", true},
        {"session_stored", false},
        {"explained_dart", -1},
        {"timed_entry_rows", StringList{}},
        {"hit_explanations", StringList{}},
        {"connection_detail", std::string()},
        {"cloud_status_text", std::string("Bitte anmelden")},
        {"web_game_synced", false},
        {"throws_held", false},
        {"held_throw_count", 0},
        {"cloud_timing_text", std::string()},
        {"media_status_text", std::string()},
        {"timing_text", std::string()},
        {"dart_1_label", std::string("—")},
        {"dart_2_label", std::string("—")},
        {"dart_3_label", std::string("—")},
        {"saved_view_rows", Rows{}},
        {"saved_view_shown", false},
        {"saved_view_complete", false},
        {"saved_view_title", std::string()},
        {"saved_view_index", -1},
        {"saved_calibrations", StringList{}},
        {"manual_editor_open", false},
        {"app_menu_open", false},
        {"preview_camera", -1},
        {"diagnostics_file", std::string()},
        {"diagnostics_message", std::string()},
        {"quick_calibration_open", false},
        {"board_running", false},
        {"preview_only", false},
        {"calibration_running", false},
        {"config_path", std::string()},
        {"import_path", std::string()},
        {"camera_image_1", Picture{}},
        {"camera_image_2", Picture{}},
        {"camera_image_3", Picture{}},
        {"camera_1_overlay", Picture{}},
        {"camera_2_overlay", Picture{}},
        {"camera_3_overlay", Picture{}},
        {"calibration_imported", false},
        {"last_delivery_text", std::string("T20 bestätigt")},
        {"correction_text", std::string("0 Korrekturen empfangen · 0 Belege hochgeladen")},
        {"update_status_text", std::string()},
        {"update_available", false},
        {"update_notes", std::string()},
        {"update_version", std::string()},
        {"update_downloaded", false},
        {"update_busy", false}}});
  // A delay withdraws the ready state but leaves board_running alone, since the board may well be
  // running still.
  out.push_back({"control_delayed", {}, [](WindowView& v) { ui_status::control_delayed(v, "Boardsteuerung antwortet verzögert"); },
                 {{"recognition_ready", false}, {"play_status_text", std::string("Boardsteuerung antwortet verzögert")}}});
  // A lost control differs from a delayed one in that board_running goes to false too.
  out.push_back({"control_lost", {}, [](WindowView& v) { ui_status::control_lost(v, "Boardsteuerung unterbrochen"); },
                 {{"recognition_ready", false},
                  {"board_running", false},
                  {"play_status_text", std::string("Boardsteuerung unterbrochen")}}});
  // Busy is set for the whole restart, and board_running is left to the command that finishes it.
  out.push_back({"camera_lost_restart", {}, [](WindowView& v) { ui_status::camera_lost_restart(v); },
                 {{"busy", true},
                  {"play_status_text", std::string("Eine Kamera liefert kein Bild · Board wird automatisch neu gestartet …")}}});
  out.push_back({"camera_diagnostics", {},
                 [](WindowView& v) {
                   // Each row is a text and a level, optionally followed by a short and a tiny
                   // form for narrow windows. The first two rows leave these out and the third and
                   // fourth leave the tiny one empty.
                   ui_status::camera_diagnostics(
                       v, {{{{"Server 12 ms", 0},
                             {"Kameras aus", 3},
                             {"Erkennung –", 3, "Erk. –", ""},
                             {"2 Würfe warten", 1, "2 warten", ""},
                             {"PC · CPU 5 % · RAM 40 %", 2, "CPU 5 % · RAM 40 %", "CPU 5 %"}}},
                           "Kamera 2 liefert kein Bild"});
                 },
                 {{"diagnostics_rows",
                   Rows{Row{{{"text", std::string("Server 12 ms")},
                             {"level", 0},
                             {"short_text", std::string()},
                             {"tiny_text", std::string()}}},
                        Row{{{"text", std::string("Kameras aus")},
                             {"level", 3},
                             {"short_text", std::string()},
                             {"tiny_text", std::string()}}},
                        Row{{{"text", std::string("Erkennung –")},
                             {"level", 3},
                             {"short_text", std::string("Erk. –")},
                             {"tiny_text", std::string()}}},
                        Row{{{"text", std::string("2 Würfe warten")},
                             {"level", 1},
                             {"short_text", std::string("2 warten")},
                             {"tiny_text", std::string()}}},
                        Row{{{"text", std::string("PC · CPU 5 % · RAM 40 %")},
                             {"level", 2},
                             {"short_text", std::string("CPU 5 % · RAM 40 %")},
                             {"tiny_text", std::string("CPU 5 %")}}}}},
                  {"diagnostics_warning", std::string("Kamera 2 liefert kein Bild")}}});
  // The count goes into the text, and the flag chooses between the two wordings: 42 samples with
  // the recording on, and in the next row 7 saved samples with it off.
  out.push_back({"analysis_recording on", {}, [](WindowView& v) { ui_status::analysis_recording(v, 42, true); },
                 {{"analysis_recording", true},
                  {"analysis_recording_text", std::string("Zusatzaufzeichnung aktiv · 42 Bewegungsproben · endet nach 5 Minuten")}}});
  out.push_back({"analysis_recording off", {}, [](WindowView& v) { ui_status::analysis_recording(v, 7, false); },
                 {{"analysis_recording", false},
                  {"analysis_recording_text", std::string("Zusatzaufzeichnung aus · 7 Bewegungsproben gespeichert")}}});
  out.push_back({"round_reports", {}, [](WindowView& v) { ui_status::round_reports(v, "Aufzeichnung aktiv · 3 Aufnahmen · 0 ausgelassen"); },
                 {{"round_reports_text", std::string("Aufzeichnung aktiv · 3 Aufnahmen · 0 ausgelassen")}}});
  // Live flags, frame rate lines and detail lines, one per camera. The middle flag differs from
  // its neighbours and the texts are all distinct, so most mix-ups between cameras or lists would
  // fail the rows below.
  const ui_status::CameraLines lines{{true, false, true}, {"a", "b", "c"}, {"x", "y", "z"}};
  const Expected line_writes = {{"camera_1_fps", std::string("a")},     {"camera_2_fps", std::string("b")},
                                {"camera_3_fps", std::string("c")},     {"camera_1_details", std::string("x")},
                                {"camera_2_details", std::string("y")}, {"camera_3_details", std::string("z")}};
  // The live flags are taken from the payload only because the board runs without preview; the
  // text lines are written in either state.
  out.push_back({"camera_lines while the board plays",
                 [](RecordingView& v) { v.set("board_running", true); },
                 [=](WindowView& v) { ui_status::camera_lines(v, lines); },
                 with(with({{"board_running", true}}, line_writes),
                      {{"camera_1_live", true}, {"camera_2_live", false}, {"camera_3_live", true}})});
  out.push_back({"camera_lines during the preview leave the live flags alone",
                 [](RecordingView& v) {
                   // Both flags are set, as during a preview the board counts as running.
                   // preview_only then keeps the update from touching the live flags.
                   v.set("board_running", true);
                   v.set("preview_only", true);
                 },
                 [=](WindowView& v) { ui_status::camera_lines(v, lines); },
                 with({{"board_running", true}, {"preview_only", true}}, line_writes)});
  // Writes the same two properties as no_current_image, with a text that tells the user how to get
  // a picture again.
  out.push_back({"camera_stopped", {}, [](WindowView& v) { ui_status::camera_stopped(v); },
                 {{"preview_image_ready", false},
                  {"preview_text", std::string("Kamera gestoppt. Vorschau unter Kameras starten.")}}});
  out.push_back({"throw_timing", {},
                 [](WindowView& v) {
                   // Both texts arrive ready made, the long one for the timing line and the
                   // rounded one for the latency display: 413 ms is 0.41 s. The update does no
                   // conversion itself.
                   ui_status::throw_timing(v, "Letzte Bildprüfung: 413 ms vom Kamerabild bis zum Engine-Ergebnis", "0,41 s");
                 },
                 {{"timing_text", std::string("Letzte Bildprüfung: 413 ms vom Kamerabild bis zum Engine-Ergebnis")},
                  {"throw_latency_text", std::string("0,41 s")}}});
  return out;
}

TEST(UiStatus, EveryUpdateWritesItsProperties) {
  // The language is a setting of the whole process and the expected texts are German, so it is
  // fixed here and does not depend on which test ran before.
  localization::set_ui_english(false);
  for (const Case& c : cases()) {
    // A fresh view for each row, so writes of one row cannot satisfy or spoil the next.
    RecordingView view;
    // Rows with {} have an empty std::function here, and calling one would throw
    // std::bad_function_call.
    if (c.prepare) c.prepare(view);
    c.update(view);
    testing::expect_written(view, c.expected, c.name);
  }
}

// The flag marks a picture that is on its way to the window. It must be cleared when the picture
// is dropped too, or it would go on reporting a picture that has already been dealt with.
TEST(UiStatus, PreviewUpdatesClearTheInFlightFlagEvenForACameraNoLongerShown) {
  RecordingView view;
  view.set("preview_camera", 2);
  auto in_flight = std::make_shared<std::atomic<bool>>(true);
  ui_status::preview_image(view, {picture(2, 2, 1), 1, false, in_flight});
  EXPECT_FALSE(in_flight->load());
  // Shows that the picture of camera 1 really was dropped, so the flag was cleared on that path
  // and not by displaying the picture.
  EXPECT_FALSE(view.flag("preview_image_ready"));
  // Set again so that the second update has something to clear. It carries no picture for any
  // camera, which must not keep the flag set.
  in_flight->store(true);
  ui_status::camera_images(view, {{std::nullopt, std::nullopt, std::nullopt}, in_flight});
  EXPECT_FALSE(in_flight->load());
}

TEST(UiStatus, CameraLinesLeaveTheLiveFlagsToVisiblePictures) {
  RecordingView view;
  view.set("board_running", true);
  // A flag of the whole process. While it is set, camera_lines leaves the live flags to
  // camera_images, which knows whether a picture arrived. It is reset right after the call, so the
  // rows of the table that expect live flags from camera_lines are not affected.
  PREVIEW_VISIBLE.store(true);
  ui_status::camera_lines(view, {{true, true, true}, {"a", "b", "c"}, {"x", "y", "z"}});
  PREVIEW_VISIBLE.store(false);
  // The payload says live and the board runs without preview, so without PREVIEW_VISIBLE this
  // would be true. The frame rate line below is still written.
  EXPECT_FALSE(view.flag("camera_1_live"));
  EXPECT_EQ(view.text("camera_1_fps"), "a");
}

TEST(UiStatus, TheReviewLinesAreTranslatedForAnEnglishWindow) {
  localization::set_ui_english(true);
  RecordingView view;
  ui_status::capture_review(view, {"k", "Die Aufnahme wird neu zugeordnet", "Die Aufnahme bleibt zur Prüfung gespeichert", false});
  // Switched back before the checks, so the language does not leak into other tests. The texts are
  // still English afterwards, which shows that they are translated when the update writes them and
  // not when they are read.
  localization::set_ui_english(false);
  EXPECT_EQ(view.text("review_summary_text"), "The visit is being reassigned");
  EXPECT_EQ(view.text("review_counters_text"), "The visit stays saved for review");
}

}  // namespace
}  // namespace orv::ui_controller
