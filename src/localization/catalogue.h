// Catalogue: the built German-to-English catalogue and its translation rules. The shipped
// catalogue is built once per process from the source compiled into the program (catalogue()),
// other sources only by tests. A built catalogue is immutable; any thread may read it.
#pragma once

#include "core/error.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace re2 {
class RE2;
}

namespace orv::localization {

// A text split at its placeholders ("{}", "{name}", "{ms:.0f}"): literals.size() is
// names.size() + 1, literal parts present even when empty. A placeholder is named by its content
// up to the first ':'; an empty name becomes "#" and its index among the empty-named ones.
struct SplitText {
  std::vector<std::string> literals;
  std::vector<std::string> names;
  std::size_t literal_length() const;
};

SplitText split_placeholders(std::string_view text);

class Catalogue {
 public:
  // Builds from a JSON object whose members map German texts to English texts. Errors: the source
  // is not such an object, or a pattern does not compile.
  static core::Result<Catalogue> build(std::string_view source);

  Catalogue(Catalogue&&) noexcept;
  Catalogue& operator=(Catalogue&&) noexcept;
  ~Catalogue();

  std::string translate(std::string_view text, unsigned depth) const;

  // Whether the German text is a member name.
  bool has_entry(std::string_view german) const;
  std::size_t size() const { return exact_.size(); }
  std::size_t pattern_count() const { return patterns_.size(); }
  std::size_t prefix_count() const { return prefixes_.size(); }

 private:
  struct Pattern {
    std::string prefix;  // the German text's first literal part
    std::unique_ptr<re2::RE2> regex;
    std::vector<std::string> names;
    SplitText english;
    std::size_t literal_length = 0;
  };
  struct Prefix {
    std::string german;
    std::string english;
  };

  Catalogue() = default;
  bool apply_patterns(std::string_view text, unsigned depth, std::string& out) const;
  bool translate_list(std::string_view text, std::string_view separator, unsigned depth, std::string& out) const;

  std::unordered_map<std::string, std::string> exact_;
  std::unordered_set<std::string> english_;
  std::vector<Pattern> patterns_;  // longest literal length first
  std::vector<Prefix> prefixes_;   // longest German text first
};

// The shipped catalogue. A source that does not build stops the program with the message
// "validated translation catalogue".
const Catalogue& catalogue();

// The shipped catalogue's source text.
std::string_view catalogue_source();

}  // namespace orv::localization
