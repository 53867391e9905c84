// Translation of the screens' German texts for the current UI language. A binding that calls
// t() or compose() reads UiLanguage.language, so every translated text follows a language switch
// at once.
pragma Singleton
import QtQuick
import Orvane.Ui

QtObject {
    function t(text) {
        return UiLanguage.translate(UiLanguage.language, text)
    }

    // A text composed from a catalogue template ("{}" or "{name}" placeholders) and its parts, in
    // the order the German template names them: the template is translated once, each part on
    // its own (numbers and names stay as they are).
    function compose(text, parts) {
        const language = UiLanguage.language
        const placeholder = /\{([a-z0-9_]*)(?::[^{}]*)?\}/g
        const order = []
        let unnamed = 0
        text.replace(placeholder, function (match, name) {
            order.push(name.length > 0 ? name : "#" + unnamed++)
            return match
        })
        const shown = UiLanguage.translate(language, text)
        unnamed = 0
        return shown.replace(placeholder, function (match, name) {
            const index = order.indexOf(name.length > 0 ? name : "#" + unnamed++)
            if (index < 0 || index >= parts.length)
                return ""
            return UiLanguage.translate(language, String(parts[index]))
        })
    }
}
