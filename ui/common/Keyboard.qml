// The window's keyboard conventions in one place: the keys that activate a focused button, switch
// or entry (Return, the keypad's Enter and Space), and the stack of open modal dialogs, of which
// the newest keeps the focus inside itself (ModalFocus).
pragma Singleton
import QtQml

QtObject {
    // The open modal dialogs' scopes, the newest last.
    property var modal_scopes: []

    function activates(event) {
        return event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space
    }

    function open_modal(scope) {
        modal_scopes = modal_scopes.concat([scope])
    }

    function close_modal(scope) {
        modal_scopes = modal_scopes.filter((s) => s !== scope)
    }

    function top_modal() {
        return modal_scopes.length > 0 ? modal_scopes[modal_scopes.length - 1] : null
    }
}
