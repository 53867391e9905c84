// Package signatures: every update package carries an Ed25519 signature over its version, size
// and SHA-256 ("signature" of the offer, or of its compact member), made with the release key
// and checked with the public key the program was built with (ORV_UPDATE_PUBLIC_KEY). Pure
// functions; any thread.
#pragma once

#include "core/error.h"
#include "core/json.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace orv::updates {

// The signed text: "orvane-update-v1\n" version "\n" size "\n" lower-case SHA-256 hex "\n".
std::string signed_statement(std::string_view version, std::uint64_t size, std::string_view sha256_hex);

// The build's public key, 32 raw bytes; empty when the build was configured without one.
std::string built_in_public_key();

// Checks the record's "signature" (Base64 of 64 bytes) over its "version", `size` and `sha256_hex`.
// Errors: "Update-Signatur fehlt" (no signature text), "Update-Signatur ungültig" (anything
// else that does not verify), "Kein Schlüssel für Update-Signaturen eingebaut" (no key).
core::Status verify_signature(const core::json::Json& record, std::uint64_t size, std::string_view sha256_hex,
                              std::string_view public_key);

}  // namespace orv::updates
