// The round-report section of the detection card (only for accounts that may record reports):
// the heading "RUNDENBERICHTE" and the switch "Rundenberichte aufzeichnen" on a darker panel.
// The switch writes record_reports at once and raises set_record_reports with the new value.
import QtQuick
import Orvane.Ui

Rectangle {
    id: section

    required property RootState root

    objectName: "round_reports_setting"
    implicitHeight: 14 + heading.implicitHeight + 10 + row.implicitHeight + 14
    color: "#16202c"
    radius: 12

    CardHeading {
        id: heading
        objectName: "round_reports_heading"
        x: 14
        y: 14
        width: section.width - 28
        heading_text: "RUNDENBERICHTE"
    }

    SwitchCard {
        id: row
        objectName: "round_reports_row"
        x: 14
        y: heading.y + heading.implicitHeight + 10
        width: section.width - 28
        height: implicitHeight
        title: "Rundenberichte aufzeichnen"
        checked: section.root.record_reports
        interactive: !section.root.busy
        description: checked
                     ? "Zu jedem Pfeil und jedem Status werden Kamerabilder und Messwerte lokal auf diesem PC gespeichert (Hilfe › Rundenberichte öffnen). Gilt ab dem nächsten Boardstart."
                     : "Es werden keine Rundenberichte gespeichert. Gilt ab dem nächsten Boardstart."
        onToggled: {
            section.root.record_reports = !section.root.record_reports
            section.root.set_record_reports(section.root.record_reports)
        }
    }
}
