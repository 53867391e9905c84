// The main window. Still empty: the product name, the version, the update notice, the status
// line and the language switch. Every text is shown as plain text.
import QtQuick
import QtQuick.Window
import Orvane.Ui

Window {
    id: window

    required property RootState root

    function t(text) {
        return UiLanguage.translate(UiLanguage.language, text)
    }

    title: "Kelmora"
    width: 1280
    height: 840
    minimumWidth: 640
    minimumHeight: 420
    color: "#10161d"

    Column {
        anchors.centerIn: parent
        spacing: 14

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Kelmora"
            textFormat: Text.PlainText
            color: "#f2f5f7"
            font.pixelSize: 44
            font.bold: true
        }

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: window.root.app_version
            textFormat: Text.PlainText
            color: "#8fa1b0"
            font.pixelSize: 16
        }

        Text {
            objectName: "update_notice"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: window.root.update_notice.length > 0
            text: window.t(window.root.update_notice)
            textFormat: Text.PlainText
            color: "#7bd88f"
            font.pixelSize: 16
        }

        Text {
            objectName: "status_text"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, window.width - 80)
            visible: window.root.status_text.length > 0
            text: window.t(window.root.status_text)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "#ffb86b"
            font.pixelSize: 15
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8

            Repeater {
                model: [{ code: "de", label: "Deutsch" }, { code: "en", label: "English" }]

                delegate: Rectangle {
                    required property var modelData

                    width: 96
                    height: 32
                    radius: 4
                    color: UiLanguage.language === modelData.code ? "#2d4a63" : "#1b252f"
                    border.color: "#3a5064"

                    Text {
                        anchors.centerIn: parent
                        text: parent.modelData.label
                        textFormat: Text.PlainText
                        color: "#f2f5f7"
                        font.pixelSize: 14
                    }

                    MouseArea {
                        anchors.fill: parent
                        onClicked: UiLanguage.change(parent.modelData.code)
                    }
                }
            }
        }
    }
}
