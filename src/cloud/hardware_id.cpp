#include "cloud/hardware_id.h"

#include "core/files.h"
#include "core/ids.h"
#include "core/json.h"

#include <sys/stat.h>

#include <cerrno>

namespace orv::cloud {
namespace {

namespace fs = std::filesystem;

bool valid_id(const std::string& id) {
  if (id.empty() || id.size() > kMaxHardwareIdBytes || !core::json::is_utf8(id)) return false;
  for (unsigned char c : id) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Room for a CR LF after the longest id.
constexpr std::size_t kMaxFileBytes = kMaxHardwareIdBytes + 2;

core::Result<std::string> read_id(const fs::path& file) {
  // A file larger than any id with its line end is refused before it is read.
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
    return core::Error(kInvalidHardwareId);
  }
  auto text = core::read_file(file, kMaxFileBytes);
  if (!text.ok()) return text.error();
  std::string id = std::move(text).value();
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  if (!valid_id(id)) return core::Error(kInvalidHardwareId);
  return id;
}

}  // namespace

core::Result<std::string> load_or_create_hardware_id(const fs::path& data_dir) {
  const fs::path file = data_dir / "hardware-id.txt";
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0) return read_id(file);
  if (errno != ENOENT) return core::Error("cannot read " + file.string() + ": " + core::errno_text(errno));
  const std::string id = "ORV-" + core::uuid_v4();
  auto created = core::create_file_exclusive(file, id);
  if (!created.ok()) return created.error();
  if (!*created) return read_id(file);  // another sign-in created it first
  return id;
}

}  // namespace orv::cloud
