// The package download: automatic and manual starts, the streamed download into a ".part" file
// with its progress, and the checks before the file gets its final name.
#include "core/files.h"
#include "localization/text.h"
#include "core/ids.h"
#include "core/text.h"
#include "updates/offer.h"
#include "updates/requests.h"
#include "updates/signature.h"
#include "updates/updater.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace orv::updates {

using core::Error;
using core::Result;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr auto kDownloadTimeout = 300s;
// Automatic starts for one version lie at least this pause apart and end at the maximum. Starts
// through spawn_download directly are not counted.
constexpr auto kAutoPause = 60s;
constexpr std::uint32_t kMaxAutoAttempts = 3;

// Owns the descriptor but not the file on disk: after a failed download run_download removes the
// file. Copying is deleted because two owners would close the same descriptor number twice.
class PartFile {
 public:
  explicit PartFile(fs::path path) : path_(std::move(path)) {}
  ~PartFile() { close(); }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  core::Status open() {
    // O_NOFOLLOW makes the open fail if the name is a symbolic link, and mode 0600 keeps other
    // users out while the content is still unchecked.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return Error(core::errno_text(errno));
    return {};
  }
  core::Status write(std::string_view bytes) {
    // write() may take less than it was given: if 40,000 of 65,536 bytes are taken, the loop goes
    // on with the remaining 25,536. An interrupted call is repeated.
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error(core::errno_text(errno));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  core::Status flush_and_close() {
    // Forces the data to disk before download() renames the file, so the final name is not given
    // to content that exists just in the cache.
    if (::fsync(fd_) != 0) return Error(core::errno_text(errno));
    const int fd = fd_;
    // Cleared before closing, so that close() and the destructor do not close the number again,
    // even when the call below reports an error.
    fd_ = -1;
    if (::close(fd) != 0) return Error(core::errno_text(errno));
    return {};
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  int fd_ = -1;
};

// Holds references, so the updater and the record must outlive it; in run_download both do. The
// part file cannot be copied or moved and is constructed in place.
struct Download {
  const Updater& updater;
  const Json& record;
  bool compact;
  PartFile part;
  std::uint64_t expected = 0;
  std::uint64_t total = 0;
  core::Sha256Stream hash;
};

// Steps 3 to 10; the final path, or the failure text.
Result<fs::path> download(Download& d) {
  Result<std::string> token = detail::stored_token(d.updater.setup);
  if (!token.ok()) return token.error();
  const std::optional<std::uint64_t> size = core::json::unsigned_value(core::json::member(d.record, "file_size"));
  const Json& expected_hash = core::json::member(d.record, "file_hash");
  const Json& version_value = core::json::member(d.record, "version");
  const Json& url = core::json::member(d.record, "download_url");
  // Zero is refused here because record_progress divides by this size.
  if (!size || *size == 0 || !is_package_size(core::json::member(d.record, "file_size"))) {
    OPENSSL_cleanse(token->data(), token->size());
    return Error("Update-Größe ungültig");
  }
  // The comparison after the download reads this value with get_ref, which throws on anything but
  // a string.
  if (!is_sha256_hex(expected_hash)) {
    OPENSSL_cleanse(token->data(), token->size());
    return Error("Update-Prüfsumme ungültig");
  }
  if (!version_value.is_string() || !url.is_string()) {
    OPENSSL_cleanse(token->data(), token->size());
    return Error("Falscher Updatepfad");
  }
  d.expected = *size;
  const std::string version = version_value.get<std::string>();

  cloud::HttpRequest request = detail::authorized(d.updater.setup, "GET",
                                                  url.get<std::string>() + (d.compact ? "?compact=1" : ""), *token);
  OPENSSL_cleanse(token->data(), token->size());
  cloud::HttpOptions options;
  options.timeout = kDownloadTimeout;
  cloud::BodyStream stream;
  // Set once the head was accepted and the part file is open. Without it the code after the
  // request would flush a descriptor that was never opened.
  bool opened = false;
  stream.head = [&](const cloud::HttpReply& head) -> core::Status {
    if (head.status >= 400) return detail::refused(head.status);
    // Headers are judged before the folder and the file are created, so a refused reply leaves
    // nothing on disk.
    if (!names_native_installer(content_disposition(head), version)) return Error("Falsches Updatepaket");
    if (core::Status made = core::create_folder(d.updater.updates_folder(), 0700); !made.ok()) return made;
    if (core::Status created = d.part.open(); !created.ok()) return created;
    opened = true;
    return {};
  };
  stream.block = [&](std::string_view block) -> core::Status {
    d.total += block.size();
    // Checked before writing, so the file does not outgrow the announced size: with 1,000 expected
    // and 900 received, a block of 200 gives 1,100 and ends the download unwritten.
    if (d.total > d.expected) return Error("Update größer als angekündigt");
    if (core::Status written = d.part.write(block); !written.ok()) return written;
    d.hash.update(block);
    // Held for the progress update of one block, so status_json can read between blocks.
    std::lock_guard<std::mutex> lock(d.updater.shared->mutex);
    record_progress(d.updater.shared->state, d.total, d.expected);
    return {};
  };
  Result<cloud::HttpReply> reply = cloud::HttpClient(d.updater.setup.cloud.endpoint, options).send(request, stream);
  detail::wipe(request);
  if (!reply.ok()) return reply.error();
  if (!opened) return Error("Falsches Updatepaket");

  if (core::Status closed = d.part.flush_and_close(); !closed.ok()) return closed.error();
  const core::Sha256 digest = d.hash.finish();
  const std::string hex = core::to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  // The block callback catches just an excess; a download that ended early shows here as a smaller
  // total. The hash may be announced in upper or lower case.
  if (d.total != d.expected || !core::equals_ignoring_ascii_case(hex, expected_hash.get_ref<const std::string&>())) {
    return Error("Update-Prüfsumme stimmt nicht");
  }
  // Gets the counted size and the computed hash, so the signature is checked against what arrived.
  if (core::Status signed_ok = verify_signature(d.record, d.total, hex, d.updater.setup.public_key); !signed_ok.ok()) {
    return signed_ok.error();
  }
  const fs::path final_path =
      d.updater.updates_folder() / (d.compact ? compact_package_name(version) : full_installer_name(version));
  // Both names lie in the updates folder, so this is a rename within one folder that replaces an
  // older file of that name in one step. The final name is given after size, hash and signature
  // have passed.
  if (std::rename(d.part.path().c_str(), final_path.c_str()) != 0) return Error(core::errno_text(errno));
  return final_path;
}

}  // namespace

// The caller must hold the state's lock and pass a non-zero expected size. The division rounds
// down, so 999 of 1,000 bytes show 99 %, and 100 appears with the last byte.
void record_progress(UpdateState& state, std::uint64_t total, std::uint64_t expected) {
  state.percent = static_cast<std::uint32_t>(total * 100 / expected);
  state.status = localization::compose("Update wird geladen · {} %", state.percent);
}

// For a compact package, size, hash and signature are taken from the offer's "compact" entry,
// while version and download_url stay the offer's. prepare_install later reads "kind" to decide
// about the marker.
Json download_record(const Json& offer, bool compact) {
  Json record = offer;
  record["kind"] = compact ? "compact" : "full";
  if (compact) {
    const Json& package = core::json::member(offer, "compact");
    for (const char* key : {"file_size", "file_hash", "signature"}) record[key] = core::json::member(package, key);
  }
  return record;
}

bool start_download_if_new(const Updater& updater) {
  // Asked first, so that a running check or download does not use up an attempt.
  if (updater.busy->load()) return false;
  {
    std::lock_guard<std::mutex> lock(updater.shared->mutex);
    UpdateState& s = updater.shared->state;
    if (!s.offer || s.downloaded_path) return false;
    const Json& version = core::json::member(*s.offer, "version");
    if (!version.is_string()) return false;
    const core::SteadyTime now = updater.setup.cloud.clock->now();
    // Another version starts its own count. For the same version, an attempt at second 0 allows
    // the next from second 60 on, and after the third there are no more until the count is reset.
    if (version.get_ref<const std::string&>() != s.auto_version) {
      s.auto_version = version.get<std::string>();
      s.auto_attempts = 0;
      s.last_auto_attempt.reset();
    } else if (s.auto_attempts >= kMaxAutoAttempts ||
               (s.last_auto_attempt &&
                std::chrono::duration_cast<std::chrono::seconds>(now - *s.last_auto_attempt) < kAutoPause)) {
      return false;
    }
    // Counted before the start, so a start that fails uses up an attempt too.
    ++s.auto_attempts;
    s.last_auto_attempt = now;
  }
  // Called after the lock is released, because spawn_download takes the same mutex.
  return spawn_download(updater).ok();
}

core::Status spawn_download(const Updater& updater) {
  if (updater.busy->exchange(true)) return Error("Update wird bereits bearbeitet");
  std::optional<Json> offer;
  {
    std::lock_guard<std::mutex> lock(updater.shared->mutex);
    // Copied, so the download thread works on its own offer whatever happens to the shared one.
    offer = updater.shared->state.offer;
  }
  if (!offer) {
    // Once the flag is raised, each failing path here must lower it again, or later checks and
    // downloads would be refused. After a successful start run_download does it.
    updater.busy->store(false);
    return Error("Kein Update ausgewählt");
  }
  if (!detail::start_detached([updater, offer = std::move(*offer)] { run_download(updater, offer); })) {
    updater.busy->store(false);
    return Error("Download konnte nicht gestartet werden");
  }
  return {};
}

void run_download(const Updater& updater, const Json& offer) {
  // A fresh random name for each download, so a leftover part file of an earlier run is not
  // reused.
  const fs::path part_path = updater.updates_folder() / (core::uuid_v4() + ".part");
  bool compact = false;
  {
    std::lock_guard<std::mutex> lock(updater.shared->mutex);
    compact = core::json::member(offer, "compact").is_object() && !updater.shared->state.compact_failed;
  }
  const Json record = download_record(offer, compact);
  Download d{updater, record, compact, PartFile(part_path), 0, 0, {}};
  // Runs without the lock, because the block callback takes it for the progress.
  Result<fs::path> done = download(d);
  d.part.close();
  {
    std::lock_guard<std::mutex> lock(updater.shared->mutex);
    UpdateState& s = updater.shared->state;
    if (done.ok()) {
      // Path and record are stored together: prepare_install needs both and verifies the file
      // against this record, not against the current offer.
      s.downloaded_path = *done;
      s.download_record = record;
      s.percent = 100;
      s.status = compact ? "Kompaktes Update geprüft und bereit zur Installation"
                         : "Update geprüft und bereit zur Installation";
    } else {
      std::error_code ignored;
      // The error_code overload does not throw, and a part file that was never created is no
      // error.
      fs::remove(part_path, ignored);
      s.downloaded_path.reset();
      s.download_record.reset();
      if (compact) {
        // The next download of this offer takes the full package, as the flag stays until a check
        // finds a different offer.
        s.compact_failed = true;
        s.status = localization::compose("Kompaktes Update fehlgeschlagen ({}) · bitte erneut laden, dann das vollständige Update",
                               done.error().text());
      } else {
        s.status = localization::compose("Download fehlgeschlagen: {}", done.error().text());
      }
    }
  }
  updater.busy->store(false);
}

}  // namespace orv::updates
