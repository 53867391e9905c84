// The settings entry of the application menu; its label tells whether an update is available.
import QtQuick
import Orvane.Ui

MenuEntry {
    required property RootState root

    label: root.update_available ? "Einstellungen · Update verfügbar" : "Einstellungen"
}
