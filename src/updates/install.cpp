/*
 * Takes a finished download to a running installer in two calls that may come from different
 * threads. prepare_install verifies the file and parks its open descriptor with the record in a
 * process-wide slot; start_installer empties the slot, compares it with the request and runs a
 * verified in-memory copy. Both go through verify_descriptor, which differs just in the sink that
 * receives the blocks. The update state and the slot have separate mutexes, and the code does not
 * hold both at once.
 */
#include "updates/install.h"

#include "localization/text.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/text.h"
#include "updates/signature.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <utility>
#include <vector>

extern char** environ;

namespace orv::updates {

using core::Error;
using core::Result;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 65'536;
// One text for a file that is not regular, has the wrong size or has the wrong hash.
constexpr const char* kChanged = "Update-Datei geändert";

// Sole owner of a descriptor. Declaring the move operations removes the copy operations, so a
// descriptor has one owner that closes it.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // Without this test a self-assignment would close the descriptor it is meant to keep.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// What prepare_install verified, waiting for start_installer.
struct Prepared {
  Fd package;  // opened once, at the verification
  Json record;
  std::string path;
  std::string public_key;
  fs::path executable;
};

// A static inside a function is created on first use, and the language makes that creation
// thread-safe. Code touching slot() must hold this mutex.
std::mutex& slot_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<Prepared>& slot() {
  static std::optional<Prepared> prepared;  // guarded by slot_mutex()
  return prepared;
}

Result<Fd> open_package(const fs::path& path) {
  // The descriptor stays with the opened file even if the path is later renamed or replaced, which
  // is why Prepared keeps it instead of reopening the path.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return Error(core::errno_text(errno));
  struct stat info {};
  // Asks the descriptor, not the path, so the answer is about the very file that was opened.
  // Folders, pipes and devices are refused.
  if (::fstat(fd.get(), &info) != 0) return Error(core::errno_text(errno));
  if (!S_ISREG(info.st_mode)) return Error(kChanged);
  return fd;
}

// Reads the whole descriptor from its start, handing each block to `sink`, and checks its size,
// SHA-256 and signature against the record.
template <typename Sink>
core::Status verify_descriptor(int fd, const Json& record, std::string_view public_key, Sink sink) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Error(core::errno_text(errno));
  // A missing size counts as 0, so a non-empty file is refused before any hashing.
  const std::uint64_t expected = core::json::unsigned_value(core::json::member(record, "file_size")).value_or(0);
  if (static_cast<std::uint64_t>(info.st_size) != expected) return Error(kChanged);
  core::Sha256Stream hash;
  std::string block(kBlock, '\0');
  std::uint64_t offset = 0;
  while (true) {
    // pread leaves the file position alone, so the same descriptor can be read from the start
    // again in sealed_copy. A file of 150,000 bytes arrives as 65,536, 65,536 and 18,928, if each
    // read fills its block.
    const ssize_t n = ::pread(fd, block.data(), block.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(core::errno_text(errno));
    if (n == 0) break;
    const std::string_view bytes(block.data(), static_cast<std::size_t>(n));
    hash.update(bytes);
    // The sink receives bytes before hash and signature are known, so a caller has to discard what
    // it collected when an error comes back.
    if (core::Status taken = sink(bytes); !taken.ok()) return taken;
    offset += static_cast<std::uint64_t>(n);
  }
  const core::Sha256 digest = hash.finish();
  const std::string hex = core::to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  // The length is compared again because the file may have grown or shrunk since the fstat above.
  if (offset != expected || !core::equals_ignoring_ascii_case(hex, core::json::string_or(record, "file_hash"))) {
    return Error(kChanged);
  }
  return verify_signature(record, offset, hex, public_key);
}

core::Status no_sink(std::string_view) { return {}; }

// A sealed in-memory copy of the package: nobody can change it once verified.
Result<Fd> sealed_copy(const Prepared& prepared) {
  // Without MFD_ALLOW_SEALING the seals could not be added further down.
  Fd copy(::memfd_create("orvane-update", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!copy.valid()) return Error(core::errno_text(errno));
  // Hashing and copying use the same block in memory, so the copy holds exactly the bytes that
  // were verified, even if the file on disk changes in between.
  core::Status copied = verify_descriptor(prepared.package.get(), prepared.record, prepared.public_key,
                                          [&](std::string_view bytes) -> core::Status {
                                            while (!bytes.empty()) {
                                              const ssize_t n = ::write(copy.get(), bytes.data(), bytes.size());
                                              if (n < 0 && errno == EINTR) continue;
                                              if (n < 0) return Error(core::errno_text(errno));
                                              bytes.remove_prefix(static_cast<std::size_t>(n));
                                            }
                                            return {};
                                          });
  if (!copied.ok()) return copied.error();
  // Done after the copying, as the write seal ends writing. The other seals fix the size and
  // forbid changing the set of seals; the mode allows execution by the owner.
  if (::fchmod(copy.get(), 0500) != 0 ||
      ::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    return Error(core::errno_text(errno));
  }
  // A file still open for writing cannot be executed (ETXTBSY): keep a read-only descriptor.
  const std::string self = "/proc/self/fd/" + std::to_string(copy.get());
  // Opening the /proc entry gives a separate read-only opening of the same memory file. The
  // writable descriptor closes when this function returns.
  Fd read_only(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
  if (!read_only.valid()) return Error(core::errno_text(errno));
  return read_only;
}

// The installation root of `executable`: <root>/versions/<version>/<program>.
Result<fs::path> installation_root(const fs::path& executable) {
  // For /opt/demo/versions/1.4.0/app the folder is /opt/demo/versions/1.4.0, versions is
  // /opt/demo/versions and the root becomes /opt/demo.
  const fs::path folder = executable.parent_path();
  const fs::path versions = folder.empty() ? fs::path() : folder.parent_path();
  if (executable.empty() || folder.empty() || versions.empty()) return Error("Installationspfad fehlt");
  if (versions.filename() != "versions") return Error("Update-Installation benötigt die installierte Anwendung");
  const fs::path root = versions.parent_path();
  if (root.empty()) return Error("Installationspfad fehlt");
  std::error_code ec;
  // symlink_status does not follow links, so a link in place of the marker file is refused. A
  // missing file fails the same test without an exception.
  if (!fs::is_regular_file(fs::symlink_status(root / "active-version.txt", ec))) {
    return Error("Installationsverzeichnis nicht bestätigt");
  }
  return root;
}

core::Status spawn(const Fd& program, const std::string& name, const fs::path& root) {
  std::vector<std::string> args = {name,         "/DIR=" + root.string(), "/SILENT", "/SUPPRESSMSGBOXES",
                                    "/NORESTART", "/ORVAUTOSTART=1"};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must be complete before this loop and stay
  // unchanged until the start.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string path = "/proc/self/fd/" + std::to_string(program.get());

  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) return Error(core::errno_text(rc));
  // The child would otherwise inherit the signals blocked in the calling thread.
  // POSIX_SPAWN_SETSID puts it in a session of its own, apart from this process's terminal
  // session.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so rc is used here and not errno.
  if (rc != 0) return Error(core::errno_text(rc));
  return {};
}

}  // namespace

// The descriptor is closed on return, so the result speaks for the file at this moment;
// prepare_install keeps its descriptor open instead.
core::Status verify_file(const fs::path& path, const Json& record, std::string_view public_key) {
  Result<Fd> fd = open_package(path);
  if (!fd.ok()) return fd.error();
  return verify_descriptor(fd->get(), record, public_key, no_sink);
}

Result<Json> prepare_install(const Updater& updater) {
  std::optional<Prepared> prepared;
  Json request;
  {
    // Held through the whole verification, so path and record cannot change meanwhile; status_json
    // and other users of the state wait that long.
    std::lock_guard<std::mutex> lock(updater.shared->mutex);
    const UpdateState& s = updater.shared->state;
    if (updater.busy->load()) return Error("Update wird bearbeitet");
    if (!s.downloaded_path) return Error("Update zuerst herunterladen");
    if (!s.download_record) return Error("Update fehlt");
    Result<Fd> fd = open_package(*s.downloaded_path);
    if (!fd.ok()) return fd.error();
    if (core::Status verified = verify_descriptor(fd->get(), *s.download_record, updater.setup.public_key, no_sink);
        !verified.ok()) {
      return verified.error();
    }
    // start_installer compares both values with the prepared ones, so the client must hand them
    // back unchanged.
    request = {{"offer", *s.download_record}, {"path", s.downloaded_path->string()}};
    const Json& version = core::json::member(*s.download_record, "version");
    // Marked before the installer runs: whatever comes of it, compact_package finds the marker at
    // the next check and leaves the compact package out for this version.
    if (core::json::is_text(core::json::member(*s.download_record, "kind"), "compact") && version.is_string()) {
      const core::Status marked =
          core::write_file_atomic(updater.updates_folder() / ("compact-attempt-" + version.get<std::string>()), "1");
      // The installation goes on, but the caller learns that later checks may offer the compact
      // package again.
      if (!marked.ok()) {
        request["incomplete"] = Json::array({localization::compose("Kompakt-Vermerk nicht geschrieben: {}", marked.error().full())});
      }
    }
    prepared = Prepared{std::move(fd).value(), *s.download_record, s.downloaded_path->string(),
                        updater.setup.public_key, updater.setup.executable};
  }
  // Handed over after the state's lock is released: no lock is taken while that one is held.
  std::lock_guard<std::mutex> handover(slot_mutex());
  // Replaces a package prepared earlier, whose descriptor is closed with it.
  slot() = std::move(prepared);
  return request;
}

core::Status start_installer(const Json& request) {
  const Json& path = core::json::member(request, "path");
  if (!path.is_string()) return Error("Updatepfad fehlt");
  std::optional<Prepared> prepared;
  {
    std::lock_guard<std::mutex> lock(slot_mutex());
    prepared = std::move(slot());
    // A moved-from optional still counts as filled, so the reset is what empties the slot. A
    // second call then finds nothing prepared.
    slot().reset();
  }
  if (!prepared || prepared->path != path.get_ref<const std::string&>() ||
      prepared->record != core::json::member(request, "offer")) {
    return Error("Update-Installation nicht vorbereitet");
  }
  // The slot's lock is already released, so the copying does not hold up prepare_install or
  // drop_prepared_install.
  Result<Fd> copy = sealed_copy(*prepared);
  if (!copy.ok()) return copy.error();
  Result<fs::path> root = installation_root(prepared->executable);
  if (!root.ok()) return root.error();
  // The copy must stay open until spawn returns, because the child reaches the program through its
  // descriptor number.
  return spawn(*copy, fs::path(prepared->path).filename().string(), *root);
}

void drop_prepared_install() {
  std::lock_guard<std::mutex> lock(slot_mutex());
  // Destroying the entry closes the package's descriptor; with an empty slot nothing happens.
  slot().reset();
}

}  // namespace orv::updates
