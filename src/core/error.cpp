/*
 * Joins an error's text and its causes, outermost first, into one string.
 */
#include "core/error.h"

namespace orv::core {

std::string Error::full() const {
  std::string out = text_;
  for (const Error* c = cause(); c != nullptr; c = c->cause()) {
    out += ": ";
    out += c->text_;
  }
  return out;
}

}  // namespace orv::core
