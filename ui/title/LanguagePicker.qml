// One flag button of the language switch. The button of the current language is highlighted;
// a click (focus first), Return or Space selects its language.
import QtQuick
import Orvane.Ui

Activatable {
    id: picker

    property string code
    property url flag
    property string label

    readonly property bool selected: UiLanguage.language === picker.code

    width: 34
    height: 36

    onActivated: UiLanguage.select_language(picker.code)

    Rectangle {
        objectName: "language_face_" + picker.code
        anchors.fill: parent
        radius: 9
        border.width: 1
        color: picker.selected ? "#20354b" : touch.containsMouse ? "#202a39" : "#111722"
        border.color: picker.activeFocus ? "#ffffff" : picker.selected ? "#55d5f5" : "#303a48"
        Accessible.role: Accessible.Button
        Accessible.name: picker.label

        Image {
            x: 5
            y: 10
            width: 24
            height: 16
            source: picker.flag
            sourceSize: Qt.size(48, 32)
            fillMode: Image.PreserveAspectFit
            Accessible.role: Accessible.Graphic
        }
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: picker.activate()
    }
}
