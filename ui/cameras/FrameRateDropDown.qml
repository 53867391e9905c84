// The frame-rate drop-down (frame rate and pixel format of the chosen resolution): the entries of
// frame_rate_labels, its index linked both ways to selected_frame_rate, 135 px wide with a list as
// wide. A choice raises choose_frame_rate with the new index. Usable while the camera modes are
// known and no command runs, unless the holder says otherwise.
import QtQuick
import Orvane.Ui

DropDownField {
    id: field

    required property RootState root

    objectName: "frame_rate_field"
    width: 135
    popup_width: 135
    model: root.frame_rate_labels
    current_index: root.selected_frame_rate
    usable: root.camera_selection_saved && !root.busy
    placeholder: "FPS laden"
    reason: root.board_running && !root.preview_only ? "Bitte das Board zuerst stoppen"
            : !root.camera_selection_saved ? "Zuerst Kameras auswählen und die Vorschau starten" : ""
    onIndex_written: (index) => field.root.selected_frame_rate = index
    onSelected: field.root.choose_frame_rate(field.root.selected_frame_rate)
}
