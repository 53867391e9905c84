// One document link under the sign-in card: the translated label, 11 px, never changing its
// colour; a click opens the document chosen by the link's place in the row (0 imprint, 1 privacy,
// any other the terms), whatever the label says.
import QtQuick
import Orvane.Ui

Text {
    id: link

    required property RootState root
    required property int index
    required property string modelData

    objectName: "legal_link_" + index
    height: 18
    text: Tr.t(modelData)
    textFormat: Text.PlainText
    font.pixelSize: 11
    color: "#69daff"
    verticalAlignment: Text.AlignTop
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: link.root.open_document(link.index === 0 ? "impressum.html"
                                           : link.index === 1 ? "datenschutz.html" : "agb.html")
    }
}
