// The banner above every page while held captures wait for the user's decision: the heading, the
// review line the controller composed (already translated) and the buttons "Trotzdem senden" and
// "Verwerfen", which raise review_capture(review_key, "send" / "discard"). Without a key, and
// while a command runs, neither button reacts; sending also needs review_can_send. While sending
// cannot be used, a line right above it says why: the controller's review_send_reason, or
// "Wird gesendet …" while the banner's own send runs. Where the game received a held dart and
// never answered, the controller's review_send_warning stands above that: sent anyway, the dart
// goes a second time and the game may count both; for a dart the game refused, that a send takes
// the place of entering it by hand. The main frame sizes the banner by its
// implicitHeight, at least 142 px; extra height goes in equal parts below the heading and below
// the review line, and the buttons stay at the bottom.
import QtQuick
import Orvane.Ui

Rectangle {
    id: banner

    required property RootState root

    readonly property real content_width: Math.max(0, width - 28)
    // Set by a click on "Trotzdem senden" until the command it started is over.
    property bool sending: false
    readonly property string send_reason: sending && root.busy ? "Wird gesendet …"
                                          : root.review_can_send ? "" : root.review_send_reason
    readonly property real reason_height: sendReason.shown ? 6 + sendReason.implicitHeight : 0
    readonly property real warning_height: sendWarning.text.length > 0 ? 6 + sendWarning.implicitHeight : 0
    // The height the rows need; what the frame gives beyond it is spare.
    readonly property real rows_height: 14 + title.implicitHeight + 8 + detail.implicitHeight + 8 + 40
                                        + reason_height + warning_height + 14
    readonly property real spare: Math.max(0, height - rows_height) / 2
    // The two buttons start from their own widths (at least 110 px) and share the rest of the row
    // equally; in a narrow row both shrink towards 110 px.
    readonly property alias button_widths: buttonShares.widths

    function review(action) {
        root.review_capture(root.review_key, action)
        // The handler sets busy once the command is on its way.
        sending = action === "send" && root.busy
    }

    Connections {
        target: banner.root
        function onBusyChanged() {
            if (!banner.root.busy)
                banner.sending = false
        }
    }

    objectName: "capture_review_banner"
    implicitHeight: rows_height
    color: "#33212b"
    border.width: 1
    border.color: "#d38b67"
    radius: 14

    Text {
        id: title
        objectName: "capture_review_title"
        x: 14
        y: 14
        width: banner.content_width
        height: implicitHeight
        text: Tr.t("Aufnahme nicht zugeordnet – bitte prüfen")
        textFormat: Text.PlainText
        font.pixelSize: 16
        font.weight: Font.Bold
        color: "#ffd7b6"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        verticalAlignment: Text.AlignTop
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    // Already in the current language when the controller writes it.
    Text {
        id: detail
        objectName: "capture_review_detail"
        x: 14
        y: title.y + title.height + banner.spare + 8
        width: banner.content_width
        height: implicitHeight
        text: banner.root.review_summary_text
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: "#f5d8d4"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        verticalAlignment: Text.AlignTop
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    WidthShares {
        id: buttonShares
        available: banner.content_width - 10
        preferred: [send.implicitWidth, discard.implicitWidth]
        minimum: [110, 110]
    }

    ActionButton {
        id: send
        objectName: "capture_review_send"
        x: 14
        y: banner.height - 14 - 40
        width: banner.button_widths[0]
        height: 40
        text: "Trotzdem senden"
        usable: banner.root.review_can_send && !banner.root.busy && banner.root.review_key.length > 0
        onClicked: banner.review("send")
    }

    ActionButton {
        id: discard
        objectName: "capture_review_discard"
        x: send.x + send.width + 10
        y: send.y
        width: banner.button_widths[1]
        height: 40
        text: "Verwerfen"
        usable: !banner.root.busy && banner.root.review_key.length > 0
        onClicked: banner.review("discard")
    }

    // Already in the current language when the controller writes it.
    Text {
        id: sendWarning
        objectName: "capture_review_send_warning"
        x: 14
        y: send.y - banner.reason_height - 6 - height
        width: banner.content_width
        height: text.length > 0 ? implicitHeight : 0
        visible: text.length > 0
        text: banner.root.review_send_warning
        textFormat: Text.PlainText
        font.pixelSize: 12
        font.weight: Font.DemiBold
        color: "#ffd7b6"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        verticalAlignment: Text.AlignTop
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    UnusableReason {
        id: sendReason
        objectName: "capture_review_send_reason"
        x: 14
        y: send.y - 6 - height
        width: banner.content_width
        reason: banner.send_reason
    }
}
