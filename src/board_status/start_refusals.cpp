/*
 * Translates the error text of a refused board command into a German sentence telling the user
 * what to do. start_refusal_text tries its forms in turn: a timeout with a detail after it, an
 * exact code from the table, then a camera failure that carries a camera number and a cause. The
 * first form that fits supplies the answer, and a text that fits none is returned unchanged, so an
 * unknown error stays visible. The table is built once and only read afterwards.
 */
#include "board_status/start_refusals.h"

#include "localization/text.h"

#include <array>
#include <optional>
#include <utility>

namespace orv::board_status {
namespace {

using localization::fixed_text;

// Pairs one error code with the sentence shown for it. The code is a view and does not own its
// characters, so it must point at storage that outlives the table, as the string literals here do;
// the sentence is an owned string.
struct Refusal {
  std::string_view code;
  std::string text;
};

// The service's codes, then the library's (those its start, preview and restart refuse with, and
// the ones they pass on from the camera models, the lens maps and the recognition's arming).
const std::array<Refusal, 38>& refusals() {
  // Built on the first call, with the thread-safe initialisation C++ gives local statics, so the
  // sentences stay as fixed_text returned them then. The size is written here and in the return
  // type: a new entry needs both raised, or the code does not compile, while a number too high
  // would leave empty entries at the end.
  static const std::array<Refusal, 38> table = {{
      {"REFERENCE_HASHES_INVALID",
       fixed_text("Die Prüfsummen der Leerbilder in der Kalibrierung fehlen oder sind ungültig. Bitte unter "
                  "Einrichten neu kalibrieren oder die Kalibrierung erneut importieren.")},
      {"REFERENCE_PATH_MISSING",
       fixed_text("Die Kalibrierung nennt nicht für jede Kamera ein Leerbild. Bitte unter Einrichten neu "
                  "kalibrieren oder die Kalibrierung erneut importieren.")},
      {"REFERENCE_CHANGED_AFTER_REVIEW",
       fixed_text("Ein Leerbild wurde geändert, nachdem es als leer bestätigt wurde. Bitte unter Einrichten neu "
                  "kalibrieren oder die Kalibrierung erneut importieren und die Leerbilder bestätigen.")},
      {"REFERENCE_OR_LENS_NOT_SUPPORTED",
       fixed_text("Die Leerbilder der Kalibrierung sind nicht als leer bestätigt oder ihr Linsenprofil wird nicht "
                  "unterstützt. Bitte unter Einrichten neu kalibrieren oder nach dem Import die Leerbilder "
                  "bestätigen.")},
      {"REFERENCE_PATH_OUTSIDE_PROFILE",
       fixed_text("Die Leerbilder der Kalibrierung liegen nicht im Profilordner. Bitte unter Einrichten neu "
                  "kalibrieren oder die Kalibrierung erneut importieren.")},
      {"INVALID_CONFIG",
       fixed_text("Die aktive Kalibrierung ist keine gültige Kalibrierungsdatei. Bitte unter Einrichten neu "
                  "kalibrieren oder die Kalibrierung erneut importieren.")},
      {"NO_ACTIVE_CALIBRATION",
       fixed_text("Keine aktive Kalibrierung. Bitte zuerst unter Einrichten kalibrieren oder eine Kalibrierung "
                  "importieren.")},
      {"BOARD_STOPPED_DURING_START", fixed_text("Das Board wurde während des Starts gestoppt.")},
      {"AUTH_CHANGED",
       fixed_text("Am Board ist inzwischen ein anderes Konto angemeldet; der Befehl wurde nicht ausgeführt.")},
      {"BOARD_COMMAND_TIMEOUT", fixed_text("Das Board hat den Befehl nicht rechtzeitig ausgeführt.")},
      {"ALREADY_RUNNING_STOP_EXPLICITLY",
       fixed_text("Das Board läuft bereits. Bitte zuerst stoppen und dann neu starten.")},
      {"RESTART_PENDING_USE_RESTART_OR_STOP",
       fixed_text("Nach einem Kameraausfall warten die Kameras auf ihren Neustart. Bitte das Board stoppen und neu "
                  "starten.")},
      {"INVALID_CAPTURE_MODE",
       fixed_text("Die eingestellte Auflösung oder Bildrate wird nicht unterstützt. Bitte unter Einrichten eine "
                  "andere Kameraeinstellung wählen.")},
      {"THREE_CAMERAS_REQUIRED",
       fixed_text("Für den Start werden drei Kameras mit je einem Leerbild und einer Kalibrierung gebraucht. Bitte "
                  "unter Einrichten neu kalibrieren.")},
      {"THREE_CAMERA_MODELS_REQUIRED",
       fixed_text("Die Kalibrierung enthält nicht für jede der drei Kameras ein Linsenprofil. Bitte unter Einrichten "
                  "neu kalibrieren.")},
      {"INVALID_CAMERA_MODEL",
       fixed_text("Das Linsenprofil einer Kamera in der Kalibrierung ist ungültig. Bitte unter Einrichten neu "
                  "kalibrieren.")},
      {"NONFINITE_CAMERA_MODEL",
       fixed_text("Das Linsenprofil einer Kamera enthält ungültige Zahlen. Bitte unter Einrichten neu kalibrieren.")},
      {"CAMERA_MODEL_NOT_VALID",
       fixed_text("Das Linsenprofil einer Kamera ist als ungültig gekennzeichnet. Bitte unter Einrichten neu "
                  "kalibrieren.")},
      {"INVALID_CAMERA_INTRINSICS",
       fixed_text("Die Linsenwerte einer Kamera liegen außerhalb des gültigen Bereichs. Bitte unter Einrichten neu "
                  "kalibrieren.")},
      {"DUPLICATE_CAMERA",
       fixed_text("Dieselbe Kamera ist mehr als einmal gewählt; die drei Kameras müssen verschieden sein. Bitte unter "
                  "Einrichten die Kameras neu zuordnen.")},
      {"REFERENCE_SIZE_MISMATCH",
       fixed_text("Ein Leerbild der Kalibrierung fehlt oder hat nicht die eingestellte Auflösung. Bitte unter "
                  "Einrichten neu kalibrieren oder die Kalibrierung erneut importieren.")},
      {"SAVED_REFERENCE_CHANGED",
       fixed_text("Ein gespeichertes Leerbild stimmt nicht mehr mit der Aufnahme der Kalibrierung überein. Bitte unter "
                  "Einrichten neu kalibrieren.")},
      {"INVALID_CALIBRATION",
       fixed_text("Die Kalibrierung einer Kamera ist ungültig. Bitte unter Einrichten neu kalibrieren.")},
      {"LENS_HOMOGRAPHY_MISMATCH",
       fixed_text("Kalibrierung und Linsenprofil einer Kamera passen nicht zusammen. Bitte unter Einrichten neu "
                  "kalibrieren.")},
      {"LENS_SIZE_MISMATCH",
       fixed_text("Das Linsenprofil einer Kamera gilt für eine andere Auflösung. Bitte unter Einrichten neu "
                  "kalibrieren.")},
      {"INVALID_PLANE_HOMOGRAPHY",
       fixed_text("Aus dem Linsenprofil einer Kamera lässt sich die Boardebene nicht berechnen. Bitte unter "
                  "Einrichten neu kalibrieren.")},
      {"Projection at infinity",
       fixed_text("Die Kalibrierung einer Kamera bildet das Board nicht richtig ab. Bitte unter Einrichten neu "
                  "kalibrieren.")},
      {"INVALID_CAMERA_ROTATIONS",
       fixed_text("Die Drehung einer Kamera ist ungültig; erlaubt sind 0° und 180°. Bitte unter Einrichten die "
                  "Kameradrehung prüfen.")},
      {"CAMERA_ROTATION_REQUIRES_CLOSED_STREAM",
       fixed_text("Die Kameradrehung lässt sich nur bei geschlossener Kamera ändern. Bitte das Board stoppen und neu "
                  "starten.")},
      {"INVALID_DETECTION_SCALE",
       fixed_text("Aus der Kalibrierung einer Kamera ergibt sich keine gültige Boardgröße im Bild. Bitte unter "
                  "Einrichten neu kalibrieren.")},
      {"NO_CLASSIC_SESSION",
       fixed_text("Die Erkennung konnte nicht gestartet werden. Bitte das Board erneut starten.")},
      {"ACTIVE_BOARD_REQUIRED_FOR_RESTART",
       fixed_text("Die Kameras lassen sich nur bei laufendem Board neu starten. Bitte das Board starten.")},
      {"INVALID_IMAGE_OR_CALIBRATION",
       fixed_text("Ein Leerbild oder eine Kalibrierung konnte nicht an die Erkennung übergeben werden. Bitte unter "
                  "Einrichten neu kalibrieren.")},
      {"INVALID_LEGACY_054156_PARAMETERS",
       fixed_text("Die Erkennungseinstellungen der Kalibrierung sind ungültig. Bitte unter Einrichten neu "
                  "kalibrieren.")},
      {"INVALID_CLASSIC_DISTORTION_COEFFICIENTS",
       fixed_text("Die Verzeichnungswerte eines Linsenprofils sind ungültig. Bitte unter Einrichten neu "
                  "kalibrieren.")},
      {"UNSUPPORTED_RECOGNITION_BACKEND",
       fixed_text("Diese Art der Erkennung wird nicht unterstützt. Bitte das Programm neu installieren.")},
      {"INVALID_IMAGE_BUFFER",
       fixed_text("Die Kamerabilder konnten nicht an die Erkennung übergeben werden. Bitte das Board erneut starten.")},
      {"NULL_IMAGE_BUFFER",
       fixed_text("Die Kamerabilder konnten nicht an die Erkennung übergeben werden. Bitte das Board erneut starten.")},
  }};
  return table;
}

// A camera the library could not open: "CAMERA_OPEN_FAILED_" or "CAMERA_RESTART_FAILED_", its
// number, ": " and the capture's error. The sentence for it, or none for any other text.
std::optional<std::string> camera_refusal_text(std::string_view error) {
  // Both prefixes end just before the camera number, so cutting one off leaves the number as the
  // first character.
  constexpr std::string_view kOpen = "CAMERA_OPEN_FAILED_";
  constexpr std::string_view kRestart = "CAMERA_RESTART_FAILED_";
  // Remembered beyond the prefix test because it also picks the general sentence at the end, where
  // a failed reopening reads differently from a failed first start.
  const bool restart = error.starts_with(kRestart);
  if (!restart && !error.starts_with(kOpen)) return std::nullopt;
  // From "CAMERA_OPEN_FAILED_2: CAMERA_ALREADY_OPEN" this leaves "2: CAMERA_ALREADY_OPEN", which
  // gives camera 2 and the detail "CAMERA_ALREADY_OPEN".
  const std::string_view rest = error.substr(restart ? kRestart.size() : kOpen.size());
  // The length is tested first so that the index and substr stay in range. Exactly one digit from
  // 1 to 3 is accepted: "12: x" fails because ": " must follow the first digit. An empty detail
  // passes and ends at a general sentence.
  if (rest.size() < 3 || rest[0] < '1' || rest[0] > '3' || rest.substr(1, 2) != ": ") return std::nullopt;
  const int camera = rest[0] - '0';
  const std::string_view detail = rest.substr(3);
  // From here the specific causes come before the general sentences, and each applies to opening
  // and restarting alike. Comparing only the beginning lets further detail follow the code.
  if (detail.starts_with("CAMERA_ALREADY_OPEN")) {
    return localization::compose("Kamera {} ist bereits geöffnet. Bitte das Board stoppen und erneut starten.", camera);
  }
  // Searched anywhere in the detail, unlike the other causes, so the code is also found behind
  // other text: "CAMERA_UNAVAILABLE: CAMERA_MODE_NOT_OFFERED" gets this sentence and its advice to
  // change the setting instead of checking the cable.
  if (detail.find("CAMERA_MODE_NOT_OFFERED") != std::string_view::npos) {
    return localization::compose(
        "Kamera {} bietet die eingestellte Auflösung oder Bildrate nicht an. Bitte unter Einrichten eine andere "
        "Kameraeinstellung wählen.",
        camera);
  }
  if (detail.starts_with("CAMERA_STARTUP_CHECK_FAILED")) {
    return localization::compose(
        "Kamera {} hat die Startprüfung nicht bestanden. Bitte Kamera und Kabel prüfen und das Board erneut starten.",
        camera);
  }
  if (detail.starts_with("CAPTURE_THREAD_FAILED")) {
    return localization::compose(
        "Kamera {} konnte nicht starten, weil dem Rechner Ressourcen fehlen. Bitte andere Programme schließen und "
        "das Board erneut starten.",
        camera);
  }
  // Reached when no known cause matched. The capture's own detail is not part of the sentence, so
  // a caller that needs it has to keep the original error.
  if (restart) {
    return localization::compose(
        "Kamera {} ließ sich nach einem Ausfall nicht wieder öffnen. Bitte Kamera und Kabel prüfen und das Board "
        "erneut starten.",
        camera);
  }
  return localization::compose(
      "Kamera {} konnte nicht geöffnet werden. Bitte Kamera und Kabel prüfen und das Board erneut starten.", camera);
}

}  // namespace

// Accepts any text, including an empty one, which comes back empty. The result is meant for
// display; code that has to tell refusals apart should compare the error itself, since several
// codes share the same sentence, such as "INVALID_IMAGE_BUFFER" and "NULL_IMAGE_BUFFER".
std::string start_refusal_text(std::string_view error) {
  // The colon and space are part of the prefix, so a bare "BOARD_COMMAND_TIMEOUT" does not match
  // here and gets its sentence without a detail from the table.
  constexpr std::string_view kTimeout = "BOARD_COMMAND_TIMEOUT: ";
  if (error.starts_with(kTimeout)) {
    // The rest is appended untranslated: "BOARD_COMMAND_TIMEOUT: start" ends in "ausgeführt:
    // start".
    return localization::compose("Das Board hat den Befehl nicht rechtzeitig ausgeführt: {}",
                                 std::string(error.substr(kTimeout.size())));
  }
  for (const Refusal& refusal : refusals()) {
    // The whole text must equal the code, including case. "DUPLICATE_CAMERA" is translated, but
    // "DUPLICATE_CAMERA: 2" is not and is returned as it came; a code that carries a detail needs
    // its own handling, as the timeout and the camera failures have.
    if (error == refusal.code) return refusal.text;
  }
  // Camera failures can't be table entries because their number and detail vary. A text with the
  // right prefix but a malformed number yields nothing here and falls through to the unchanged
  // error.
  if (std::optional<std::string> camera = camera_refusal_text(error)) return *camera;
  return std::string(error);
}

}  // namespace orv::board_status
