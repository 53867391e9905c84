// The UI toolkit's badge in the about card: the Qt mark on a pill and a two-line caption with the
// toolkit's version and web address; a click opens the address in the browser.
import QtQuick
import Orvane.Ui

Item {
    id: badge

    required property RootState root

    objectName: "toolkit_badge"

    Rectangle {
        objectName: "toolkit_badge_pill"
        x: (badge.width - width) / 2
        y: 4
        width: 150
        height: 68
        radius: 34
        color: "#41cd52"

        Text {
            anchors.centerIn: parent
            text: "Qt"
            textFormat: Text.PlainText
            font.pixelSize: 40
            font.weight: Font.Bold
            color: "#ffffff"
            Accessible.role: Accessible.Graphic
            Accessible.name: text
        }
    }

    Text {
        objectName: "toolkit_badge_caption"
        x: 0
        y: 78
        width: badge.width
        text: Tr.compose("Qt {v}\nwww.qt.io", [badge.root.toolkit_version])
        textFormat: Text.PlainText
        font.pixelSize: 11
        lineHeight: 0.95
        color: "#41566b"
        horizontalAlignment: Text.AlignHCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: Qt.openUrlExternally("https://www.qt.io/")
    }
}
