// Error: the application's one error value, a text with an optional chain of causes. Shown as
// "text: cause: cause". Result<T>: a value or an Error. Both are plain values, safe to move
// between threads; neither throws when inspected the right way (check ok() first).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace orv::core {

class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}
  Error(std::string text, Error cause)
      : text_(std::move(text)), cause_(std::make_shared<Error>(std::move(cause))) {}

  // The outermost text alone.
  const std::string& text() const { return text_; }
  // The next error in the chain, or null.
  const Error* cause() const { return cause_.get(); }
  // The text and every cause, joined by ": ".
  std::string full() const;
  // This error as the cause of a new outer text.
  Error wrap(std::string outer) const& { return Error(std::move(outer), *this); }

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
};

// E is Error unless a module needs a richer error value (one that callers inspect further).
template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const { return std::get<1>(v_); }
  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, E> v_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const { return *error_; }

 private:
  std::optional<E> error_;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace orv::core
