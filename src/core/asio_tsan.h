// Boost.Asio ends its completion handlers with std::atomic_thread_fence, which GCC's
// ThreadSanitizer does not model and warns about (-Wtsan) at every handler a file instantiates:
// the library's code, not ours. A file that uses Boost.Asio includes this first, before its own
// header, so that the silencing covers Boost's headers and the rest of the file.
#pragma once

#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif
