// Errors of cloud requests. HttpFailure: the cloud answered with a status outside 200..299;
// its text is the message followed by " (HTTP <status>)". CloudError: any failure of a cloud
// request, carrying the HttpFailure when there was one so that callers can act on the status
// (take-over offer, removal of the stored session, data-protection texts). Plain values.
#pragma once

#include "core/error.h"

#include <cstdint>
#include <optional>
#include <string>

namespace orv::cloud {

struct HttpFailure {
  std::uint16_t status = 0;
  std::string message;

  std::string text() const;
};

class CloudError {
 public:
  CloudError(core::Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design
  CloudError(HttpFailure failure)                              // NOLINT: implicit by design
      : error_(failure.text()), http_(std::move(failure)) {}

  // The error with its causes. The text shown to the user is the outermost one (for an
  // HttpFailure its text); causes such as the transport failure behind "Server nicht
  // erreichbar" stay attached for diagnostics.
  const core::Error& error() const { return error_; }
  const std::string& text() const { return error_.text(); }
  const std::optional<HttpFailure>& http() const { return http_; }
  // True for an HttpFailure with this status.
  bool is_http(std::uint16_t status) const { return http_ && http_->status == status; }

 private:
  core::Error error_;
  std::optional<HttpFailure> http_;
};

// Where a refusal was answered: a sign-in with user name and password, or a check of a session
// the station already holds (its restore, a heartbeat).
enum class RefusalAt { kSignIn, kSession };

// The program's own text for a failed cloud request, one per case (wrong credentials, account
// locked, session taken over or expired, server unavailable); the server's words are no part of
// it. A failure without an HTTP status keeps its outermost text when that is one of the program's
// own texts for a failed sign-in (link_status.h), else it reads as the generic sentence.
std::string refusal_text(const CloudError& error, RefusalAt at);

template <typename T>
using CloudResult = core::Result<T, CloudError>;
using CloudStatus = core::Result<void, CloudError>;

}  // namespace orv::cloud
