// text_collector [--all] ROOT: prints the texts of ROOT/src, ROOT/ui, the library's calibration and
// runtime and the cloud double's error replies that an English window
// would not show in English, one per line as "file:line: JSON text: reason" (with --all: every
// window text and its kind), and ends with status 1 when there is one. The JSON text can be
// pasted as a catalogue key. The catalogue is the program's own, or with --own-catalogue the one
// in ROOT/src/localization/catalogue/ (to check another checkout).
#include "text_collector.h"

#include "localization/catalogue.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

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

// The catalogue of the files in `folder`, merged as the build merges them.
std::optional<orv::localization::Catalogue> catalogue_of(const std::filesystem::path& folder) {
  nlohmann::json merged = nlohmann::json::object();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto part = nlohmann::json::parse(text, nullptr, false);
    if (!part.is_object()) return std::nullopt;
    merged.update(part);
  }
  auto built = orv::localization::Catalogue::build(merged.dump());
  if (!built.ok()) return std::nullopt;
  return std::move(built).value();
}

}  // namespace

int main(int argc, char** argv) {
  bool all = false;
  bool own_catalogue = false;
  const char* root = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--all") == 0) {
      all = true;
    } else if (std::strcmp(argv[i], "--own-catalogue") == 0) {
      own_catalogue = true;
    } else {
      root = argv[i];
    }
  }
  if (root == nullptr) {
    std::fprintf(stderr, "usage: text_collector [--all] [--own-catalogue] ROOT\n");
    return 2;
  }
  const auto texts = orv::text_collector::collect_window_texts(root);
  if (all) {
    for (const auto& text : texts) {
      std::printf("%s:%d: %s %s\n", text.literal.file.c_str(), text.literal.line, kind_name(text.kind),
                  json_text(text.literal.text).c_str());
    }
  }
  std::optional<orv::localization::Catalogue> other;
  if (own_catalogue) {
    other = catalogue_of(std::filesystem::path(root) / "src/localization/catalogue");
    if (!other) {
      std::fprintf(stderr, "the catalogue of %s does not build\n", root);
      return 2;
    }
  }
  const auto failures = orv::text_collector::check(other ? *other : orv::localization::catalogue(), texts);
  for (const auto& failure : failures) {
    std::printf("%s:%d: %s: %s\n", failure.text.literal.file.c_str(), failure.text.literal.line,
                json_text(failure.text.literal.text).c_str(), failure.reason.c_str());
  }
  std::fprintf(stderr, "%zu window texts, %zu not shown in English\n", texts.size(), failures.size());
  return failures.empty() ? 0 : 1;
}
