// The signed-in frame below the title bar: the navigation column (four entries, the update
// button, the account card that opens the application menu) and the content column (the
// scrolling page column with the review banner, the station's notice, the set-up step bar, the page header and the
// current page; the save-and-start footers; the bottom bar with the status dots, the version and
// the camera warning). Below a window width of 900 the navigation is a 72 px rail of icons.
import QtQuick
import Orvane.Ui

Item {
    id: frame

    required property RootState root

    readonly property bool narrow: root.narrow_layout
    readonly property real sidebar_width: narrow ? 72 : 216
    // The content column, the width of the scrolled pages and the bottom bar's height.
    readonly property real content_column_width: root.window_width - sidebar_width
    readonly property real page_area_width: content_column_width - 16
    readonly property real bottom_bar_height: root.diagnostics_warning.length > 0 ? 48 : 30

    readonly property bool calibration_review_shown: root.page === Page.Calibration && !root.calibration_import_open
                                                     && root.setup_wizard_active
    readonly property bool calibration_step_shown: root.page === Page.Calibration && !root.calibration_import_open
                                                   && !root.setup_wizard_active

    // A navigation entry's action: ends the set-up flow and shows the entry's page.
    function navigate(page, load_saved) {
        const root = frame.root
        root.setup_wizard_active = false
        root.page = page
        if (load_saved)
            root.load_saved_calibrations()
    }

    objectName: "main_frame"

    // The frame lies below the window's 54 px title bar.
    Item {
        id: shell
        objectName: "main_frame_shell"
        x: 0
        y: 54
        width: frame.root.window_width
        height: frame.root.window_height - 54

        Rectangle {
            id: sidebar
            objectName: "sidebar"
            x: 0
            y: 0
            width: frame.sidebar_width
            height: shell.height
            color: "#0d121c"

            Rectangle {
                objectName: "sidebar_divider"
                x: sidebar.width - 1
                y: 0
                width: 1
                height: sidebar.height
                color: "#1c2433"
            }

            NavEntry {
                objectName: "nav_play"
                x: 12
                y: 12
                label: "Spielen"
                motif: "target"
                compact: frame.narrow
                current: frame.root.page === Page.Play
                interactive: !frame.root.busy && !frame.root.needs_setup
                opacity: frame.root.needs_setup ? 0.35 : 1.0
                onActivated: frame.navigate(0, false)
            }
            NavEntry {
                objectName: "nav_setup"
                x: 12
                y: 60
                label: "Einrichten"
                motif: "camera"
                compact: frame.narrow
                current: frame.root.page === Page.Cameras || frame.root.page === Page.Calibration || frame.root.page === Page.SetupIntro
                         || frame.root.setup_wizard_active
                interactive: !frame.root.busy
                onActivated: frame.navigate(1, true)
            }
            NavEntry {
                objectName: "nav_settings"
                x: 12
                y: 108
                label: "Einstellungen"
                motif: "sliders"
                compact: frame.narrow
                current: frame.root.page === Page.Settings || frame.root.page === Page.SettingsForUpdates
                interactive: !frame.root.busy && !frame.root.needs_setup
                opacity: frame.root.needs_setup ? 0.35 : 1.0
                onActivated: frame.navigate(4, false)
            }
            NavEntry {
                objectName: "nav_help"
                x: 12
                y: 156
                label: "Hilfe"
                motif: "help"
                compact: frame.narrow
                current: frame.root.page === Page.Help || frame.root.page === Page.HelpWithoutHeader || frame.root.page === Page.Legal
                interactive: !frame.root.busy
                onActivated: frame.navigate(2, false)
            }

            Loader {
                x: 12
                y: accountCard.y - 4 - 40
                active: frame.root.update_available
                sourceComponent: UpdateButton {
                    objectName: "update_button"
                    root: frame.root
                }
            }

            Rectangle {
                id: accountCard
                objectName: "account_card"
                x: 12
                y: sidebar.height - 12 - height
                width: frame.narrow ? 48 : 192
                height: frame.narrow ? 58 : 74
                radius: 12
                border.width: 1
                border.color: "#222c3d"
                color: accountTouch.containsMouse ? "#172033" : "#111723"
                Behavior on color { ControlColorTransition {} }

                Loader {
                    active: !frame.narrow
                    sourceComponent: CloudStatusFooter {
                        objectName: "cloud_status_footer"
                        root: frame.root
                    }
                }
                Loader {
                    active: frame.narrow
                    sourceComponent: CloudDot {
                        objectName: "cloud_dot"
                        root: frame.root
                    }
                }
                MouseArea {
                    id: accountTouch
                    objectName: "account_card_touch"
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: frame.root.app_menu_open = !frame.root.app_menu_open
                }
            }
        }

        Item {
            id: content
            objectName: "content_area"
            x: frame.sidebar_width
            y: 0
            width: frame.content_column_width
            height: shell.height

            // The pages, scrolled by the wheel and the scroll bar (14 px at the right edge, shown
            // only while the pages are taller than the area), never by dragging.
            WheelScrollArea {
                id: pageArea
                objectName: "page_area"
                flickable_name: "page_scroll"
                bar_name: "page_scroll_bar"
                x: 0
                y: 0
                width: content.width
                height: Math.max(0, content.height - footerB.height - footerA.height - bottomBar.height)
                contentWidth: frame.page_area_width
                contentHeight: Math.max(height, pageColumn.height + 44)
                contentY: frame.root.scroll_to_bottom ? Math.max(0, contentHeight - height) : 0

                // A page opens at its top (or its end while the root asks for that), wherever
                // the page before was scrolled to.
                Connections {
                    target: frame.root
                    function onPageChanged() {
                        pageArea.end_wanted = false
                        pageArea.contentY = Qt.binding(() => frame.root.scroll_to_bottom
                                                       ? Math.max(0, pageArea.contentHeight - pageArea.height) : 0)
                    }
                    // The settings page ends with the note of the last failed command: a new one
                    // comes into view whole, at once and once the page has grown by it.
                    function onPlay_note_textChanged() {
                        const note = (frame.root.page === 4 || frame.root.page === 6)
                                     && frame.root.play_note_text.length > 0
                        pageArea.end_wanted = note
                        if (note)
                            Qt.callLater(pageArea.show_end)
                    }
                }

                property bool end_wanted: false
                onContentHeightChanged: {
                    if (end_wanted) {
                        end_wanted = false
                        show_end()
                    }
                }
                function show_end() {
                    pageArea.contentY = Math.max(0, pageArea.contentHeight - pageArea.height)
                }

                Column {
                    id: pageColumn
                    objectName: "page_column"
                    x: 22
                    y: 22
                    width: frame.page_area_width - 44
                    spacing: 14

                    Loader {
                        objectName: "slot_capture_review_banner"
                        active: frame.root.review_summary_text.length > 0
                        visible: active
                        width: pageColumn.width
                        height: item ? Math.max(142, item.implicitHeight) : 0
                        sourceComponent: CaptureReviewBanner { root: frame.root }
                    }
                    Loader {
                        objectName: "slot_doubled_dart_notice"
                        active: frame.root.doubled_dart_text.length > 0
                        visible: active
                        width: pageColumn.width
                        height: item ? item.implicitHeight : 0
                        sourceComponent: CountedDartNotice {
                            root: frame.root
                            name: "doubled_dart"
                            title: "Ein Wurf zählt doppelt"
                            detail: frame.root.doubled_dart_text
                            key: frame.root.doubled_dart_key
                            action: "confirm_double"
                        }
                    }
                    Loader {
                        objectName: "slot_discarded_dart_notice"
                        active: frame.root.discarded_dart_text.length > 0
                        visible: active
                        width: pageColumn.width
                        height: item ? item.implicitHeight : 0
                        sourceComponent: CountedDartNotice {
                            root: frame.root
                            name: "discarded_dart"
                            title: "Ein verworfener Wurf zählt"
                            detail: frame.root.discarded_dart_text
                            key: frame.root.discarded_dart_key
                            action: "confirm_discarded"
                        }
                    }
                    Loader {
                        objectName: "slot_interrupted_visit_banner"
                        active: frame.root.interrupted_visit_text.length > 0
                        visible: active
                        width: pageColumn.width
                        height: item ? Math.max(142, item.implicitHeight) : 0
                        sourceComponent: InterruptedVisitBanner { root: frame.root }
                    }
                    Loader {
                        objectName: "slot_station_notice"
                        active: frame.root.station_notice_text.length > 0
                        visible: active
                        width: pageColumn.width
                        height: item ? item.implicitHeight : 0
                        sourceComponent: StationNotice { root: frame.root }
                    }
                    Loader {
                        objectName: "slot_step_bar"
                        active: frame.root.setup_wizard_active && frame.root.needs_setup
                        visible: active
                        width: pageColumn.width
                        height: active ? 52 : 0
                        sourceComponent: TranslatedLineList {
                            objectName: "step_bar"
                            root: frame.root
                        }
                    }
                    Loader {
                        objectName: "slot_page_header"
                        active: frame.root.page !== Page.Play && frame.root.page !== Page.HelpWithoutHeader
                        visible: active
                        width: pageColumn.width
                        height: active ? 52 : 0
                        sourceComponent: PageHeader {
                            objectName: "page_header"
                            root: frame.root
                        }
                    }
                    Loader {
                        objectName: "slot_play_page"
                        active: frame.root.page === Page.Play
                        visible: active
                        width: pageColumn.width
                        height: item ? item.implicitHeight : 0
                        sourceComponent: PlayPage { root: frame.root }
                    }
                    Loader {
                        objectName: "slot_setup_intro_page"
                        active: frame.root.page === Page.SetupIntro
                        visible: active
                        width: pageColumn.width
                        height: active ? 420 : 0
                        sourceComponent: SetupIntroPage { root: frame.root }
                    }
                    Loader {
                        objectName: "slot_camera_page"
                        active: frame.root.page === Page.Cameras
                        visible: active
                        width: pageColumn.width
                        height: item ? item.implicitHeight : 0
                        sourceComponent: CameraPage {
                            root: frame.root
                            scroller: pageArea
                        }
                    }
                    Loader {
                        objectName: "slot_legal_page"
                        active: frame.root.page === Page.Legal
                        visible: active
                        width: pageColumn.width
                        height: item ? item.implicitHeight : 0
                        sourceComponent: LegalPage { root: frame.root }
                    }
                    Loader {
                        objectName: "slot_help_page"
                        active: frame.root.page === Page.Help || frame.root.page === Page.HelpWithoutHeader
                        visible: active
                        width: pageColumn.width
                        height: item ? item.implicitHeight : 0
                        sourceComponent: HelpPage { root: frame.root }
                    }
                    Loader {
                        objectName: "slot_calibration_review_page"
                        active: frame.calibration_review_shown
                        visible: active
                        width: pageColumn.width
                        height: item ? item.implicitHeight : 0
                        sourceComponent: CalibrationReviewPage {
                            root: frame.root
                            scroller: pageArea
                        }
                    }
                    Loader {
                        objectName: "slot_calibration_step_page"
                        active: frame.calibration_step_shown
                        visible: active
                        width: pageColumn.width
                        height: item ? item.implicitHeight : 0
                        sourceComponent: CalibrationStepPage { root: frame.root }
                    }
                    Loader {
                        objectName: "slot_calibration_import_page"
                        active: frame.root.page === Page.Calibration && frame.root.calibration_import_open
                        visible: active
                        width: pageColumn.width
                        height: item ? item.implicitHeight : 0
                        sourceComponent: CalibrationImportPage { root: frame.root }
                    }
                    Loader {
                        objectName: "slot_settings_page"
                        active: frame.root.page === Page.Settings || frame.root.page === Page.SettingsForUpdates
                        visible: active
                        width: pageColumn.width
                        height: item ? item.implicitHeight : 0
                        sourceComponent: SettingsPage { root: frame.root }
                    }
                }
            }

            // Under the title bar's board control bar: why its tools are off.
            BoardToolsReason {
                root: frame.root
                right_edge: frame.root.window_width - 242 - frame.sidebar_width
            }

            Loader {
                id: footerB
                objectName: "slot_save_and_start_footer_b"
                x: 0
                y: pageArea.height
                active: frame.calibration_review_shown
                visible: active
                width: content.width
                height: item ? item.implicitHeight : 0
                sourceComponent: SaveAndStartFooterB {
                    root: frame.root
                    row_width: frame.page_area_width
                }
            }
            Loader {
                id: footerA
                objectName: "slot_save_and_start_footer_a"
                x: 0
                y: pageArea.height + footerB.height
                active: frame.calibration_step_shown
                visible: active
                width: content.width
                height: item ? item.implicitHeight : 0
                sourceComponent: SaveAndStartFooterA {
                    root: frame.root
                    row_width: frame.page_area_width
                }
            }

            Rectangle {
                id: bottomBar
                objectName: "bottom_bar"
                x: 0
                y: content.height - height
                width: content.width
                height: frame.bottom_bar_height
                color: "#0b1019"

                Rectangle {
                    objectName: "bottom_bar_line"
                    x: 0
                    y: 0
                    width: bottomBar.width
                    height: 1
                    color: "#1c2433"
                }

                // The status row: the dots at their natural widths, 16 px apart, a stretching gap
                // and the version at the right end. When the dots need more room than the row
                // leaves them, the widest of them takes its shorter form, one step at a time, until
                // they fit; when even their tiniest forms do not, the version gives up its place if
                // that is enough, else each dot gives up the same amount of its width (its text
                // elided).
                Item {
                    id: statusRow
                    objectName: "status_row"
                    x: 16
                    y: 6
                    width: bottomBar.width - 32
                    height: 18

                    property var form_widths: []
                    readonly property var fit: fitting_forms(form_widths.slice(0, dots.count))
                    readonly property bool version_shown: fit.version

                    WidthShares {
                        id: dotShares
                        available: Math.max(0, statusRow.width - 16 * (dots.count + 1)
                                               - (statusRow.version_shown ? versionLabel.implicitWidth : -16))
                        preferred: statusRow.fit.widths
                        grows: false
                    }

                    function report(index, widths) {
                        const all = form_widths.slice(0, Math.max(dots.count, index + 1))
                        while (all.length < dots.count)
                            all.push([0, 0, 0])
                        all[index] = widths
                        form_widths = all
                    }

                    // The form of each dot and whether the version keeps its place.
                    function fitting_forms(widths) {
                        const forms = widths.map(() => 0)
                        const width_of = (i) => widths[i][forms[i]] ?? 0
                        const total = () => forms.reduce((sum, form, i) => sum + width_of(i), 0)
                        const room = statusRow.width - 16 * (widths.length + 1) - versionLabel.implicitWidth
                        while (total() > room) {
                            let widest = -1
                            for (let i = 0; i < widths.length; ++i) {
                                if (forms[i] < 2 && (widest < 0 || width_of(i) > width_of(widest)))
                                    widest = i
                            }
                            if (widest < 0)
                                break
                            forms[widest] += 1
                        }
                        // The version goes only when that lets every dot show whole.
                        const without_version = room + versionLabel.implicitWidth + 16
                        return { forms: forms, widths: forms.map((form, i) => width_of(i)),
                                 version: total() <= room || total() > without_version }
                    }

                    Row {
                        x: 0
                        y: 0
                        height: 18
                        spacing: 16

                        Repeater {
                            id: dots
                            model: frame.root.diagnostics_rows
                            delegate: StepDotItem {
                                required property var model
                                objectName: "status_item_" + index
                                index: model.index
                                text: model.text === undefined || model.text === null ? "" : model.text
                                short_text: typeof model.short_text === "string" ? model.short_text : ""
                                tiny_text: typeof model.tiny_text === "string" ? model.tiny_text : ""
                                level: typeof model.level === "number" ? model.level : 3
                                form: statusRow.fit.forms[index] ?? 0
                                width: dotShares.widths[index] ?? implicitWidth
                                onForm_widthsChanged: statusRow.report(index, form_widths)
                                onIndexChanged: statusRow.report(index, form_widths)
                                Component.onCompleted: statusRow.report(index, form_widths)
                            }
                        }
                    }

                    Text {
                        id: versionLabel
                        objectName: "version_label"
                        visible: statusRow.version_shown
                        x: statusRow.width - width
                        y: 0
                        width: implicitWidth
                        height: 18
                        text: Tr.t("v" + frame.root.app_version)
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        color: "#5f6b7e"
                        verticalAlignment: Text.AlignVCenter
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }

                Loader {
                    x: 16
                    y: 26
                    width: bottomBar.width - 32
                    height: 16
                    active: frame.root.diagnostics_warning.length > 0
                    sourceComponent: WarningBanner {
                        objectName: "warning_banner"
                        root: frame.root
                    }
                }

                MouseArea {
                    objectName: "bottom_bar_touch"
                    anchors.fill: parent
                    enabled: !frame.root.busy
                    cursorShape: Qt.PointingHandCursor
                    onClicked: frame.navigate(2, false)
                }
            }
        }
    }
}
