#include "updates/offer.h"

#include "localization/text.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/text.h"
#include "localization/utf8.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace orv::updates {

using core::Error;
using core::Result;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDownloadPrefix = "/api/updates/download/";
constexpr std::size_t kMaxNotesChars = 600;
constexpr std::size_t kMaxOfflineFiles = 8;
constexpr std::size_t kHashBlock = 65'536;

std::optional<std::uint32_t> parse_part(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFF'FFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The SHA-256 of a file read in blocks, as lower-case hex; the system's text on failure.
Result<std::string> file_sha256(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(core::errno_text(errno));
  core::Sha256Stream hash;
  std::string block(kHashBlock, '\0');
  while (true) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      return Error(core::errno_text(code));
    }
    if (n == 0) break;
    hash.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  const core::Sha256 digest = hash.finish();
  return core::to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

bool is_offline_name(const std::string& name) {
  if (name.empty() || name.find("..") != std::string::npos || name.find(':') != std::string::npos) return false;
  if (name.front() == '/' || name.front() == '\\') return false;
  for (char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '.' && c != '_' && c != '-' && c != '\\' && c != '/') return false;
  }
  return true;
}

}  // namespace

std::optional<std::array<std::uint32_t, 3>> parse_version(std::string_view text) {
  std::array<std::uint32_t, 3> out{};
  std::size_t index = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    if (index == 3) return std::nullopt;
    const std::optional<std::uint32_t> part = parse_part(text.substr(0, dot));
    if (!part) return std::nullopt;
    out[index++] = *part;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (index != 3) return std::nullopt;
  return out;
}

bool is_sha256_hex(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!core::is_hex_digit(c)) return false;
  }
  return true;
}

bool is_package_size(const Json& value) {
  const std::optional<std::uint64_t> size = core::json::unsigned_value(value);
  return size && *size >= kMinPackageBytes && *size <= kMaxPackageBytes;
}

Result<Json> validate_offer(const Json& reply, std::string_view app_version) {
  const Json& version = core::json::member(reply, "version");
  if (!version.is_string()) return Error("Update-Version fehlt");
  const std::string& offered = version.get_ref<const std::string&>();
  const auto offered_parts = parse_version(offered);
  if (!offered_parts) return Error("Update-Version ungültig");
  const auto own_parts = parse_version(app_version);
  if (!own_parts) return Error("App-Version ungültig");
  if (*offered_parts <= *own_parts) return Error("Kein neueres Update");
  if (!core::json::is_text(core::json::member(reply, "download_url"), std::string(kDownloadPrefix) + offered)) {
    return Error("Falscher Updatepfad");
  }
  const Json& hash = core::json::member(reply, "file_hash");
  if (!hash.is_string()) return Error("Update-Prüfsumme fehlt");
  if (!is_sha256_hex(hash)) return Error("Update-Prüfsumme ungültig");
  const Json& size = core::json::member(reply, "file_size");
  if (!core::json::unsigned_value(size)) return Error("Update-Größe fehlt");
  if (!is_package_size(size)) return Error("Update-Größe ungültig");
  return reply;
}

bool same_offer(const Json& a, const Json& b) {
  for (const char* key : {"version", "file_hash", "file_size", "download_url"}) {
    if (core::json::member(a, key) != core::json::member(b, key)) return false;
  }
  return true;
}

std::string full_installer_name(std::string_view version) {
  return "Orvane-Native-" + std::string(version) + "-Setup.exe";
}

std::string compact_package_name(std::string_view version) {
  return "Orvane-Compact-" + std::string(version) + ".exe";
}

bool names_native_installer(std::string_view value, std::string_view version) {
  const std::string expected = full_installer_name(version);
  constexpr std::string_view kKey = "filename=";
  while (true) {
    const std::size_t semicolon = value.find(';');
    std::string_view part = core::trim_ascii_whitespace(value.substr(0, semicolon));
    if (part.rfind(kKey, 0) == 0) {
      part.remove_prefix(kKey.size());
      while (!part.empty() && part.front() == '"') part.remove_prefix(1);
      while (!part.empty() && part.back() == '"') part.remove_suffix(1);
      if (part == expected) return true;
    }
    if (semicolon == std::string_view::npos) return false;
    value.remove_prefix(semicolon + 1);
  }
}

std::string content_disposition(const cloud::HttpReply& reply) {
  const std::optional<std::string> value = reply.header("content-disposition");
  if (!value) return {};
  for (char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return {};
  }
  return *value;
}

std::optional<fs::path> installed_version_dir(const fs::path& executable) {
  if (executable.empty()) return std::nullopt;
  const fs::path folder = executable.parent_path();
  if (folder.empty() || folder.parent_path().filename() != "versions") return std::nullopt;
  return folder;
}

Result<Json> read_manifest_reply(const cloud::HttpReply& reply) {
  if (reply.body_too_large || reply.body.size() > kMaxManifestBytes) return Error("Antwort des Servers zu groß");
  return core::json::parse(reply.body);
}

Result<Json> compact_from_manifest(const Json& manifest, std::string_view version, const fs::path& version_dir) {
  return verify_compact_package(core::json::member(manifest, "compact"), version, version_dir);
}

Result<Json> verify_compact_package(const Json& compact, std::string_view version, const fs::path& version_dir) {
  if (!core::json::is_text(core::json::member(compact, "version"), version) ||
      !core::json::is_text(core::json::member(compact, "filename"), compact_package_name(version))) {
    return Error("Kompaktpaket passt nicht zur Version");
  }
  const Json& hash = core::json::member(compact, "file_hash");
  if (!hash.is_string()) return Error("Prüfsumme fehlt");
  if (!is_sha256_hex(hash)) return Error("Prüfsumme ungültig");
  if (!is_package_size(core::json::member(compact, "file_size"))) return Error("Größe ungültig");
  const Json& files = core::json::member(compact, "offline_files");
  const Json& hashes = core::json::member(compact, "offline_hashes");
  if (!files.is_array()) return Error("Dateiliste fehlt");
  if (!hashes.is_array()) return Error("Prüfsummen fehlen");
  if (files.size() != hashes.size() || files.empty() || files.size() > kMaxOfflineFiles) {
    return Error("Dateiliste ungültig");
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i].is_string()) return Error("Dateiname fehlt");
    if (!hashes[i].is_string()) return Error("Prüfsumme fehlt");
    const std::string& name = files[i].get_ref<const std::string&>();
    if (!is_offline_name(name)) return Error("Dateiname ungültig");
    std::string relative = name;
    for (char& c : relative) {
      if (c == '\\') c = '/';
    }
    Result<std::string> digest = file_sha256(version_dir / relative);
    if (!digest.ok()) return digest.error();
    if (!core::equals_ignoring_ascii_case(*digest, hashes[i].get_ref<const std::string&>())) {
      return Error(localization::compose("Vorhandene Datei weicht ab: {}", name));
    }
  }
  return compact;
}

Json cleaned_notes(const Json& offer) {
  const Json* source = nullptr;
  for (const char* key : {"notes", "release_notes", "changelog"}) {
    const Json& value = core::json::member(offer, key);
    if (value.is_string()) {
      source = &value;
      break;
    }
  }
  if (source == nullptr) return nullptr;
  const std::string& text = source->get_ref<const std::string&>();
  std::string kept;
  std::size_t count = 0;
  bool only_space = true;
  for (std::size_t at = 0; at < text.size() && count < kMaxNotesChars;) {
    const localization::utf8::Decoded d = localization::utf8::decode(text, at);
    const std::size_t length = d.length == 0 ? 1 : d.length;
    const char32_t code = d.length == 0 ? 0xFFFD : d.code;
    at += length;
    if ((code <= 0x1F && code != 0x0A) || (code >= 0x7F && code <= 0x9F)) continue;
    localization::utf8::append(kept, code);
    ++count;
    if (!localization::utf8::is_white_space(code)) only_space = false;
  }
  if (only_space) return nullptr;
  return kept;
}

}  // namespace orv::updates
