// The consent page's acceptance check box: a check row with "Ich habe die Datenschutzhinweise
// gelesen und akzeptiere die AGB."; a click or Return/Space flips consent_checked.
import QtQuick
import Orvane.Ui

CheckRow {
    id: card

    required property RootState root

    text: "Ich habe die Datenschutzhinweise gelesen und akzeptiere die AGB."
    checked: root.consent_checked
    onToggled: card.root.consent_checked = !card.root.consent_checked
}
