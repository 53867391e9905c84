// The take-over row of the sign-in card while the cloud offers to end the account's session on
// another board PC: one red button that signs in here with the typed name and password and ends
// the session there. Enabled while both fields are filled and nothing is pending.
import QtQuick
import Orvane.Ui

ActionButton {
    id: card

    required property RootState root

    objectName: "takeover_button"
    height: 40
    primary: true
    text: "Dort beenden und hier anmelden"
    usable: !root.login_busy && root.username_text !== "" && root.password_text !== ""
    onClicked: card.root.take_over_session(card.root.username_text, card.root.password_text)
}
