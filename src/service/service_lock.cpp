/*
 * Derives the lock file's path from the journal's and turns one lock attempt into either the held
 * lock or an error.
 */
#include "service/service_lock.h"

#include "core/files.h"

#include <cerrno>

namespace orv::service {

std::filesystem::path lock_file_path(const std::filesystem::path& journal) {
  std::filesystem::path path = journal;
  // replace_extension adds the dot itself, and a journal without an extension gets one appended:
  // events gives events.service.lock.
  return path.replace_extension("service.lock");
}

core::Result<platform::InstanceLock> acquire_service_lock(const std::filesystem::path& journal) {
  const std::filesystem::path path = lock_file_path(journal);
  platform::LockAttempt attempt = platform::try_lock_instance(path);
  switch (attempt.outcome) {
    case platform::LockAttempt::Outcome::Acquired:
      return std::move(*attempt.lock);
    case platform::LockAttempt::Outcome::HeldByAnother:
      return core::Error("cannot lock " + path.string() + ": " + core::errno_text(EWOULDBLOCK));
    case platform::LockAttempt::Outcome::Unchecked:
      break;
  }
  // The attempt's own error is preferred; the general text is used only when it carries none.
  return attempt.error.value_or(core::Error("cannot lock " + path.string()));
}

}  // namespace orv::service
