// "Klicken zum Korrigieren" over a calibration result picture that a click corrects: one line at
// its natural size, centred in the picture area it lies in (a narrower area lets it overhang both
// sides alike; the area's clip cuts it). Takes no input: the touch area above it gets the click.
import QtQuick
import Orvane.Ui

Text {
    // The picture area the hint is centred in.
    property real area_width: 0
    property real area_height: 0

    objectName: "correction_hint"
    x: (area_width - width) * 0.5
    y: (area_height - height) * 0.5
    width: implicitWidth
    height: implicitHeight
    text: Tr.t("Klicken zum Korrigieren")
    textFormat: Text.PlainText
    font.pixelSize: 15
    font.weight: Font.DemiBold
    color: "#ffffff"
    wrapMode: Text.NoWrap
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
