// TempFolder: a fresh folder under /tmp for one test, removed with everything in it afterwards.
// write() puts a file with the given bytes inside (creating parents).
#pragma once

#include "support/scoped_env.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace orv::testing {

class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "orv-app") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp overwrites the six X's in the buffer it is given and returns that same pointer, so
    // pattern has to be a writable, non-const string. The folder exists from here on, and path_
    // keeps its own copy of the final name.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    // The error_code overload reports a failed removal in ec instead of throwing; an exception
    // leaving a destructor would end the test program.
    std::filesystem::remove_all(path_, ec);
  }
  // One object owns one folder: a copy's destructor would remove the folder while the other object
  // still uses it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }

  std::filesystem::path write(const std::filesystem::path& relative, std::string_view bytes) const {
    // An absolute path is taken as it is, so the file may lie outside the folder, and then the
    // destructor does not remove it.
    const std::filesystem::path target = relative.is_absolute() ? relative : path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return target;
  }

  // Unlike write(), this creates no parent folders: the file's folder has to exist already.
  static void write_file(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // A file that cannot be opened reads as an empty string, just like an empty file.
  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path path_;
};

}  // namespace orv::testing
