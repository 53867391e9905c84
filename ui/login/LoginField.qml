// A sign-in field: a dark 46 px box with its placeholder (while the field's root text is empty)
// and a one-line text input at (12, 12), bound both ways to username_text or, for the password
// kind, to password_text (shown masked, its content never reported). Disabled while a sign-in
// or session check is pending. Return in the password field raises submitted() (the page signs
// in when it can); in the user name field it does nothing.
import QtQuick
import Orvane.Ui

Rectangle {
    id: field

    required property RootState root
    property bool password: false
    readonly property string value: password ? root.password_text : root.username_text
    readonly property alias input: input

    signal submitted()

    height: 46
    radius: 8
    color: "#0c1420"

    Loader {
        active: field.value === ""
        sourceComponent: LoginFieldPlaceholder {
            objectName: field.password ? "password_placeholder" : "username_placeholder"
            hint: field.password ? "Passwort" : "Benutzername oder E-Mail"
        }
    }

    TextInput {
        id: input
        objectName: field.password ? "password_input" : "username_input"
        x: 12
        y: 12
        width: field.width - 24
        height: 46
        text: field.value
        enabled: !field.root.login_busy
        activeFocusOnTab: true
        echoMode: field.password ? TextInput.Password : TextInput.Normal
        color: "#f0f4f8"
        // The window palette's selection (a plain text input has a navy of its own).
        selectionColor: palette.highlight
        selectedTextColor: palette.highlightedText
        selectByMouse: true
        clip: true
        onTextChanged: {
            if (field.password)
                field.root.password_text = text
            else
                field.root.username_text = text
        }
        onAccepted: {
            if (field.password)
                field.submitted()
        }

        Accessible.role: Accessible.EditableText
        Accessible.name: Tr.t(field.password ? "Passwort" : "Benutzername")
        Accessible.passwordEdit: field.password
        Accessible.editable: true
    }
}
