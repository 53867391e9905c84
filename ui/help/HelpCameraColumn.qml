// One camera slot of the help page's cameras card: its name, its frame-rate line and its
// details, 6 px apart, all translated. `preferred_width` is the widest text's natural width (its
// longest line unwrapped), measured apart from the shown texts: their wrapping follows the width
// the card shares out by it.
import QtQuick
import Orvane.Ui

Item {
    id: column

    property string name
    property string status
    property string detail
    readonly property real preferred_width: Math.max(nameNatural.implicitWidth, statusNatural.implicitWidth,
                                                     detailNatural.implicitWidth)

    component Natural: Text {
        visible: false
        textFormat: Text.PlainText
    }
    Natural { id: nameNatural; text: nameText.text; font: nameText.font }
    Natural { id: statusNatural; text: statusText.text; font: statusText.font }
    Natural { id: detailNatural; text: detailText.text; font: detailText.font }

    implicitHeight: nameText.height + 6 + statusText.height + 6 + detailText.height

    Text {
        id: nameText
        objectName: column.objectName + "_name"
        x: 0
        y: 0
        width: column.width
        text: Tr.t(column.name)
        textFormat: Text.PlainText
        font.pixelSize: 15
        font.weight: Font.DemiBold
        color: "#ffffff"
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        id: statusText
        objectName: column.objectName + "_status"
        x: 0
        y: nameText.height + 6
        width: column.width
        text: Tr.t(column.status)
        textFormat: Text.PlainText
        color: "#79d6ef"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        id: detailText
        objectName: column.objectName + "_detail"
        x: 0
        y: statusText.y + statusText.height + 6
        width: column.width
        text: Tr.t(column.detail)
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: "#a6afc0"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
