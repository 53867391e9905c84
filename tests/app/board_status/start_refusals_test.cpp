/*
 * Checks that a refusal code raised around a board start reaches the user as a sentence in German
 * and in English. A code goes through start_refusal_text to a German sentence, and that sentence,
 * not the code, goes through localization::translate_text to English. The two wordings are
 * therefore tied: a German sentence changed without its translation fails here. One test compares
 * exact wordings, one walks the codes that the start_codes header declares, and one searches the
 * source of the start itself for codes written as literals.
 */
#include "board_status/start_refusals.h"

#include "common/start_codes.h"
#include "localization/localization.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace orv::board_status {
namespace {

// Every refusal code of a start reads as a sentence in both languages; other texts stay as they
// are.
TEST(StartRefusals, EachCodeReadsAsASentenceInBothLanguages) {
  // The rows also fix how a code is recognised. A trailing space is enough to make
  // REFERENCE_CHANGED_AFTER_REVIEW an ordinary text, and so is camera number 4 behind
  // CAMERA_OPEN_FAILED_. The detail after the colon is kept for BOARD_COMMAND_TIMEOUT, where it is
  // translated along with the sentence, but dropped for a camera: "1280x720@30 MJPG" does not show
  // up in either language.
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
      // The library's own refusals.
      {"DUPLICATE_CAMERA",
       "Dieselbe Kamera ist mehr als einmal gewählt; die drei Kameras müssen verschieden sein. Bitte unter "
       "Einrichten die Kameras neu zuordnen.",
       "The same camera is chosen more than once; the three cameras must differ. Please assign the cameras again "
       "under Set up."},
      {"REFERENCE_SIZE_MISMATCH",
       "Ein Leerbild der Kalibrierung fehlt oder hat nicht die eingestellte Auflösung. Bitte unter Einrichten neu "
       "kalibrieren oder die Kalibrierung erneut importieren.",
       "An empty-board picture of the calibration is missing or does not have the chosen resolution. Please "
       "calibrate again under Set up or import the calibration again."},
      {"SAVED_REFERENCE_CHANGED",
       "Ein gespeichertes Leerbild stimmt nicht mehr mit der Aufnahme der Kalibrierung überein. Bitte unter "
       "Einrichten neu kalibrieren.",
       "A saved empty-board picture no longer matches the picture taken at the calibration. Please calibrate again "
       "under Set up."},
      {"CAMERA_OPEN_FAILED_2: CAMERA_MODE_NOT_OFFERED: 1280x720@30 MJPG",
       "Kamera 2 bietet die eingestellte Auflösung oder Bildrate nicht an. Bitte unter Einrichten eine andere "
       "Kameraeinstellung wählen.",
       "Camera 2 does not offer the chosen resolution or frame rate. Please choose another camera setting under Set "
       "up."},
      {"CAMERA_RESTART_FAILED_3: CAMERA_UNAVAILABLE: capture read failed",
       "Kamera 3 ließ sich nach einem Ausfall nicht wieder öffnen. Bitte Kamera und Kabel prüfen und das Board "
       "erneut starten.",
       "Camera 3 could not be opened again after a failure. Please check the camera and its cable and start the "
       "board again."},
      // Texts that are no refusal code pass as they are.
      {"Board zuerst starten", "Board zuerst starten", "Start the board first"},
      {"REFERENCE_CHANGED_AFTER_REVIEW ", "REFERENCE_CHANGED_AFTER_REVIEW ", "REFERENCE_CHANGED_AFTER_REVIEW "},
      {"CAMERA_OPEN_FAILED_4: CAMERA_UNAVAILABLE", "CAMERA_OPEN_FAILED_4: CAMERA_UNAVAILABLE",
       "CAMERA_OPEN_FAILED_4: CAMERA_UNAVAILABLE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string german = start_refusal_text(c.code);
    EXPECT_EQ(german, c.german);
    EXPECT_EQ(localization::translate_text(german), c.english);
  }
}

// Every code the library declares for its start, preview and restart (in the one header its start
// raises them from) reads as a sentence that is not the code, in both languages.
TEST(StartRefusals, EveryCodeOfTheLibrarysStartReadsAsASentence) {
  namespace code = runtime::start_code;
  // Collects the distinct German sentences, so that codes falling back to one shared text show up
  // as a set smaller than the list of codes.
  std::set<std::string> sentences;
  for (std::string_view c : code::kCodes) {
    SCOPED_TRACE(c);
    const std::string german = start_refusal_text(c);
    EXPECT_EQ(german.find(c), std::string::npos) << german;
    const std::string english = localization::translate_text(german);
    // translate_text hands back a text it has no entry for unchanged, as the last rows of the
    // table above show, so equality here means that the English is missing.
    EXPECT_NE(english, german) << "no English translation";
    EXPECT_EQ(english.find(c), std::string::npos) << english;
    sentences.insert(german);
  }
  // Duplicates shrink the set: with N codes, one shared pair gives N - 1 sentences and passes, a
  // second pair gives N - 2 and fails. A new code therefore needs a sentence of its own.
  EXPECT_GE(sentences.size(), code::kCodes.size() - 1) << "only the two image-buffer codes share their sentence";

  // A camera that did not open, by its number and whatever the capture said.
  std::vector<std::string_view> details(code::kCameraErrors.begin(), code::kCameraErrors.end());
  // Two details added by hand: a general one, and one that carries a colon and a number of its
  // own, which must not disturb the reading of the prefix and the camera number.
  details.push_back("CAMERA_UNAVAILABLE");
  details.push_back("MF_SAMPLE_TIMEOUT: 0x80070005");
  for (std::string_view prefix : code::kCameraPrefixes) {
    for (std::string_view detail : details) {
      for (int camera = 1; camera <= 3; ++camera) {
        // Builds texts such as "CAMERA_OPEN_FAILED_2: CAMERA_UNAVAILABLE: x". The closing ": x"
        // stands for free text behind the detail, so a detail has to be recognised without ending
        // the string.
        const std::string error = std::string(prefix) + std::to_string(camera) + ": " + std::string(detail) + ": x";
        SCOPED_TRACE(error);
        const std::string german = start_refusal_text(error);
        EXPECT_EQ(german.find(prefix), std::string::npos) << german;
        // The space after the number belongs to the check: "Kamera 2 " is satisfied neither by a
        // sentence about camera 1 nor by "Kamera 20".
        EXPECT_NE(german.find("Kamera " + std::to_string(camera) + " "), std::string::npos) << german;
        const std::string english = localization::translate_text(german);
        EXPECT_NE(english.find("Camera " + std::to_string(camera) + " "), std::string::npos) << english;
      }
    }
  }
  const auto opened = [](const char* detail) {
    return start_refusal_text(std::string("CAMERA_OPEN_FAILED_1: ") + detail);
  };
  // Only the difference from the general failure is checked here. It would be lost if the detail
  // were ignored and each failed opening got the same sentence.
  EXPECT_NE(opened(code::kCameraModeNotOffered), opened("CAMERA_UNAVAILABLE")) << "the mode is named";
  EXPECT_NE(opened(code::kCameraAlreadyOpen), opened("CAMERA_UNAVAILABLE"));
}

// The start raises its refusals by their names in that header, so that none is left out of it.
TEST(StartRefusals, TheLibrarysStartRaisesOnlyDeclaredCodes) {
  // ORV_SOURCE_DIR has to be defined by the build and point at the source tree. If the file is
  // moved or renamed, the test stops at the ASSERT below instead of letting an empty text pass the
  // search.
  const std::filesystem::path file =
      std::filesystem::path(ORV_SOURCE_DIR) / "measurement_engine/native/engine/runtime/capture_control.cpp";
  std::ifstream in(file);
  ASSERT_TRUE(in) << file;
  const std::string source((std::istreambuf_iterator<char>(in)), {});
  // The search is for plain text, so each spelling needs its own entry: a code joined with a
  // number is wrapped in std::string first and would slip past the other two patterns. Comments in
  // that file are searched as well.
  for (const char* literal : {"fail(\"", "runtime_error(\"", "fail(std::string(\""}) {
    EXPECT_EQ(source.find(literal), std::string::npos) << literal << ": a code written out instead of named";
  }
}

}  // namespace
}  // namespace orv::board_status
