// text_collector [--all] ROOT: prints the German texts of ROOT/src and ROOT/ui that the
// catalogue lacks (with --all: every German text), one per line as "file:line: JSON text", and
// ends with status 1 when one is missing. The JSON text can be pasted as a catalogue key.
#include "text_collector.h"

#include "localization/catalogue.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  bool all = false;
  const char* root = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--all") == 0) {
      all = true;
    } else {
      root = argv[i];
    }
  }
  if (root == nullptr) {
    std::fprintf(stderr, "usage: text_collector [--all] ROOT\n");
    return 2;
  }
  const auto& catalogue = orv::localization::catalogue();
  int missing = 0;
  for (const auto& literal : orv::text_collector::collect_german_texts(root)) {
    const bool known = catalogue.has_entry(literal.text);
    if (!known) ++missing;
    if (all || !known) {
      std::printf("%s:%d: %s\n", literal.file.c_str(), literal.line,
                  nlohmann::json(literal.text).dump(-1, ' ', false,
                                                    nlohmann::json::error_handler_t::replace).c_str());
    }
  }
  return missing == 0 ? 0 : 1;
}
