// What the station did on the user's word, where the user looks: a new reference taken on the
// board as it stands, or whether an interrupted visit goes on or was ended. One wrapped line
// (station_notice_text, translated here) in a green-edged card above the page; it goes after
// 12 s, or at once when the next notice replaces it.
import QtQuick
import Orvane.Ui

Rectangle {
    id: notice

    required property RootState root

    objectName: "station_notice"
    implicitHeight: line.implicitHeight + 20
    color: "#12221d"
    border.width: 1
    border.color: "#3f8f6d"
    radius: 12

    Text {
        id: line
        objectName: "station_notice_text"
        x: 14
        y: 10
        width: Math.max(0, notice.width - 28)
        text: Tr.t(notice.root.station_notice_text)
        textFormat: Text.PlainText
        font.pixelSize: 13
        color: "#bfeed7"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    // Restarted by each new notice.
    Timer {
        id: shown
        interval: 12000
        running: true
        onTriggered: notice.root.station_notice_text = ""
    }

    Connections {
        target: notice.root
        function onStation_notice_textChanged() {
            shown.restart()
        }
    }
}
