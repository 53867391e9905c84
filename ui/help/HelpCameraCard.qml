// The help page's cameras and connection card: the heading, one column per camera slot (name,
// frame-rate line, details), the connection line (green while the web game is in step, else
// amber), the review counters (already in the display language), a further connection line and
// the fixed hint. The three columns share the row 16 px apart: each its widest text's width plus
// an equal share of what is left, or, when the row is too narrow, shrunk in proportion.
import QtQuick
import Orvane.Ui

PageCard {
    id: card

    required property RootState root

    objectName: "help_camera_card"

    CardHeading {
        width: parent.width
        heading_text: "KAMERAS & VERBINDUNG"
    }

    Item {
        id: cameraRow
        objectName: "camera_row"
        width: parent.width
        height: Math.max(first.implicitHeight, second.implicitHeight, third.implicitHeight)

        readonly property var widths: shares.widths

        WidthShares {
            id: shares
            available: cameraRow.width - 32
            preferred: [first.preferred_width, second.preferred_width, third.preferred_width]
            shrink_weights: preferred
        }

        HelpCameraColumn {
            id: first
            objectName: "camera_column_1"
            x: 0
            width: cameraRow.widths[0]
            height: cameraRow.height
            name: "Kamera 01"
            status: card.root.camera_1_fps
            detail: card.root.camera_1_details
        }
        HelpCameraColumn {
            id: second
            objectName: "camera_column_2"
            x: first.width + 16
            width: cameraRow.widths[1]
            height: cameraRow.height
            name: "Kamera 02"
            status: card.root.camera_2_fps
            detail: card.root.camera_2_details
        }
        HelpCameraColumn {
            id: third
            objectName: "camera_column_3"
            x: second.x + second.width + 16
            width: cameraRow.widths[2]
            height: cameraRow.height
            name: "Kamera 03"
            status: card.root.camera_3_fps
            detail: card.root.camera_3_details
        }
    }

    Text {
        objectName: "connection_line"
        width: parent.width
        text: Tr.t(card.root.cloud_status_text)
        textFormat: Text.PlainText
        color: card.root.web_game_synced ? "#79efb6" : "#f5c29a"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        objectName: "review_counters_line"
        width: parent.width
        text: card.root.review_counters_text
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: "#a6afc0"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        objectName: "connection_detail_line"
        width: parent.width
        text: Tr.t(card.root.connection_detail)
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: "#a6afc0"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        width: parent.width
        text: Tr.t("Bei Aussetzern zuerst Kabel, USB-Anschluss und Aufnahmeformat prüfen.")
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: "#8e98aa"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
