/*
 * Wraps one dlopen handle so that a single object closes it: a move empties the source, and the
 * destructor skips an empty handle. Opening, lookup and pinning first clear dlerror, so the text
 * picked up afterwards belongs to that call.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <string>

namespace orv::platform {
namespace {

// dlerror hands its text out once and then clears it; the fallback covers a failure that left no
// text.
core::Error loader_error(const char* fallback) {
  const char* text = ::dlerror();
  return core::Error(text != nullptr ? text : fallback);
}

}  // namespace

core::Result<DynamicLibrary> DynamicLibrary::open(const std::filesystem::path& path) {
  ::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return loader_error(("cannot load " + path.string()).c_str());
  return DynamicLibrary(handle, path);
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = nullptr;
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = nullptr;
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

// Must not be called on a moved-from object: glibc takes a null handle as RTLD_DEFAULT and would
// search the global scope. A symbol whose address is null counts as missing.
core::Result<void*> DynamicLibrary::symbol(const char* name) const {
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (address == nullptr) return loader_error((std::string("undefined symbol: ") + name).c_str());
  return address;
}

core::Status DynamicLibrary::pin() const {
  // Opening the loaded library again with RTLD_NOLOAD | RTLD_NODELETE sets the flag on it; the
  // extra reference is given back at once.
  ::dlerror();
  void* again = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD | RTLD_NODELETE);
  // With RTLD_NOLOAD, null also means that path_ does not name a library that is loaded.
  if (again == nullptr) return loader_error(("cannot pin " + path_.string()).c_str());
  ::dlclose(again);
  return {};
}

}  // namespace orv::platform
