// The root window: the sign-in page or the main frame, the dialogs and overlays, the title bar
// and the language switch, in this order (a later child is drawn over an earlier one and gets
// the pointer first). Each block exists only while its condition holds.
import QtQuick
import QtQuick.Window
import Orvane.Ui

Window {
    id: window

    required property RootState root

    title: Tr.t(root.signed_in && root.update_available ? "Orvane · Update verfügbar" : "Orvane · Kelmora")
    width: 1280
    height: 840
    minimumWidth: 640
    minimumHeight: 480
    color: "#0a0d14"

    // The standard style's colours (scroll bars, text selection, the file dialog): the dark scheme,
    // whatever the system's; the accent #0078d4.
    palette {
        window: "#0a0d14"
        windowText: "#e8ecf1"
        base: "#111723"
        alternateBase: "#161e2d"
        text: "#e8ecf1"
        placeholderText: "#7c8799"
        button: "#161e2d"
        buttonText: "#f3f6fb"
        brightText: "#ffffff"
        light: "#2a3548"
        midlight: "#222c3d"
        mid: "#3a4a66"
        dark: "#56698c"
        shadow: "#000000"
        highlight: "#0078d4"
        highlightedText: "#ffffff"
        link: "#3ec6ff"
        linkVisited: "#69daff"
        toolTipBase: "#161e2d"
        toolTipText: "#f3f6fb"
    }

    Loader {
        objectName: "block_login_page"
        anchors.fill: parent
        active: !window.root.signed_in
        sourceComponent: LoginPage { root: window.root }
    }
    Loader {
        objectName: "block_main_frame"
        anchors.fill: parent
        active: window.root.signed_in
        sourceComponent: MainFrame { root: window.root }
    }
    Loader {
        objectName: "block_app_menu"
        anchors.fill: parent
        active: window.root.app_menu_open && window.root.signed_in
        sourceComponent: AppMenu { root: window.root }
    }
    Loader {
        objectName: "block_quick_calibration"
        anchors.fill: parent
        active: window.root.quick_calibration_open && window.root.signed_in
        sourceComponent: QuickCalibrationDialog { root: window.root }
    }
    Loader {
        objectName: "block_reset_dialog"
        anchors.fill: parent
        active: window.root.reset_dialog_open && window.root.signed_in
        sourceComponent: ResetDialog { root: window.root }
    }
    Loader {
        objectName: "block_hit_explanation"
        anchors.fill: parent
        active: window.root.explained_dart >= 0 && window.root.signed_in
        sourceComponent: HitExplanationDialog { root: window.root }
    }
    Loader {
        objectName: "block_camera_preview"
        anchors.fill: parent
        active: window.root.preview_camera >= 0 && window.root.signed_in
        sourceComponent: CameraPreviewDialog { root: window.root }
    }
    Loader {
        objectName: "block_manual_calibration"
        anchors.fill: parent
        active: window.root.manual_editor_open && window.root.signed_in
        sourceComponent: ManualCalibrationDialog { root: window.root }
    }

    TitleBar {
        root: window.root
    }

    Loader {
        objectName: "block_account_deletion"
        anchors.fill: parent
        active: window.root.account_deletion_dialog_open && window.root.signed_in
        sourceComponent: AccountDeletionDialog { root: window.root }
    }
    Loader {
        objectName: "block_local_data_delete"
        anchors.fill: parent
        active: window.root.local_data_dialog_open && window.root.signed_in
        sourceComponent: LocalDataDeleteDialog { root: window.root }
    }
    Loader {
        objectName: "block_consent_page"
        anchors.fill: parent
        active: window.root.consent_required && window.root.signed_in
        sourceComponent: ConsentPage { root: window.root }
    }
    Loader {
        objectName: "block_update_available"
        anchors.fill: parent
        active: window.root.signed_in && !window.root.consent_required && window.root.update_available
                && !window.root.update_installing && !window.root.update_dialog_dismissed
        sourceComponent: UpdateAvailableDialog { root: window.root }
    }
    Loader {
        objectName: "block_update_installing"
        anchors.fill: parent
        active: window.root.update_installing
        sourceComponent: UpdateInstallingOverlay { root: window.root }
    }
    Loader {
        objectName: "block_message_dialog"
        anchors.fill: parent
        active: window.root.message_text.length > 0
        sourceComponent: MessageDialog { root: window.root }
    }

    LanguageSwitch {
        root: window.root
    }

    ResizeBorder {
        target: window
    }
}
