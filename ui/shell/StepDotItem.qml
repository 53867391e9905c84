// One status indicator of the bottom bar: a coloured "●" and its translated text, 18 px high,
// 5 px apart. The level colours the dot: 0 green, 1 amber, 2 red (its text then pink), anything
// else grey. The bar chooses one of three forms of the text (`form`: 0 the text, 1 its short
// form, 2 its tiny form; an empty form stands for the longer one before it) and reads the natural
// width of each from `form_widths`. Given less than its natural width, the text is elided at its
// end.
import QtQuick
import Orvane.Ui

Item {
    id: item

    property string text
    property string short_text
    property string tiny_text
    property int form: 0
    property real level: 3
    property int index: 0

    function is_level(code) {
        return Math.abs(item.level - code) < 0.000001
    }

    readonly property string short_form: short_text.length > 0 ? short_text : text
    readonly property string tiny_form: tiny_text.length > 0 ? tiny_text : short_form
    readonly property string shown_form: form >= 2 ? tiny_form : form === 1 ? short_form : text
    // The widths that show each form whole.
    readonly property var form_widths: [dot.implicitWidth + 5 + fullMeasure.implicitWidth,
                                        dot.implicitWidth + 5 + shortMeasure.implicitWidth,
                                        dot.implicitWidth + 5 + tinyMeasure.implicitWidth]

    readonly property color dot_color: is_level(0) ? "#3ddc97" : is_level(1) ? "#f5b54a"
                                                               : is_level(2) ? "#ff6b6b" : "#4f5a6c"
    readonly property color text_color: is_level(2) ? "#ffb3b3" : "#9aa6b8"

    height: 18
    implicitHeight: 18
    implicitWidth: dot.implicitWidth + 5 + label.implicitWidth

    Text {
        id: dot
        objectName: "status_dot"
        x: 0
        y: 0
        width: implicitWidth
        height: 18
        text: Tr.t("●")
        textFormat: Text.PlainText
        font.pixelSize: 9
        color: item.dot_color
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        id: label
        objectName: "status_text"
        x: dot.width + 5
        y: 0
        width: Math.max(0, item.width - x)
        height: 18
        text: Tr.t(item.shown_form)
        textFormat: Text.PlainText
        font.pixelSize: 11
        color: item.text_color
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    // Unseen twins of the label that measure each form.
    Text {
        id: fullMeasure
        visible: false
        text: Tr.t(item.text)
        textFormat: Text.PlainText
        font: label.font
    }
    Text {
        id: shortMeasure
        visible: false
        text: Tr.t(item.short_form)
        textFormat: Text.PlainText
        font: label.font
    }
    Text {
        id: tinyMeasure
        visible: false
        text: Tr.t(item.tiny_form)
        textFormat: Text.PlainText
        font: label.font
    }
}
