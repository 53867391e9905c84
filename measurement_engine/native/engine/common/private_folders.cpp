/*
 * Makes each leading part of the path in turn, then checks the result once with stat.
 */
#include "common/private_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace orv::runtime {

void create_private_folders(const std::string& folder) {
  if (folder.empty()) throw std::system_error(ENOENT, std::generic_category(), "mkdir");
  // The search starts at 1 to skip a leading slash: "/a/b" makes "/a", then "/a/b".
  for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    const std::string part = folder.substr(0, end);
    // EEXIST is accepted even for a plain file; the checks after the loop refuse one at the final
    // path.
    if (!part.empty() && part.back() != '/' && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      throw std::system_error(errno, std::generic_category(), "mkdir " + part);
    }
    if (end == std::string::npos) break;
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) throw std::system_error(errno, std::generic_category(), "mkdir " + folder);
  if (!S_ISDIR(st.st_mode)) throw std::system_error(ENOTDIR, std::generic_category(), "mkdir " + folder);
}

}  // namespace orv::runtime
