// A navigation icon: one of four line drawings (24 × 24 SVG, round 2-unit strokes) shown 20 × 20
// px in a tint colour. The drawing's strokes are drawn in the tint, so every drawn pixel takes the
// tint with its own coverage.
import QtQuick

Image {
    id: icon

    // "target" (Spielen), "camera" (Einrichten), "sliders" (Einstellungen), "help" (Hilfe).
    property string motif
    property color tint: "#ffffff"

    readonly property var shapes: ({
        "target": '<circle cx="12" cy="12" r="9"/><circle cx="12" cy="12" r="5"/><circle cx="12" cy="12" r="1"/>',
        "camera": '<path d="M4 8a2 2 0 0 1 2-2h2l2-2h4l2 2h2a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2z"/>'
                  + '<circle cx="12" cy="12.5" r="3.5"/>',
        "sliders": '<path d="M4 6h8M16 6h4M4 12h4M12 12h8M4 18h10M18 18h2"/>'
                   + '<circle cx="14" cy="6" r="2"/><circle cx="10" cy="12" r="2"/><circle cx="16" cy="18" r="2"/>',
        "help": '<circle cx="12" cy="12" r="9"/><path d="M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .9-1 1.6V14"/>'
                + '<path d="M12 17.5v.01"/>'
    })

    function document(stroke) {
        return '<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"'
                + ' fill="none" stroke="' + stroke + '" stroke-width="2" stroke-linecap="round"'
                + ' stroke-linejoin="round">' + (shapes[motif] || "") + '</svg>'
    }

    width: 20
    height: 20
    sourceSize: Qt.size(20, 20)
    smooth: true
    source: "data:image/svg+xml;utf8," + encodeURIComponent(document(icon.tint.toString()))
    Accessible.role: Accessible.Graphic
}
