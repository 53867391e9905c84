// The cloud status of the wide navigation: the account name, the cloud connection ("● Cloud
// verbunden" green, "○ Cloud getrennt" amber) and the version, three lines centred as one block
// in the 192 × 74 px account card.
import QtQuick
import Orvane.Ui

Item {
    id: footer

    required property RootState root

    width: 192
    height: 74

    Column {
        x: 10
        y: 10 + (54 - height) / 2
        width: 172
        spacing: 3

        Text {
            objectName: "account_name_line"
            width: 172
            text: footer.root.user_name
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: "#eef2f8"
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "cloud_state_line"
            width: 172
            text: Tr.t(footer.root.cloud_connected ? "● Cloud verbunden" : "○ Cloud getrennt")
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: footer.root.cloud_connected ? "#3ddc97" : "#f5b54a"
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "version_line"
            width: 172
            text: Tr.compose("Version {version}", [footer.root.app_version])
            textFormat: Text.PlainText
            font.pixelSize: 10
            color: "#5f6b7e"
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
