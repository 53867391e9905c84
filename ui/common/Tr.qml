// Translation of the screens' German texts for the current UI language. A binding that calls
// t() reads UiLanguage.language, so every translated text follows a language switch at once.
pragma Singleton
import QtQuick
import Orvane.Ui

QtObject {
    function t(text) {
        return UiLanguage.translate(UiLanguage.language, text)
    }
}
