/*
 * Writes the outcome of each camera command into the window's properties through the view it is
 * handed. No state is held here: where a step depends on what happened before, it reads it back
 * from the window, as with setup_wizard_active and needs_setup. A new configuration, a rotation
 * and a started preview all withdraw the calibration marks of the three cameras along with
 * calibration_checked. Selecting cameras works in two halves, the first emptying the mode list and
 * the second filling it again.
 */
#include "ui_controller/camera_results.h"

#include "localization/text.h"
#include "localization/localization.h"
#include "ui_controller/camera_properties.h"
#include "ui_controller/mode_choices.h"
#include "ui_controller/pages.h"

#include <fmt/format.h>

namespace orv::ui_controller::ui_result {
namespace {

// Rotations and kCameraRotation share the same camera order and the length 3, which this loop
// relies on.
void set_rotations(WindowView& view, const Rotations& rotations) {
  for (std::size_t i = 0; i < 3; ++i) view.set(kCameraRotation[i], rotations[i]);
}

// Covers the per-camera marks only; calibration_checked is separate, and each caller resets it
// itself.
void clear_calibrated(WindowView& view) {
  for (const char* calibrated : kCameraCalibrated) view.set(calibrated, false);
}

}  // namespace

void search_cameras(WindowView& view, const StoredSettings& s) {
  view.set("auto_start_board", s.auto_start);
  view.set("local_test", s.local_test);
  view.set("dart_3d", s.dart_3d);
  view.set("settle_ms", s.settle_ms);
  view.set("record_reports", s.record_reports);
  view.set("share_calibration_samples", s.share_calibration_samples);
  view.set("share_correction_samples", s.share_correction_samples);
  view.set("consent_required", s.consent_required);
  // Withdrawn only while consent is still to be asked for, so the question starts without a yes.
  // Otherwise the property keeps its value.
  if (s.consent_required) view.set("consent_share_calibration", false);
  view.set("auto_realign", s.auto_realign);
  view.set("adaptive_threshold", s.adaptive_threshold);
  view.set("needs_setup", s.setup_needed);
  // Works in one direction: a needed set-up opens the wizard at its start, but when none is needed
  // a wizard already open and the current page are left alone.
  if (s.setup_needed) {
    view.set("setup_wizard_active", true);
    view.set("setup_wizard_step", 0);
    view.set("page", page::kSetupIntro);
  }
}

void camera_inventory(WindowView& view, const CameraInventory& inventory) {
  set_rotations(view, inventory.rotations);
  view.set("config_path", inventory.config_path);
  view.set("camera_device_labels", StringList(inventory.device_labels));
  view.set("camera_choice_1", inventory.choices[0]);
  view.set("camera_choice_2", inventory.choices[1]);
  view.set("camera_choice_3", inventory.choices[2]);
  view.set("camera_mode_labels", StringList(inventory.mode_labels));
  apply_camera_modes(view, inventory.modes, inventory.selected_mode);
  view.set("camera_selection_saved", inventory.selection_saved);
  std::string message;
  // The first case that holds supplies the text, so the reset notice wins even over a saved
  // selection. Missing formats matter only with a saved selection: unsaved, with two devices
  // found, the text is the one that counts 2 cameras.
  if (inventory.reset_notice) {
    // This notice is not in the catalogue: it is chosen here by the window's language.
    message = localization::ui_is_english()
                  ? "Camera setup was reset after the update. Select your three cameras and recalibrate once. Your "
                    "sign-in and pending throws are retained."
                  : "Kameraeinrichtung nach dem Update zurückgesetzt. Bitte die drei Kameras neu auswählen und einmal "
                    "kalibrieren. Anmeldung und ausstehende Würfe bleiben erhalten.";
  } else if (inventory.selection_saved && inventory.formats_missing) {
    message = "Formatangaben fehlen bei mindestens einer Kamera. Auflösung und FPS sind als Testauswahl verfügbar; vor "
              "dem Speichern Vorschau prüfen.";
  } else if (inventory.selection_saved) {
    message = "Gespeicherte Kameras und Einstellungen geladen.";
  } else if (inventory.devices_found > 0) {
    message = localization::compose("{} Kameras gefunden. Ordne drei verschiedene Kameras zu und speichere die Auswahl.",
                          inventory.devices_found);
  } else {
    message = "Keine Kameras gefunden. USB-Verbindung und Windows-Kamerazugriff prüfen.";
  }
  view.set("camera_message", message);
}

// Puts the page back to the start of a calibration for the new configuration: preview only, stage
// 0 and no camera marked as calibrated. The message goes to calibration_message, not to
// camera_message.
void apply_camera_config(WindowView& view, const std::string& config_path, const std::string& message,
                         const Rotations& rotations, int preview_width, int preview_height) {
  set_rotations(view, rotations);
  view.set("config_path", config_path);
  view.set("preview_only", true);
  view.set("calibration_running", false);
  clear_calibrated(view);
  view.set("calibration_checked", false);
  view.set("calibration_stage", 0);
  // The cast comes before the division, as whole numbers would give 1280 / 720 = 1. A height of 0
  // or less takes the fixed ratio instead of dividing.
  view.set("camera_aspect", preview_height > 0 ? static_cast<double>(preview_width) / preview_height : 1.777778);
  // Moves a running wizard on; outside the wizard its step is not touched.
  if (view.get_bool("setup_wizard_active")) view.set("setup_wizard_step", 2);
  view.set("calibration_message", message);
}

// Labels and modes are emptied together, so no format of the previous cameras can still be picked.
// Rotations and camera_message stay until select_cameras_2 sets them.
void select_cameras(WindowView& view) {
  view.set("camera_mode_labels", StringList{});
  apply_camera_modes(view, Json::array(), 0);
  view.set("camera_selection_saved", false);
}

// Fills what select_cameras emptied and marks the selection as saved in both cases;
// `formats_missing` changes only the message.
void select_cameras_2(WindowView& view, const std::vector<std::string>& mode_labels, const Json& modes,
                      const Rotations& rotations, int selected_mode, bool formats_missing) {
  set_rotations(view, rotations);
  view.set("camera_mode_labels", StringList(mode_labels));
  apply_camera_modes(view, modes, selected_mode);
  view.set("camera_selection_saved", true);
  view.set("camera_message",
           std::string(formats_missing
                           ? "Formatangaben fehlen bei mindestens einer Kamera. Bekannte Formate bleiben als "
                             "Testauswahl verfügbar; vor dem Speichern Vorschau prüfen."
                           : "Gemeinsame Kameramodi gelesen. Wähle Auflösung und FPS und starte die Vorschau."));
}

// An empty `config_path` means that no calibration exists for the new turns. The calibration
// marks, the ready flag and the saved view rows are dropped in either case, even when a path came
// back.
void rotate_camera(WindowView& view, const std::string& config_path, const Rotations& rotations) {
  set_rotations(view, rotations);
  view.set("config_path", config_path);
  view.set("preview_only", false);
  view.set("calibration_running", false);
  view.set("recognition_ready", false);
  view.set("saved_view_rows", Rows{});
  clear_calibrated(view);
  view.set("calibration_checked", false);
  // A path here is the calibration made with these turns, back from where the first turn set it
  // aside: a first set-up that its absence opened is over.
  if (!config_path.empty() && view.get_bool("needs_setup")) {
    // All three go together: clearing needs_setup alone would leave the wizard open over a
    // finished set-up.
    view.set("needs_setup", false);
    view.set("setup_wizard_active", false);
    view.set("setup_wizard_step", 0);
  }
  // Chosen by the same test on the path as above, so the text agrees with what happened to the
  // set-up.
  view.set("camera_message", std::string(config_path.empty()
                                             ? "Drehung gespeichert. Vorschau prüfen und Board neu kalibrieren."
                                             : "Drehung gespeichert. Die Kalibrierung dieser Kameras ist wieder aktiv."));
}

void save_camera_setup(WindowView& view, const std::string& config_path) {
  view.set("config_path", config_path);
  view.set("camera_message", std::string("Kameras, Auflösung und FPS gespeichert."));
}

// Changes the path alone; flags, aspect and message belong to start_preview_2, which in turn
// leaves the path as it is.
void start_preview(WindowView& view, const std::string& config_path) { view.set("config_path", config_path); }

void start_preview_2(WindowView& view, int preview_width, int preview_height) {
  view.set("manual_editor_open", false);
  view.set("preview_only", true);
  // Inside the wizard the empty board counts as confirmed. Outside it each preview start takes the
  // confirmation back, so an earlier one does not carry over.
  view.set("board_empty_confirmed", view.get_bool("setup_wizard_active"));
  view.set("calibration_running", false);
  clear_calibrated(view);
  view.set("calibration_checked", false);
  view.set("camera_aspect", preview_height > 0 ? static_cast<double>(preview_width) / preview_height : 1.777778);
  view.set("camera_message", std::string("Vorschau aktiv. Hier werden noch keine Würfe gezählt."));
}

// Leaves setup_wizard_active as it finds it, whereas change_resolution switches it on. The empty
// board is taken as confirmed here.
void prepare_setup_cameras(WindowView& view) {
  view.set("manual_calibration_mode", false);
  view.set("setup_wizard_step", 2);
  view.set("page", page::kCalibration);
  view.set("calibration_import_open", false);
  view.set("board_empty_confirmed", true);
  view.set("calibration_checked", false);
}

// Reopens the wizard at step 2 even if it was closed, with the calibration back at stage 0.
// Configuration path, rotations and the per-camera marks are not touched.
void change_resolution(WindowView& view) {
  view.set("manual_calibration_mode", false);
  view.set("calibration_import_open", false);
  view.set("setup_wizard_active", true);
  view.set("setup_wizard_step", 2);
  view.set("page", page::kCalibration);
  view.set("calibration_running", false);
  view.set("calibration_stage", 0);
  view.set("calibration_message",
           std::string("Neue Auflösung · Board leer lassen, die drei Kameras werden automatisch kalibriert …"));
}

void hold_preview_image(WindowView& view, bool hold) { view.set("preview_held", hold); }

// Releases a held image and empties the picture, so the previous camera's image does not stand
// under the new choice while the loading text shows.
void set_preview_camera(WindowView& view) {
  view.set("preview_held", false);
  view.set("preview_image_ready", false);
  view.set("preview_image", Picture{});
  view.set("preview_text", std::string("Livebild wird geladen …"));
}

}  // namespace orv::ui_controller::ui_result
