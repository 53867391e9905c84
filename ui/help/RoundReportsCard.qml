// The help page's round reports card (for accounts with round reports): the recording's state,
// the cloud's response times and the internet video line, and the button that opens the local
// round-report folder. The button is always usable; when nothing opened the folder, the line
// under it gives the folder's path to open by hand.
import QtQuick
import Orvane.Ui

Rectangle {
    id: card

    required property RootState root

    objectName: "round_reports_card"
    implicitHeight: column.height + 40
    color: "#1c1a14"
    border.width: 1
    border.color: "#222c3d"
    radius: 16

    Column {
        id: column
        x: 20
        y: 20
        width: card.width - 40
        spacing: 12

        CardHeading {
            width: parent.width
            heading_text: "RUNDENBERICHTE"
            color: "#f5c29a"
        }
        Text {
            objectName: "round_reports_status_line"
            width: parent.width
            text: Tr.t(card.root.round_reports_text)
            textFormat: Text.PlainText
            color: "#e5edf5"
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "round_reports_cloud_line"
            width: parent.width
            text: Tr.t(card.root.cloud_timing_text)
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: "#c9b89c"
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "round_reports_video_line"
            width: parent.width
            text: Tr.t(card.root.media_status_text)
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: "#c9b89c"
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item {
            width: parent.width
            height: 40

            ActionButton {
                objectName: "open_round_reports_button"
                x: 0
                width: 210
                height: 40
                text: "Rundenberichte öffnen"
                onClicked: card.root.open_round_reports()
            }
        }
        Text {
            objectName: "round_reports_open_line"
            visible: text.length > 0
            width: parent.width
            text: Tr.t(card.root.round_reports_open_text)
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: "#ff949f"
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
