// Scrolls `flickable` whenever the keyboard focus moves to a control inside `content`, so that
// the control is in view with 12 px to spare (a control below the fold that Tab reaches no
// longer disappears).
import QtQuick
import QtQuick.Window

Item {
    id: reveal

    required property Flickable flickable
    required property Item content

    readonly property Window window: reveal.Window.window

    visible: false

    function show(item) {
        let inside = false
        for (let p = item; p !== null; p = p.parent) {
            if (p === reveal.content) {
                inside = true
                break
            }
        }
        if (!inside)
            return
        const top = item.mapToItem(reveal.flickable.contentItem, 0, 0).y
        const bottom = top + item.height
        const view = reveal.flickable.height
        const end = Math.max(0, reveal.flickable.contentHeight - view)
        let y = reveal.flickable.contentY
        if (bottom > y + view - 12)
            y = bottom - view + 12
        if (top < y + 12)
            y = top - 12
        y = Math.max(0, Math.min(end, y))
        if (y !== reveal.flickable.contentY)
            reveal.flickable.contentY = y
    }

    Connections {
        target: reveal.window
        function onActiveFocusItemChanged() {
            if (reveal.window.activeFocusItem !== null)
                reveal.show(reveal.window.activeFocusItem)
        }
    }
}
