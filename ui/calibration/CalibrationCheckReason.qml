// Why "Spinne und rote 20 geprüft" cannot be ticked yet: once the calibration pictures are in, the
// check waits for all three cameras to be calibrated (recognised, or aligned in the manual
// editor), and the line names those still open. No line before the pictures or once all three
// are.
import QtQuick
import Orvane.Ui

UnusableReason {
    id: reasonLine

    required property RootState root

    readonly property var open_cameras: {
        const open = []
        if (!root.camera_1_calibrated)
            open.push(1)
        if (!root.camera_2_calibrated)
            open.push(2)
        if (!root.camera_3_calibrated)
            open.push(3)
        return open
    }

    objectName: "calibration_check_reason"
    reason: !root.calibration_running || open_cameras.length === 0 ? ""
            : open_cameras.length === 1
              ? "Abhaken erst, wenn alle drei Kameras kalibriert sind · noch offen: Kamera {} · im Editor ausrichten"
              : "Abhaken erst, wenn alle drei Kameras kalibriert sind · noch offen: Kameras {} · im Editor ausrichten"
    parts: [open_cameras.join(", ")]
}
