// Text collector: finds the German texts in the application's sources, the string literals of
// src/ (C++, adjacent literals joined, escapes decoded; #include lines skipped) and ui/ (QML), so
// that each can be checked against the German-to-English catalogue. A literal counts as German
// when it holds a German letter (ä, ö, ü, ß) or a common German word.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orv::text_collector {

struct Literal {
  std::string file;  // relative to the scanned root
  int line = 0;      // where the (first part of the) literal starts
  std::string text;
};

std::vector<Literal> cpp_literals(std::string_view source);
std::vector<Literal> qml_literals(std::string_view source);

bool is_german_text(std::string_view text);

// The German literals of root/src (*.h, *.cpp) and root/ui (*.qml), sorted by file and line.
std::vector<Literal> collect_german_texts(const std::filesystem::path& root);

}  // namespace orv::text_collector
