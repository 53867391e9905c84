// Keeps the keyboard focus inside a modal dialog (`scope`) while it is the newest one open: Tab
// past its last control goes to its first, Shift+Tab before its first goes to its last, and focus
// that lands under the backdrop (Tab while nothing in the dialog had it) comes back to the
// dialog's first control. Controls drawn above the dialog (the language switch) keep the focus
// they take. It takes no focus when the dialog opens.
import QtQuick
import QtQuick.Window
import Orvane.Ui

Item {
    id: modal

    required property Item scope

    property Item last_inside: null
    readonly property Window window: modal.Window.window

    visible: false

    function inside(item) {
        for (let p = item; p !== null; p = p.parent) {
            if (p === modal.scope)
                return true
        }
        return false
    }

    // The first and last focusable controls of the scope, in Tab order.
    function controls() {
        const found = []
        let item = modal.scope.nextItemInFocusChain(true)
        for (let guard = 0; item !== null && guard < 500 && modal.inside(item); ++guard) {
            if (found.indexOf(item) >= 0)
                break
            found.push(item)
            item = item.nextItemInFocusChain(true)
        }
        return found
    }

    // The window's top-level block that holds `item`.
    function block_of(item) {
        let block = item
        while (block !== null && block.parent !== null && block.parent !== modal.window.contentItem)
            block = block.parent
        return block
    }

    function order_of(block) {
        const blocks = modal.window.contentItem.children
        for (let i = 0; i < blocks.length; ++i) {
            if (blocks[i] === block)
                return i
        }
        return -1
    }

    function keep(item) {
        if (item === null || Keyboard.top_modal() !== modal.scope)
            return
        if (modal.inside(item)) {
            modal.last_inside = item
            return
        }
        // Blocks above the dialog (the language switch) keep the focus they take.
        if (modal.order_of(modal.block_of(item)) > modal.order_of(modal.block_of(modal.scope)))
            return
        const found = modal.controls()
        if (found.length === 0)
            return
        const backwards = modal.last_inside !== null && item.nextItemInFocusChain(true) === modal.last_inside
        found[backwards ? found.length - 1 : 0].forceActiveFocus(backwards ? Qt.BacktabFocusReason : Qt.TabFocusReason)
    }

    Component.onCompleted: Keyboard.open_modal(modal.scope)
    Component.onDestruction: Keyboard.close_modal(modal.scope)

    Connections {
        target: modal.window
        function onActiveFocusItemChanged() {
            modal.keep(modal.window.activeFocusItem)
        }
    }
}
