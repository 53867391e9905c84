// The window's own title bar: 54 px across the top with the logo, the maker's wordmark (from
// 820 px), the product name (from 1180 px), the drag area, the board control bar (signed in, no
// consent pending) and the minimise, maximise/restore and close buttons. The free space around
// the logo drags the window as the drag area does.
import QtQuick
import QtQuick.Layouts
import Orvane.Ui

Rectangle {
    id: bar

    required property RootState root

    objectName: "title_bar"
    x: 0
    y: 0
    width: root.window_width
    height: 54
    color: "#0b0f17"

    Rectangle {
        objectName: "title_separator"
        x: 0
        y: 53
        width: bar.width
        height: 1
        color: "#1c2433"
    }

    // The title bar's free space drags too, so that a narrow window keeps a handle.
    TitleDragArea {
        objectName: "title_free_drag_area"
        x: 0
        y: 0
        width: bar.width
        height: 54
        root: bar.root
    }

    Image {
        objectName: "title_logo"
        x: 16
        y: 11
        width: 32
        height: 32
        source: "qrc:/orv/images/logo.svg"
        sourceSize: Qt.size(64, 64)
        fillMode: Image.PreserveAspectFit
        Accessible.role: Accessible.Graphic
    }

    Loader {
        active: bar.root.window_width >= 820
        sourceComponent: TitleMakerWordmark {}
    }

    Loader {
        active: bar.root.window_width >= 1180
        sourceComponent: TitleProductName {}
    }

    TitleDragArea {
        objectName: "title_drag_area"
        x: bar.root.title_text_x
        y: 0
        width: bar.width - 242
        height: 54
        root: bar.root
    }

    Loader {
        active: bar.root.signed_in && !bar.root.consent_required
        sourceComponent: BoardControlBar { root: bar.root }
    }

    RowLayout {
        objectName: "window_buttons"
        x: bar.width - 150
        y: 9
        width: 138
        height: 36
        spacing: 4

        WindowButton {
            objectName: "minimize_button"
            symbol: "−"
            accessibleLabel: "Minimieren"
            onActivated: bar.root.request_minimize()
        }
        WindowButton {
            objectName: "maximize_button"
            symbol: bar.root.window_maximized ? "❐" : "□"
            accessibleLabel: bar.root.window_maximized ? "Wiederherstellen" : "Maximieren"
            onActivated: bar.root.request_toggle_maximize()
        }
        WindowButton {
            objectName: "close_button"
            symbol: "×"
            accessibleLabel: "Schließen"
            danger: true
            onActivated: bar.root.request_close()
        }
    }
}
