// The export boundary: runs the body and turns every exception into the export's failure
// result, so that nothing ever leaves the library as an exception.
#pragma once

#include <utility>

namespace orv::exports {

template <typename Result, typename Body>
Result guarded(Result on_failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return on_failure;
  }
}

template <typename Body>
void guarded_void(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
  }
}

}  // namespace orv::exports
