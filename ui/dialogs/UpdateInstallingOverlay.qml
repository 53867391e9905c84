// The notice while the installer takes over: the whole window dimmed and closed to the pointer,
// a heading and one sentence centred as a block. No control, no key; it goes with
// update_installing or with the program.
import QtQuick
import Orvane.Ui

Item {
    id: overlay

    required property RootState root

    readonly property real block_height: heading.implicitHeight + 16 + explanation.implicitHeight

    DialogBackdrop {
        objectName: "installing_backdrop"
        anchors.fill: parent
        color: "#f205070d"
    }

    Text {
        id: heading
        objectName: "installing_heading"
        x: 40
        y: (overlay.root.window_height - overlay.block_height) / 2
        width: overlay.root.window_width - 80
        text: Tr.t("Update wird installiert …")
        textFormat: Text.PlainText
        font.pixelSize: 32
        font.weight: Font.Bold
        color: "#69daff"
        horizontalAlignment: Text.AlignHCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        id: explanation
        objectName: "installing_explanation"
        x: 40
        y: heading.y + heading.implicitHeight + 16
        width: overlay.root.window_width - 80
        text: Tr.t("Bitte warten – Orvane schließt sich kurz und öffnet sich danach automatisch mit der neuen Version.")
        textFormat: Text.PlainText
        font.pixelSize: 16
        color: "#d2d9e6"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        horizontalAlignment: Text.AlignHCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
