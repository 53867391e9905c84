/*
 * Applies the outcomes of calibration commands to the window by setting named properties on the
 * view. No state is kept here between calls: progress lives in the three per-camera calibrated
 * flags, which later calls read back to decide whether the whole calibration counts as checked. A
 * snapshot or the start of the quick calibration clears those flags, results arriving camera by
 * camera raise them, and the result that completes the three sets calibration_checked. The manual
 * editor feeds the same flags when its edit is committed, so automatic and manual results can
 * complete one calibration together.
 */
#include "ui_controller/calibration_results.h"

#include "localization/text.h"
#include "ui_controller/camera_properties.h"
#include "ui_controller/models.h"
#include "ui_controller/pages.h"

#include <fmt/format.h>

namespace orv::ui_controller::ui_result {
namespace {

// Camera 0 and 1 are themselves; every other index is the third.
std::size_t slot(int camera) { return camera == 0 ? 0 : camera == 1 ? 1 : 2; }

// A camera's calibration picture from this calibration: an imported calibration's pictures are
// no longer the ones shown, so its import no longer waits for confirmation.
void set_overlay(WindowView& view, std::size_t s, Picture picture) {
  view.set(kCameraOverlay[s], std::move(picture));
  view.set("calibration_imported", false);
}

// The position in the list picks the camera, and positions from 2 on share the third slot, so of
// four pictures the last would replace the third. When no picture loads, set_overlay is not
// reached and an import still waits for its confirmation.
void load_references(WindowView& view, const std::vector<std::string>& references) {
  for (std::size_t i = 0; i < references.size(); ++i) {
    if (std::optional<Picture> picture = view.load_picture(references[i])) set_overlay(view, std::min<std::size_t>(i, 2), *picture);
  }
}

// Reads the flags back from the window rather than from the current result, so cameras recognised
// by earlier calls count as well.
bool all_calibrated(const WindowView& view) {
  return view.get_bool(kCameraCalibrated[0]) && view.get_bool(kCameraCalibrated[1]) && view.get_bool(kCameraCalibrated[2]);
}

// Leaves calibration_checked alone, so a caller that clears the flags has to reset that property
// itself, as both callers here do.
void clear_calibrated(WindowView& view) {
  for (const char* name : kCameraCalibrated) view.set(name, false);
}

}  // namespace

// The flags and the stage go back to the start because results for the previous pictures say
// nothing about the new ones. The manual switch changes the wording of the message and nothing
// else.
void take_calibration_snapshot(WindowView& view, const std::vector<std::string>& references, bool manual,
                               bool calibration_busy) {
  load_references(view, references);
  view.set("calibration_running", true);
  clear_calibrated(view);
  view.set("calibration_checked", false);
  view.set("calibration_stage", 0);
  view.set("calibration_message",
           std::string(manual ? "Leerbilder gespeichert. Vier Punkte je Kamera setzen und die Spinne prüfen."
                              : "Leerbilder gespeichert. Spinne und 20 werden automatisch erkannt."));
  // While a calibration is already under way, the user stays on the page that is open.
  if (!calibration_busy) view.set("page", page::kCalibration);
}

// Cameras are numbered from 0 in the code and from 1 in the texts: camera 0 reads "Kamera 1".
void mark_twenty(WindowView& view, int camera) {
  view.set("busy", true);
  view.set("calibration_message", localization::compose("Kamera {}: Spinne und 20 werden erkannt …", camera + 1));
}

// Takes in one camera's result. An unsure 20 is recognised by comparing result_line with
// kTwentyUnsureLine, so the sender must use exactly that text; a line that differs in one
// character is shown as it came, in the wizard too.
void mark_twenty_2(WindowView& view, const CameraCalibrated& c) {
  const std::size_t s = slot(c.camera);
  // In the guided set-up a click on the camera's picture opens its four-point editor, not the
  // click on the 20 that the library's refusal asks for.
  const bool twenty_uncertain = !c.accepted && c.result_line == kTwentyUnsureLine;
  const bool wizard = view.get_bool("setup_wizard_active");
  // A refused result also takes back a flag that an earlier accepted one had raised.
  view.set(kCameraCalibrated[s], c.accepted);
  view.set(kCameraResult[s],
           twenty_uncertain && wizard ? std::string("20 nicht sicher · Bild anklicken und korrigieren") : c.result_line);
  // The stage follows automatic results, counted from 1: camera 0 gives 1, camera 2 gives 3. A
  // click on the 20 leaves it unchanged, so correcting the first camera does not throw the
  // progress back.
  if (c.automatic) {
    view.set("calibration_stage", c.camera + 1);
    if (c.camera == 2 && wizard) view.set("setup_wizard_step", 3);
  }
  // Dropped for each new result and raised again at the end if the three flags hold.
  view.set("calibration_checked", false);
  // In the quick calibration a camera recognised still leaves the others' missing 20 or board to
  // be named, until nothing is missing.
  const bool name_missing = c.accepted && c.still_missing && view.get_bool("quick_calibration_open");
  // The two special messages cannot compete, since an unsure 20 needs a refused result and a named
  // gap needs an accepted one. Otherwise the result's own message is shown.
  view.set("calibration_message",
           twenty_uncertain && wizard
               ? localization::compose("Kamera {}: 20 nicht sicher erkannt · Bild anklicken und korrigieren.", c.camera + 1)
           : name_missing ? localization::compose("Erkannt: Kamera {} · {}", c.camera + 1, *c.still_missing)
                          : c.message);
  if (c.overlay) {
    if (std::optional<Picture> picture = view.load_picture(*c.overlay)) set_overlay(view, s, *picture);
  }
  // Has to come after this camera's flag and message are set: with cameras 0 and 1 already
  // flagged, an accepted camera 2 completes the set here and its own message gives way to the
  // final one.
  if (all_calibrated(view)) {
    view.set("calibration_checked", true);
    view.set("calibration_message",
             std::string("Alle drei Kameras sicher erkannt. Kurz prüfen, dann Speichern & Board starten."));
  }
}

void save_calibration(WindowView& view, const std::string& config_path) {
  view.set("quick_calibration_open", false);
  view.set("setup_wizard_active", false);
  view.set("needs_setup", false);
  view.set("config_path", config_path);
  view.set("preview_only", false);
  view.set("calibration_running", false);
  view.set("page", page::kPlay);
  // The saved calibration replaces what an earlier attempt left on the set-up pages, until the
  // board has started.
  const std::string saved = kSavedBeforeStart;
  view.set("calibration_message", saved);
  view.set("camera_message", saved);
}

// calibration_running stays off until take_quick_snapshot brings the new pictures; until then
// quick_calibration_running alone marks the work.
void start_quick_calibration(WindowView& view) {
  view.set("quick_calibration_open", true);
  view.set("quick_calibration_running", true);
  view.set("quick_snapshot_wait_reason", std::string());
  view.set("calibration_running", false);
  view.set("calibration_stage", 0);
  clear_calibrated(view);
  // The cards show the live pictures until the new ones are in; an earlier attempt's results and
  // check no longer hold.
  view.set("calibration_checked", false);
  for (const char* result : kCameraResult) view.set(result, std::string("Livebild"));
  view.set("calibration_message", std::string("Board leer bestätigt. Neue Kamerabilder werden aufgenommen …"));
}

void wait_for_still_board(WindowView& view, const std::string& message) { view.set("calibration_message", message); }

// The dialog stays open, since quick_calibration_open is not touched. The next start or snapshot
// empties the reason again.
void wait_for_pulled_darts(WindowView& view, const std::string& message, const std::string& reason) {
  view.set("quick_calibration_running", false);
  view.set("calibration_message", message);
  view.set("quick_snapshot_wait_reason", reason);
}

// Does not clear the calibrated flags itself but relies on start_quick_calibration having done so.
// Recognition is marked as not ready because the window now shows a preview.
void take_quick_snapshot(WindowView& view, const std::vector<std::string>& references, double aspect) {
  view.set("quick_snapshot_wait_reason", std::string());
  view.set("quick_calibration_running", true);
  view.set("preview_only", true);
  view.set("recognition_ready", false);
  view.set("camera_aspect", aspect);
  view.set("calibration_running", true);
  load_references(view, references);
}

// The per-camera flags and result lines keep their values; a new start resets them.
void close_quick_calibration(WindowView& view) {
  view.set("quick_calibration_open", false);
  view.set("quick_snapshot_wait_reason", std::string());
  view.set("preview_only", false);
  view.set("calibration_running", false);
  // An error of the closed attempt no longer holds.
  const std::string closed = "Schnellkalibrierung geschlossen. Gespeicherte Kalibrierung bleibt erhalten.";
  view.set("calibration_message", closed);
  view.set("camera_message", closed);
}

void open_calibration_for_correction(WindowView& view) {
  view.set("manual_correction_active", true);
  view.set("manual_calibration_mode", false);
}

void prepare_manual_calibration(WindowView& view) { view.set("manual_correction_active", false); }

// Leaves the wizard, the quick calibration and the import, so that their special cases, such as
// the wizard's wording in mark_twenty_2, no longer apply to the manual work.
void prepare_manual_calibration_2(WindowView& view) {
  view.set("manual_calibration_mode", true);
  view.set("setup_wizard_active", false);
  view.set("quick_calibration_open", false);
  view.set("calibration_import_open", false);
  view.set("page", page::kCalibration);
  view.set("calibration_message",
           std::string("Alle Pfeile entfernen. Dann Leerbilder aufnehmen und pro Kamera vier Punkte setzen."));
}

// Empties the overlay left by the previous camera before the editor opens. The editor is opened
// last, once its points, sizes and hint are in place.
void open_manual_editor(WindowView& view, const std::string& raw, const Json& points, int camera, int width, int height,
                        const std::string& hint) {
  view.set("manual_points", manual_points_model(points));
  view.set("manual_editor_camera", camera);
  view.set("manual_camera", camera);
  view.set("manual_image_width", width);
  view.set("manual_image_height", height);
  view.set("manual_points_changed", false);
  view.set("manual_overlay_image", Picture{});
  view.set("manual_message", hint);
  if (std::optional<Picture> picture = view.load_picture(raw)) view.set("manual_image", *picture);
  view.set("manual_editor_open", true);
}

// An overlay that does not load ends the call before anything is set, so the last spider, its
// message and the changed mark stay consistent with each other.
void preview_manual_points(WindowView& view, const std::string& overlay) {
  std::optional<Picture> picture = view.load_picture(overlay);
  if (!picture) return;
  view.set("manual_overlay_image", *picture);
  view.set("manual_points_changed", true);
  view.set("manual_message", std::string("Spinne aktualisiert. Bull, Doppel-/Dreifachringe und rote 20 prüfen. Noch nicht "
                                         "gespeichert."));
}

void finish_manual_edit(WindowView& view) {
  view.set("manual_editor_open", false);
  view.set("manual_correction_active", false);
}

void finish_manual_edit_2(WindowView& view, const std::string& config_path) {
  view.set("manual_editor_open", false);
  view.set("manual_correction_active", false);
  view.set("config_path", config_path);
  view.set("page", page::kCameras);
}

// Without commit the editor closes and the calibration flags keep their values.
void finish_manual_edit_3(WindowView& view, bool commit, const Json& reply) {
  view.set("manual_editor_open", false);
  view.set("manual_points_changed", false);
  if (!commit) return;
  // The manual change invalidates the earlier check; it is renewed below when the three flags
  // hold.
  view.set("calibration_checked", false);
  // A reply without a camera number marks no camera.
  const Json& camera = core::json::member(reply, "camera");
  const Json& overlay = core::json::member(core::json::member(reply, "calibration"), "overlay");
  // The types are checked before get is called, because a conversion from the wrong JSON type
  // would throw.
  if (camera.is_number_integer() && overlay.is_string()) {
    const std::size_t s = slot(camera.get<int>());
    if (std::optional<Picture> picture = view.load_picture(overlay.get<std::string>())) {
      set_overlay(view, s, *picture);
      // Raised once the new picture has loaded, so the card's "Manuell ausgerichtet" goes together
      // with the picture it describes.
      view.set(kCameraCalibrated[s], true);
      view.set(kCameraResult[s], std::string("Manuell ausgerichtet"));
    }
  }
  if (all_calibrated(view)) view.set("calibration_checked", true);
  // The camera page showed what the editor refused on the way (an order of the points, say).
  const std::string aligned = "Kamera manuell ausgerichtet. Alle drei Kameras prüfen, dann Speichern & Board starten.";
  view.set("calibration_message", aligned);
  view.set("camera_message", aligned);
}

}  // namespace orv::ui_controller::ui_result
