// The two language buttons at the top right, drawn over everything else.
import QtQuick
import Orvane.Ui

Row {
    required property RootState root

    objectName: "language_switch"
    x: root.window_width - 234
    y: 9
    width: 74
    height: 36
    spacing: 6

    LanguagePicker {
        code: "de"
        flag: "qrc:/orv/images/flag_de.svg"
        label: "Deutsch"
    }
    LanguagePicker {
        code: "en"
        flag: "qrc:/orv/images/flag_en.svg"
        label: "English"
    }
}
