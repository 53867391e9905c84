// The cloud verdict dot of one dart card: green when the cloud confirmed the dart, red-pink when
// it rejected it, amber for any other delivery state. It compares the stored German label, so
// the colour is the same in every language.
import QtQuick
import Orvane.Ui

Rectangle {
    id: chip

    required property RootState root
    // The dart it watches, 1 to 3.
    required property int dart

    readonly property string verdict: dart === 1 ? root.dart_1_status
                                    : dart === 2 ? root.dart_2_status : root.dart_3_status

    width: 10
    height: 10
    radius: 5
    border.width: 0
    color: verdict === "Cloud bestätigt" ? "#3ddc97" : verdict === "Cloud abgelehnt" ? "#ff949f" : "#f5b54a"
}
