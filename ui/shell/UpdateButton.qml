// The navigation's reminder of a waiting update: a red button, "Update <version>" (wide) or
// "Update" (compact); a click or Return/Space shows the update dialog again.
import QtQuick
import Orvane.Ui

ActionButton {
    id: button

    required property RootState root

    width: root.narrow_layout ? 48 : 192
    height: 40
    primary: true
    text: root.narrow_layout ? "Update" : "Update {v}"
    parts: [root.update_version]
    onClicked: button.root.update_dialog_dismissed = false
}
