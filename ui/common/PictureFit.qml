// The box of a picture fitted into a frame: the picture's aspect ratio (width / height), as large
// as the frame allows; the holder centres it. An aspect that is not a finite positive number (not
// known) gives the whole frame, in which the picture still keeps its proportions (PreserveAspectFit).
import QtQuick

QtObject {
    property real aspect: 0
    property real frame_width: 0
    property real frame_height: 0

    readonly property bool known: isFinite(aspect) && aspect > 0
    readonly property real width: known ? Math.min(frame_width, frame_height * aspect) : frame_width
    readonly property real height: known ? Math.min(frame_height, frame_width / aspect) : frame_height
}
