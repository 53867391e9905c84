// The manual editor's side panel: the magnifier, the point buttons P1–P4, what the selected
// point must sit on, the nudge pad (half a picture pixel per click) and the key help. A point
// button or a nudge button hands the keys to the editor, so that 1–4 and the arrows work next.
import QtQuick
import Orvane.Ui

Rectangle {
    id: panel

    // The ManualCrossingEditor this part belongs to.
    required property Item editor

    readonly property int inner: editor.side_inner
    readonly property int lens_height: editor.magnifier_height

    color: "#151923"
    radius: 20

    Magnifier {
        objectName: "magnifier"
        x: 16
        y: 16
        editor: panel.editor
    }

    Row {
        id: chooser
        objectName: "point_chooser_row"
        x: 16
        y: 16 + 22 + 10 + panel.lens_height + 10
        width: panel.inner
        height: 38
        spacing: 6

        readonly property int cells: Math.max(1, panel.editor.point_count)

        Repeater {
            model: panel.editor.points
            delegate: ManualPointMarker {
                objectName: "point_button_" + index
                width: Math.max(implicitWidth, (chooser.width - chooser.spacing * (chooser.cells - 1)) / chooser.cells)
                height: 38
                selected: panel.editor.selected === index
                busy: panel.editor.busy
                onPicked: {
                    panel.editor.selected = index
                    panel.editor.take_keys()
                }
            }
        }
    }

    Text {
        objectName: "selected_point_description"
        x: 16
        y: chooser.y + 38 + 10
        width: panel.inner
        height: 30
        text: Tr.compose("Außenkante Doppelring · Draht zwischen {}", [panel.editor.selected_label])
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: "#d5deec"
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Row {
        id: nudges
        objectName: "nudge_button_row"
        x: 16
        y: chooser.y + 38 + 10 + 30 + 10
        width: panel.inner
        height: 38
        spacing: 6

        readonly property real cell: Math.max(46, (width - 18) / 4)

        Repeater {
            model: [
                { name: "nudge_left_button", text: "←", dx: -0.5, dy: 0 },
                { name: "nudge_up_button", text: "↑", dx: 0, dy: -0.5 },
                { name: "nudge_down_button", text: "↓", dx: 0, dy: 0.5 },
                { name: "nudge_right_button", text: "→", dx: 0.5, dy: 0 }
            ]
            delegate: EditorButton {
                required property var modelData
                objectName: modelData.name
                width: nudges.cell
                height: 38
                text: modelData.text
                enabled: !panel.editor.busy
                onClicked: {
                    panel.editor.nudge(modelData.dx, modelData.dy)
                    panel.editor.take_keys()
                }
            }
        }
    }

    Text {
        objectName: "key_help_text"
        x: 16
        y: nudges.y + 38 + 10
        width: panel.inner
        height: 34
        text: Tr.t("Buttons: ½ Pixel · Pfeiltasten: 1 Pixel\nTasten 1–4: Punkt wählen")
        textFormat: Text.PlainText
        font.pixelSize: 11
        color: "#8f9db4"
        wrapMode: Text.Wrap
    }
}
