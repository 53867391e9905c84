// The manual calibration dialog: the manual crossing editor over the whole window below the title
// bar row (54 px), its inputs bound to the root's manual editor state and its three requests
// raised as the root callbacks finish_manual_edit, move_manual_point and preview_manual_points.
// Built anew with every opening, so the editor starts from its initial state. It takes the
// keyboard focus itself when it opens, so that no key reaches the page underneath; the editor's
// keys work once the user has clicked the picture, a point button or a nudge button.
import QtQuick
import Orvane.Ui

FocusScope {
    id: dialog

    required property RootState root

    objectName: "manual_calibration_dialog"

    Component.onCompleted: dialog.forceActiveFocus(Qt.OtherFocusReason)

    ManualCrossingEditor {
        x: 0
        y: 54
        width: dialog.width
        height: dialog.height - 54
        busy: dialog.root.busy
        camera_index: dialog.root.manual_editor_camera
        camera_sequence: dialog.root.manual_calibration_mode
        editing_saved: dialog.root.manual_correction_active
        preview_current: dialog.root.manual_points_changed
        overlay_image: dialog.root.manual_overlay_image
        camera_image: dialog.root.manual_image
        image_width: dialog.root.manual_image_width
        image_height: dialog.root.manual_image_height
        points: dialog.root.manual_points
        status_text: dialog.root.manual_message

        onFinished: (commit) => dialog.root.finish_manual_edit(commit)
        onPoint_moved: (index, x, y) => dialog.root.move_manual_point(index, x, y)
        onPreview_requested: dialog.root.preview_manual_points()
    }

    ModalFocus {
        scope: dialog
    }
}
