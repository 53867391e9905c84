// The camera page: the camera set-up panel (wide or compact layout) at its top.
// The camera tiles are not built yet. The main frame gives the page its place (x 22 in the page
// column, the column's width less 44) and sizes it by its implicitHeight.
import QtQuick
import Orvane.Ui

Item {
    id: page

    required property RootState root

    objectName: "camera_page"
    implicitHeight: setupPanel.item ? setupPanel.item.implicitHeight : 0

    Loader {
        id: setupPanel
        objectName: "slot_camera_setup_panel"
        x: 0
        y: 0
        width: page.width
        sourceComponent: page.root.wide_layout ? panelA : panelB
    }

    Component {
        id: panelA
        CameraSetupPanelA { root: page.root }
    }
    Component {
        id: panelB
        CameraSetupPanelB { root: page.root }
    }
}
