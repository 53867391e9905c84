// The step bar of the first set-up: a 52 px framed bar with the four steps side by side. Each
// step's cell is its label's natural width plus an equal share of the spare width (padding 15,
// 16 px between cells), the label at the cell's left edge.
import QtQuick
import Orvane.Ui

Rectangle {
    id: bar

    required property RootState root

    readonly property var steps: ["01  Dein Board", "02  Kameras", "03  Kalibrieren", "04  Prüfen & speichern"]
    // The labels' natural widths, as the rows report them.
    property var naturalWidths: [0, 0, 0, 0]
    // A label never gets less than its natural width.
    WidthShares {
        id: shares
        available: bar.width - 2 * 15 - (bar.steps.length - 1) * 16
        preferred: bar.naturalWidths
        minimum: bar.naturalWidths
    }

    function report(index, width) {
        if (naturalWidths[index] === width)
            return
        const widths = naturalWidths.slice()
        widths[index] = width
        naturalWidths = widths
    }

    function cellX(index) {
        let x = 15
        for (let i = 0; i < index; ++i)
            x += shares.widths[i] + 16
        return x
    }

    height: 52
    implicitHeight: 52
    color: "#111723"
    border.width: 1
    border.color: "#222c3d"
    radius: 14

    Repeater {
        model: bar.steps
        delegate: TranslatedLineRow {
            required property int index
            required property string modelData
            objectName: "step_row_" + index
            root: bar.root
            step_label: modelData
            step_index: index
            x: bar.cellX(index)
            width: shares.widths[index]
            onImplicitWidthChanged: bar.report(index, implicitWidth)
            Component.onCompleted: bar.report(index, implicitWidth)
        }
    }
}
