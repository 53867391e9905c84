// NativeLibrary: loads liborvane_native.so by full path with dlopen and resolves the capture
// exports by name, as the application does. Any thread may use the resolved functions; the
// handle is closed when the object is destroyed.
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace orv::tools {

// A constructed object has every pointer below set, since the first missing export makes the
// constructor throw. The pointers lead into the loaded library, so they must not be called once
// this object is gone, and no call may still be running when it is destroyed.
class NativeLibrary {
 public:
  explicit NativeLibrary(const std::string& path) {
    // RTLD_NOW resolves the library's undefined functions here, so a missing dependency fails at
    // load and not in the middle of a later call. RTLD_LOCAL keeps its symbols from serving
    // libraries loaded afterwards.
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
    // A constructor that throws never reaches the destructor, so the handle must be closed by hand
    // before the exception goes on.
    try {
      bind(abi_info, "orv_abi_info");
      bind(enumerate, "orv_capture_enumerate");
      bind(modes, "orv_capture_modes");
      bind(open, "orv_capture_open");
      bind(close, "orv_capture_close");
      bind(copy, "orv_capture_copy");
      bind(copy_reduced, "orv_capture_copy_reduced");
      bind(wait, "orv_capture_wait");
      bind(wait_stats, "orv_capture_wait_stats");
      bind(pin, "orv_capture_pin");
      bind(received, "orv_capture_received");
      bind(rotation, "orv_capture_rotation");
      bind(health, "orv_capture_health");
      bind(classic_exact, "orv_capture_classic_exact");
      bind(monotonic_seconds, "orv_monotonic_seconds");
      bind(direct_mask, "orv_direct_mask");
      bind(create, "orv_create");
      bind(destroy, "orv_destroy");
      bind(call, "orv_call");
      // The field differs from the export's name because copy is already taken by
      // orv_capture_copy.
      bind(copy_image, "orv_copy");
      bind(runtime_create, "orv_runtime_create");
      bind(runtime_destroy, "orv_runtime_destroy");
      bind(runtime_call, "orv_runtime_call");
      bind(runtime_preview, "orv_runtime_preview");
      bind(runtime_full_preview, "orv_runtime_full_preview");
      bind(runtime_scaled_preview, "orv_runtime_scaled_preview");
      bind(runtime_board_preview, "orv_runtime_board_preview");
      bind(image_jpeg, "orv_image_jpeg");
      bind(image_jpeg_lens, "orv_image_jpeg_lens");
      bind(capture_i420_lens, "orv_capture_i420_lens");
      bind(capture_jpeg_lens, "orv_capture_jpeg_lens");
    } catch (...) {
      ::dlclose(handle_);
      throw;
    }
  }
  ~NativeLibrary() { ::dlclose(handle_); }
  // A copy would hold the same handle and close it a second time. Deleting the copy operations
  // also leaves the class without moves, so pass it by reference or pointer.
  NativeLibrary(const NativeLibrary&) = delete;
  NativeLibrary& operator=(const NativeLibrary&) = delete;

  // True when the library exports a symbol of that name.
  bool has(const char* name) const { return ::dlsym(handle_, name) != nullptr; }

  // These types restate the exports' C signatures by hand. dlsym yields a bare address, so a
  // changed parameter list would still compile and bind, and the call would then be undefined
  // behaviour. Change a type here together with its export.
  const char* (*abi_info)() = nullptr;
  const char* (*enumerate)() = nullptr;
  const char* (*modes)(int) = nullptr;
  int (*open)(int, const char*, int, int, int, const char*, int) = nullptr;
  void (*close)(int) = nullptr;
  int (*copy)(int, int, void*, std::size_t) = nullptr;
  int (*copy_reduced)(int, int, int, void*, std::size_t) = nullptr;
  int (*wait)(int, int, void*, std::size_t, int*, double*) = nullptr;
  int (*wait_stats)(int, int, void*, std::size_t, void*, std::size_t, int*, double*, int*,
                    int*) = nullptr;
  int (*pin)(int, int) = nullptr;
  double (*received)(int, int) = nullptr;
  int (*rotation)(int, int) = nullptr;
  const char* (*health)(int) = nullptr;
  int (*classic_exact)(int) = nullptr;
  double (*monotonic_seconds)() = nullptr;
  int (*direct_mask)(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, int, int, int,
                     int) = nullptr;
  // Both create functions return plain void*, so the compiler does not stop a handle from create
  // being passed to runtime_call, or the other way round. Keep the two kinds apart in the calling
  // code.
  void* (*create)() = nullptr;
  void (*destroy)(void*) = nullptr;
  const char* (*call)(void*, const char*) = nullptr;
  int (*copy_image)(void*, int, int, void*, std::size_t) = nullptr;
  void* (*runtime_create)() = nullptr;
  void (*runtime_destroy)(void*) = nullptr;
  const char* (*runtime_call)(void*, const char*) = nullptr;
  int (*runtime_preview)(void*, int, void*, std::size_t) = nullptr;
  int (*runtime_full_preview)(void*, int, void*, std::size_t) = nullptr;
  int (*runtime_scaled_preview)(void*, int, int, int, void*, std::size_t) = nullptr;
  int (*runtime_board_preview)(void*, int, int, void*, std::size_t) = nullptr;
  int (*image_jpeg)(const std::uint8_t*, int, int, const double*, void*, std::size_t) = nullptr;
  int (*image_jpeg_lens)(const std::uint8_t*, int, int, const double*, const double*,
                         const double*, void*, std::size_t) = nullptr;
  int (*capture_i420_lens)(unsigned, int, int, int, double, const double*, const double*,
                           const double*, double, unsigned, int*, int*, void*,
                           std::size_t) = nullptr;
  int (*capture_jpeg_lens)(unsigned, int, int, int, double, const double*, const double*,
                           const double*, double, void*, std::size_t) = nullptr;

 private:
  // F is deduced from the field, so the cast takes the field's own signature. The field is
  // assigned only after the symbol is found, and the exception text names the missing export.
  template <typename F>
  void bind(F& fn, const char* name) {
    void* symbol = ::dlsym(handle_, name);
    if (symbol == nullptr) throw std::runtime_error(std::string("missing export ") + name);
    fn = reinterpret_cast<F>(symbol);
  }
  void* handle_ = nullptr;
};

}  // namespace orv::tools
