// The camera page's message line: the camera search's status (camera_message), 12 px, wrapped
// at the page's width; as high as its wrapped text.
import QtQuick
import Orvane.Ui

Item {
    id: line

    required property RootState root

    objectName: "camera_search_message"
    implicitHeight: label.implicitHeight

    Text {
        id: label
        objectName: "camera_search_message_text"
        x: 0
        y: 0
        width: line.width
        text: Tr.t(line.root.camera_message)
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: "#8a96a8"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
