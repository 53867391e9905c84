// A modal information message with one OK button; the caption is "Orvane". The message is shown
// as plain text.
import QtQuick
import QtQuick.Window

Window {
    id: box

    required property string message

    title: "Orvane"
    modality: Qt.ApplicationModal
    flags: Qt.Dialog
    width: 460
    height: Math.max(150, body.implicitHeight + 100)
    color: "#f4f6f8"

    Text {
        id: body
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 24 }
        text: box.message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: "#14202b"
        font.pixelSize: 14
    }

    Rectangle {
        anchors { right: parent.right; bottom: parent.bottom; margins: 16 }
        width: 88
        height: 30
        radius: 4
        color: "#2d4a63"

        Text {
            anchors.centerIn: parent
            text: "OK"
            textFormat: Text.PlainText
            color: "white"
        }

        MouseArea {
            anchors.fill: parent
            onClicked: box.close()
        }
    }
}
