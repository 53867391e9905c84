// One step of the set-up step bar: its translated label, 14 px, green (#79efb6) up to and
// including the current step, else grey (#b8becd); bold only for the current step.
import QtQuick
import Orvane.Ui

Text {
    id: row

    required property RootState root
    required property string step_label
    required property int step_index

    readonly property int step: root ? root.setup_wizard_step : 0

    y: 15
    height: 22
    text: Tr.t(step_label)
    textFormat: Text.PlainText
    font.pixelSize: 14
    font.weight: step === step_index ? Font.Bold : Font.Normal
    color: step >= step_index ? "#79efb6" : "#b8becd"
    verticalAlignment: Text.AlignVCenter
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
