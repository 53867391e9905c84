// A camera tile's camera drop-down: the found cameras (camera_device_labels, row 0 the
// placeholder), its index linked both ways to the tile's root choice (camera_choice_1 … _3).
// Every choice made here, by a row or an arrow key, runs confirm_camera_selection, which raises
// select_cameras once the three choices are set and different. Usable while no command runs and
// the board is stopped or only previews.
import QtQuick
import Orvane.Ui

DropDownField {
    id: field

    required property RootState root
    // 0, 1 or 2: the tile's camera.
    required property int camera

    readonly property string choice_property: "camera_choice_" + (camera + 1)

    model: root.camera_device_labels
    current_index: camera === 0 ? root.camera_choice_1 : camera === 1 ? root.camera_choice_2 : root.camera_choice_3
    usable: !root.busy && (!root.board_running || root.preview_only)
    reason: root.board_running && !root.preview_only ? "Bitte das Board zuerst stoppen" : ""
    onIndex_written: (index) => field.root[field.choice_property] = index
    onSelected: field.root.confirm_camera_selection()
}
