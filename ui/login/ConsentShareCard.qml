// The consent page's voluntary choice: send the three calibration pictures when the automatic
// calibration fails. A switch card whose title and "AN"/"AUS" share the spare width; a click or
// Return/Space flips consent_share_calibration (never disabled, raises nothing: the choice goes
// out only with the acceptance).
import QtQuick
import Orvane.Ui

SwitchCard {
    id: card

    required property RootState root

    title: "Freiwillig: Kalibrierbilder zur Verbesserung senden"
    description: checked
                 ? "Zugestimmt: Scheitert die automatische Kalibrierung, gehen die drei Kalibrierbilder ohne Namen und E-Mail an Orvane. Jederzeit widerrufbar."
                 : "Keine Kalibrierbilder senden (Standard). Die App funktioniert genauso."
    checked: root.consent_share_calibration
    even_title: true
    onToggled: card.root.consent_share_calibration = !card.root.consent_share_calibration
}
