// DynamicLibrary: a shared library loaded by full path with dlopen(RTLD_NOW | RTLD_LOCAL), its
// symbols looked up by name, closed with dlclose when the object goes. pin() marks the loaded
// library RTLD_NODELETE: from then on it stays mapped for the rest of the process, whatever is
// closed (for a library whose threads outlive any one handle). Errors carry dlerror's text.
// One object belongs to one thread; several objects may load the same library.
#pragma once

#include "core/error.h"

#include <filesystem>

namespace orv::platform {

class DynamicLibrary {
 public:
  static core::Result<DynamicLibrary> open(const std::filesystem::path& path);

  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // The address of an exported symbol.
  core::Result<void*> symbol(const char* name) const;
  // The symbol as a function pointer of type F.
  template <typename F>
  core::Result<F> function(const char* name) const {
    core::Result<void*> address = symbol(name);
    if (!address.ok()) return address.error();
    return reinterpret_cast<F>(*address);
  }

  // Keeps the library loaded until the process ends.
  core::Status pin() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  DynamicLibrary(void* handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
  void* handle_ = nullptr;
  std::filesystem::path path_;
};

}  // namespace orv::platform
