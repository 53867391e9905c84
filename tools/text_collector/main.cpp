// text_collector [--all] ROOT: prints the texts of ROOT/src and ROOT/ui that an English window
// would not show in English, one per line as "file:line: JSON text: reason" (with --all: every
// window text and its kind), and ends with status 1 when there is one. The JSON text can be
// pasted as a catalogue key.
#include "text_collector.h"

#include "localization/catalogue.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>

namespace {

std::string json_text(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const char* kind_name(orv::text_collector::Kind kind) {
  switch (kind) {
    case orv::text_collector::Kind::kFixed: return "fixed";
    case orv::text_collector::Kind::kTemplate: return "template";
    case orv::text_collector::Kind::kUnrouted: return "unrouted";
    case orv::text_collector::Kind::kLiteral: return "literal";
  }
  return "";
}

}  // namespace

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
  const auto texts = orv::text_collector::collect_window_texts(root);
  if (all) {
    for (const auto& text : texts) {
      std::printf("%s:%d: %s %s\n", text.literal.file.c_str(), text.literal.line, kind_name(text.kind),
                  json_text(text.literal.text).c_str());
    }
  }
  const auto failures = orv::text_collector::check(orv::localization::catalogue(), texts);
  const auto pending = orv::text_collector::read_pending(std::string(root) + "/tools/text_collector/pending.txt");
  std::size_t known = 0;
  for (const auto& failure : failures) {
    const bool waits = orv::text_collector::is_pending(pending, failure);
    known += waits ? 1 : 0;
    std::printf("%s:%d: %s: %s%s\n", failure.text.literal.file.c_str(), failure.text.literal.line,
                json_text(failure.text.literal.text).c_str(), failure.reason.c_str(), waits ? " (pending)" : "");
  }
  std::fprintf(stderr, "%zu window texts, %zu not shown in English (%zu of them pending)\n", texts.size(),
               failures.size(), known);
  return failures.size() == known ? 0 : 1;
}
