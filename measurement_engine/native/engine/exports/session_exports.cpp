/*
 * Creates, drives, reads and frees a Session behind an opaque C handle, which is the object's own
 * address under another type.
 */
#include <new>

#include "classic/session_router.h"
#include "common/setup.h"
#include "exports/guard.h"
#include "include/orvane_native.h"

using orv::classic::Session;

namespace {

Session* session_of(orv_session* handle) { return reinterpret_cast<Session*>(handle); }

}  // namespace

extern "C" {

ORV_API orv_session* orv_create(void) {
  try {
    orv::runtime::ensure_single_threaded_opencv();
    orv::runtime::keep_picture_memory();
    return reinterpret_cast<orv_session*>(new Session());
  } catch (...) {
    return nullptr;
  }
}

ORV_API void orv_destroy(orv_session* session) {
  orv::exports::guarded_void([session] { delete session_of(session); });
}

ORV_API const char* orv_call(orv_session* session, const char* json) {
  // Null is answered before the guard, because dereferencing it raises no C++ exception.
  if (session == nullptr || json == nullptr) return R"({"error":"INVALID_SESSION"})";
  return orv::exports::guarded<const char*>(R"({"error":"INTERNAL_FAILURE"})", [&] {
    // The pointer leads into the command's reply string, which must stay alive after this function
    // ends.
    return orv::classic::handle_session_command(*session_of(session), json).c_str();
  });
}

ORV_API int orv_copy(orv_session* session, int camera, int kind, void* dst, size_t len) {
  if (session == nullptr) return -1;
  // An exception shares -2 with an empty image or a wrong len; -1 stays reserved for bad
  // arguments.
  return orv::exports::guarded(-2, [&] {
    return orv::classic::copy_session_image(*session_of(session), camera, kind, dst, len);
  });
}

}  // extern "C"
