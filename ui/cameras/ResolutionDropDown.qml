// The resolution drop-down: the resolutions the three cameras share (resolution_labels), its
// index linked both ways to selected_resolution. A choice raises choose_resolution with the new
// index; the controller then refreshes both lists and applies the mode. Usable while the camera
// modes are known (camera_selection_saved) and no command runs, unless the holder says otherwise.
import QtQuick
import Orvane.Ui

DropDownField {
    id: field

    required property RootState root

    objectName: "resolution_field"
    model: root.resolution_labels
    current_index: root.selected_resolution
    usable: root.camera_selection_saved && !root.busy
    // Without a mode chosen: three different cameras chosen without a common mode are told by
    // the list's one row; before that the formats are still to be loaded.
    readonly property bool three_chosen: root.camera_choice_1 > 0 && root.camera_choice_2 > 0
                                         && root.camera_choice_3 > 0 && root.camera_choice_1 !== root.camera_choice_2
                                         && root.camera_choice_1 !== root.camera_choice_3
                                         && root.camera_choice_2 !== root.camera_choice_3
    placeholder: three_chosen && count > 0 ? String(model[0]) : "Formate laden"
    reason: root.board_running && !root.preview_only ? "Bitte das Board zuerst stoppen"
            : !root.camera_selection_saved ? "Zuerst Kameras auswählen und die Vorschau starten" : ""
    onIndex_written: (index) => field.root.selected_resolution = index
    onSelected: field.root.choose_resolution(field.root.selected_resolution)
}
