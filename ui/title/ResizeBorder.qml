// The window's resize border: 6 px inside its edge, with the resize cursors; a left press on an
// edge or a corner (12 px along each side of it) hands the resize to the window system. None
// while the window is maximised or full screen.
import QtQuick
import QtQuick.Window

Item {
    id: border

    required property Window target

    readonly property int size: 6
    readonly property int corner: 12

    objectName: "resize_border"
    anchors.fill: parent
    visible: target.visibility !== Window.Maximized && target.visibility !== Window.FullScreen

    component Grip: MouseArea {
        property int edges
        acceptedButtons: Qt.LeftButton
        onPressed: border.target.startSystemResize(edges)
    }

    Grip {
        objectName: "resize_top"
        x: border.corner
        y: 0
        width: border.width - 2 * border.corner
        height: border.size
        edges: Qt.TopEdge
        cursorShape: Qt.SizeVerCursor
    }
    Grip {
        objectName: "resize_bottom"
        x: border.corner
        y: border.height - border.size
        width: border.width - 2 * border.corner
        height: border.size
        edges: Qt.BottomEdge
        cursorShape: Qt.SizeVerCursor
    }
    Grip {
        objectName: "resize_left"
        x: 0
        y: border.corner
        width: border.size
        height: border.height - 2 * border.corner
        edges: Qt.LeftEdge
        cursorShape: Qt.SizeHorCursor
    }
    Grip {
        objectName: "resize_right"
        x: border.width - border.size
        y: border.corner
        width: border.size
        height: border.height - 2 * border.corner
        edges: Qt.RightEdge
        cursorShape: Qt.SizeHorCursor
    }
    Grip {
        objectName: "resize_top_left"
        x: 0
        y: 0
        width: border.corner
        height: border.corner
        edges: Qt.TopEdge | Qt.LeftEdge
        cursorShape: Qt.SizeFDiagCursor
    }
    Grip {
        objectName: "resize_top_right"
        x: border.width - border.corner
        y: 0
        width: border.corner
        height: border.corner
        edges: Qt.TopEdge | Qt.RightEdge
        cursorShape: Qt.SizeBDiagCursor
    }
    Grip {
        objectName: "resize_bottom_left"
        x: 0
        y: border.height - border.corner
        width: border.corner
        height: border.corner
        edges: Qt.BottomEdge | Qt.LeftEdge
        cursorShape: Qt.SizeBDiagCursor
    }
    Grip {
        objectName: "resize_bottom_right"
        x: border.width - border.corner
        y: border.height - border.corner
        width: border.corner
        height: border.corner
        edges: Qt.BottomEdge | Qt.RightEdge
        cursorShape: Qt.SizeFDiagCursor
    }
}
