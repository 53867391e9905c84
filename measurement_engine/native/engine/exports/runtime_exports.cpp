/*
 * Creates, drives and frees a Runtime behind an opaque C handle, which is the object's own address
 * under another type.
 */
#include "common/setup.h"
#include "exports/guard.h"
#include "include/orvane_native.h"
#include "runtime/runtime.h"

using orv::runtime::Runtime;

namespace {

Runtime* runtime_of(orv_runtime* handle) { return reinterpret_cast<Runtime*>(handle); }

}  // namespace

extern "C" {

ORV_API orv_runtime* orv_runtime_create(void) {
  try {
    // Setup comes first, so that it is in place before the Runtime is constructed.
    orv::runtime::ensure_single_threaded_opencv();
    orv::runtime::keep_picture_memory();
    return reinterpret_cast<orv_runtime*>(new Runtime());
  } catch (...) {
    return nullptr;
  }
}

ORV_API void orv_runtime_destroy(orv_runtime* runtime) {
  orv::exports::guarded_void([runtime] { delete runtime_of(runtime); });
}

ORV_API const char* orv_runtime_call(orv_runtime* runtime, const char* json) {
  if (runtime == nullptr || json == nullptr) return R"({"error":"INVALID_RUNTIME"})";
  return orv::exports::guarded<const char*>(R"({"error":"INTERNAL_FAILURE"})", [&] {
    // The pointer leads into the string call returns, which must stay alive after this function
    // ends.
    return runtime_of(runtime)->call(json).c_str();
  });
}

}  // extern "C"
