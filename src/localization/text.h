// Window texts: every text that can reach a window property is a German catalogue text named
// here. fixed_text("…") names a text as it stands; compose("…", parts…) fills a template's
// placeholders ("{}", "{name}", "{:.1f}", "{ms:.0f}") with its parts in the order they stand, a
// number in the placeholder's format. The English window
// translates the template once and each part as a part of its own (a cause, a camera name), so a
// part is a finished German text, a name or a number, never a sentence glued together by hand.
//
// Templates are literals of the program: the text collector (tools/text_collector,
// scripts/collect-texts) lists every template named through these functions, and a test renders
// each of them in an English window. The number of parts is checked when the program compiles.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace orv::localization {

// The placeholders of a template, or -1 when its braces do not pair up or a placeholder's name
// (up to a ':' and its format) is not lower case letters, digits and '_'.
consteval int placeholder_count(std::string_view text) {
  int count = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '}') return -1;
    if (text[at] != '{') continue;
    const std::size_t close = text.find('}', at + 1);
    if (close == std::string_view::npos || text.substr(at + 1, close - at - 1).find('{') != std::string_view::npos) {
      return -1;
    }
    for (std::size_t k = at + 1; k < close && text[k] != ':'; ++k) {
      const char c = text[k];
      const bool name = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
      if (!name) return -1;
    }
    ++count;
    at = close;
  }
  return count;
}

// A template with `Parts` placeholders, made from a string literal only.
template <int Parts>
class TextTemplate {
 public:
  template <std::size_t N>
  consteval TextTemplate(const char (&literal)[N])  // NOLINT: a literal is the template
      : german_(literal, N - 1) {
    // Not a constant expression: the template's placeholders and the parts differ in number.
    if (placeholder_count(german_) != Parts) throw "placeholders and parts differ";
  }
  constexpr std::string_view german() const { return german_; }

 private:
  std::string_view german_;
};

using FixedText = TextTemplate<0>;

// One part of a composed text: a text inserted as it stands (a finished German text, a name), or a
// number written in its placeholder's format ("{:.1f}"; "{}" writes it as fmt does), a fraction
// with the German decimal comma ("2,5").
class TextPart {
 public:
  TextPart(std::string_view text) : value_(std::string(text)) {}  // NOLINT: parts convert implicitly
  TextPart(const std::string& text) : value_(text) {}  // NOLINT
  TextPart(const char* text) : value_(std::string(text)) {}  // NOLINT
  template <typename N, typename = std::enable_if_t<std::is_arithmetic_v<N> && !std::is_same_v<N, bool> &&
                                                    !std::is_same_v<N, char>>>
  TextPart(N number) {  // NOLINT
    if constexpr (std::is_integral_v<N> && std::is_signed_v<N>) {
      value_ = static_cast<long long>(number);
    } else if constexpr (std::is_integral_v<N>) {
      value_ = static_cast<unsigned long long>(number);
    } else {
      value_ = static_cast<double>(number);
    }
  }

  // The part as written for a placeholder with this format (the text after ':', may be empty).
  std::string written(std::string_view format) const;

 private:
  std::variant<std::string, long long, unsigned long long, double> value_;
};

// The German text of a fixed template.
inline std::string fixed_text(FixedText text) { return std::string(text.german()); }

// The template with its placeholders replaced by the parts, in order.
std::string fill_placeholders(std::string_view german, std::initializer_list<TextPart> parts);

template <typename... Parts>
std::string compose(std::type_identity_t<TextTemplate<static_cast<int>(sizeof...(Parts))>> text,
                    const Parts&... parts) {
  return fill_placeholders(text.german(), {TextPart(parts)...});
}

}  // namespace orv::localization
