#include "board_status/start_refusals.h"

#include "localization/text.h"

#include <array>
#include <utility>

namespace orv::board_status {
namespace {

using localization::fixed_text;

struct Refusal {
  std::string_view code;
  std::string text;
};

const std::array<Refusal, 10>& refusals() {
  static const std::array<Refusal, 10> table = {{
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
  }};
  return table;
}

}  // namespace

std::string start_refusal_text(std::string_view error) {
  constexpr std::string_view kTimeout = "BOARD_COMMAND_TIMEOUT: ";
  if (error.starts_with(kTimeout)) {
    return localization::compose("Das Board hat den Befehl nicht rechtzeitig ausgeführt: {}",
                                 std::string(error.substr(kTimeout.size())));
  }
  for (const Refusal& refusal : refusals()) {
    if (error == refusal.code) return refusal.text;
  }
  return std::string(error);
}

}  // namespace orv::board_status
