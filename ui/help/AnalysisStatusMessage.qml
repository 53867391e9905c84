// The analysis panel's takeout-guard line, as the service wrote it (not translated).
import QtQuick
import Orvane.Ui

Text {
    required property RootState root

    objectName: "analysis_status_message"
    text: root.miss_proof_text
    textFormat: Text.PlainText
    font.pixelSize: 11
    color: "#8e98aa"
    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
