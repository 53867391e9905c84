#include "board_status/start_refusals.h"

#include "localization/localization.h"

#include <gtest/gtest.h>

namespace orv::board_status {
namespace {

// Every refusal code of a start reads as a sentence in both languages; other texts stay as they
// are.
TEST(StartRefusals, EachCodeReadsAsASentenceInBothLanguages) {
  const struct {
    const char* code;
    const char* german;
    const char* english;
  } cases[] = {
      {"REFERENCE_HASHES_INVALID",
       "Die Prüfsummen der Leerbilder in der Kalibrierung fehlen oder sind ungültig. Bitte unter Einrichten neu "
       "kalibrieren oder die Kalibrierung erneut importieren.",
       "The checksums of the empty-board pictures in the calibration are missing or invalid. Please calibrate again "
       "under Set up or import the calibration again."},
      {"REFERENCE_PATH_MISSING",
       "Die Kalibrierung nennt nicht für jede Kamera ein Leerbild. Bitte unter Einrichten neu kalibrieren oder die "
       "Kalibrierung erneut importieren.",
       "The calibration does not name an empty-board picture for every camera. Please calibrate again under Set up "
       "or import the calibration again."},
      {"REFERENCE_CHANGED_AFTER_REVIEW",
       "Ein Leerbild wurde geändert, nachdem es als leer bestätigt wurde. Bitte unter Einrichten neu kalibrieren "
       "oder die Kalibrierung erneut importieren und die Leerbilder bestätigen.",
       "An empty-board picture was changed after it was confirmed as empty. Please calibrate again under Set up, or "
       "import the calibration again and confirm its empty-board pictures."},
      {"REFERENCE_OR_LENS_NOT_SUPPORTED",
       "Die Leerbilder der Kalibrierung sind nicht als leer bestätigt oder ihr Linsenprofil wird nicht unterstützt. "
       "Bitte unter Einrichten neu kalibrieren oder nach dem Import die Leerbilder bestätigen.",
       "The calibration's empty-board pictures are not confirmed as empty, or its lens profile is not supported. "
       "Please calibrate again under Set up, or confirm the empty-board pictures after the import."},
      {"REFERENCE_PATH_OUTSIDE_PROFILE",
       "Die Leerbilder der Kalibrierung liegen nicht im Profilordner. Bitte unter Einrichten neu kalibrieren oder die "
       "Kalibrierung erneut importieren.",
       "The calibration's empty-board pictures are not in the profile folder. Please calibrate again under Set up or "
       "import the calibration again."},
      {"INVALID_CONFIG",
       "Die aktive Kalibrierung ist keine gültige Kalibrierungsdatei. Bitte unter Einrichten neu kalibrieren oder "
       "die Kalibrierung erneut importieren.",
       "The active calibration is not a valid calibration file. Please calibrate again under Set up or import the "
       "calibration again."},
      {"NO_ACTIVE_CALIBRATION",
       "Keine aktive Kalibrierung. Bitte zuerst unter Einrichten kalibrieren oder eine Kalibrierung importieren.",
       "No active calibration. Please calibrate under Set up first or import a calibration."},
      {"BOARD_STOPPED_DURING_START", "Das Board wurde während des Starts gestoppt.",
       "The board was stopped while it was starting."},
      {"AUTH_CHANGED", "Am Board ist inzwischen ein anderes Konto angemeldet; der Befehl wurde nicht ausgeführt.",
       "Another account is now signed in at the board; the command was not carried out."},
      {"BOARD_COMMAND_TIMEOUT", "Das Board hat den Befehl nicht rechtzeitig ausgeführt.",
       "The board did not carry out the command in time."},
      {"BOARD_COMMAND_TIMEOUT: Warte auf aktuelle Kamerabilder",
       "Das Board hat den Befehl nicht rechtzeitig ausgeführt: Warte auf aktuelle Kamerabilder",
       "The board did not carry out the command in time: Waiting for current camera images"},
      // Texts that are no refusal code pass as they are.
      {"Board zuerst starten", "Board zuerst starten", "Start the board first"},
      {"REFERENCE_CHANGED_AFTER_REVIEW ", "REFERENCE_CHANGED_AFTER_REVIEW ", "REFERENCE_CHANGED_AFTER_REVIEW "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string german = start_refusal_text(c.code);
    EXPECT_EQ(german, c.german);
    EXPECT_EQ(localization::translate_text(german), c.english);
  }
}

}  // namespace
}  // namespace orv::board_status
