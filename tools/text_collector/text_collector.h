// Text collector: lists the texts of the application's sources that can reach the window, so
// that each is checked against the German-to-English catalogue. The string literals of src/ (C++,
// adjacent literals joined, escapes decoded; #include lines skipped) and ui/ (QML) are read; a
// text is
//   - a template of the text builder (localization::compose, fixed_text, FixedText and
//     TextTemplate declarations, localization::tr) or of the screens (Tr.t, Tr.compose, and the
//     values of the properties a component translates itself, such as a button's label);
//   - or an unrouted text: a literal with words that is composed by hand (fmt::format, "+", a
//     QML .replace) or written to the window without the builder, outside the sources that never
//     reach the window.
// Texts from outside the program reach the window too: the library's texts for the user (its
// literals with words; a template it fills with fmt) and the cloud double's error replies, each
// needing its English entry.
// check() renders every template in English and reports each text the English window would not
// show in English.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orv::localization {
class Catalogue;
}

namespace orv::text_collector {

struct Literal {
  std::string file;  // relative to the scanned root
  int line = 0;      // where the (first part of the) literal starts
  std::string text;
  std::size_t begin = 0;  // source offsets of the (joined) literal, quotes included
  std::size_t end = 0;
};

std::vector<Literal> cpp_literals(std::string_view source);
std::vector<Literal> qml_literals(std::string_view source);

enum class Kind {
  kFixed,     // a text as it stands
  kTemplate,  // a text with placeholders, filled with parts
  kUnrouted,  // a text composed without the builder
  kLiteral,   // a text with words written as it stands, without the builder
};

struct WindowText {
  Literal literal;
  Kind kind = Kind::kFixed;
};

// Whether a literal reads as words: two letters in a row outside its placeholders, and a blank or
// a letter beyond ASCII. Keys, names, paths and formats of numbers are no words.
bool has_words(std::string_view text);

std::vector<WindowText> cpp_window_texts(std::string_view source, std::string_view file);
// The properties each QML component translates itself, by component name: those it shows through
// Tr.t or Tr.compose ("Tr.t(button.text)" in a file whose outermost object has the id "button")
// and those it hands on to a translated property of another component ("text:
// dialog.confirm_text" inside an ActionButton).
using TranslatedProperties = std::map<std::string, std::set<std::string>>;
TranslatedProperties translated_properties(const std::map<std::string, std::string>& components);

// The library's texts for the user in one of its sources: its literals with words (codes,
// formats and lower-case messages left out), a template where fmt fills it.
std::vector<WindowText> library_texts(std::string_view source);
// The error replies of one source of the cloud double: the values of "error" members and the
// constants declared for them.
std::vector<WindowText> cloud_error_texts(std::string_view source);

// The window texts of one QML file: the literals inside Tr.t(…) and Tr.compose(…), and those
// given to a property that its component translates (`translated`; `component` is this file's
// own name, for the values its outermost object declares).
std::vector<WindowText> qml_window_texts(std::string_view source, const TranslatedProperties& translated = {},
                                         std::string_view component = {});

// The window texts of root/src (*.h, *.cpp), root/ui (*.qml), the library's calibration and
// runtime (their texts reach the window through its replies) and the cloud double's error
// replies, sorted by file and line.
std::vector<WindowText> collect_window_texts(const std::filesystem::path& root);

struct Failure {
  WindowText text;
  std::string reason;
};

// The texts an English window would not show in English: an unrouted text; a fixed text without
// an English entry; a template without one, or one whose rendering with sample parts differs from
// its English template filled with the same parts (another rule of the catalogue takes it).
std::vector<Failure> check(const localization::Catalogue& catalogue, const std::vector<WindowText>& texts);

}  // namespace orv::text_collector
