// The release the cloud double's update endpoints offer (api_updates.cpp):
//   GET  /api/updates/check?version=…            the offer, or {"update_available": false}
//   HEAD /api/updates/download/<version>         the full installer's content-disposition
//   GET  /api/updates/download/<version>         the full installer
//   GET  /api/updates/download/<version>?manifest=1   {"compact": …} (404 without a compact package)
//   GET  /api/updates/download/<version>?compact=1    the compact package
// Every endpoint needs a live session (401). Offers and manifests are computed from the files
// (size, SHA-256, and a signature when a signing key is given); tests bend them with the
// overrides below.
#pragma once

#include "update_signing.h"

#include "core/json.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orv::cloud_double {

struct UpdateRelease {
  std::string version;
  std::string installer;               // the full installer's bytes
  std::optional<std::string> compact;  // the compact package's bytes
  // The manifest's installed files: name as listed, and the SHA-256 listed for it.
  std::vector<std::pair<std::string, std::string>> offline_files;
  std::optional<update_signing::KeyPair> signer;  // none: offers carry no signature
  std::string notes;
  // Members set over the computed offer and compact member; a null value removes the member.
  core::json::Json offer_extra = core::json::Json::object();
  core::json::Json compact_extra = core::json::Json::object();
  // content-disposition of the full installer (HEAD and GET); default: its right name.
  std::optional<std::string> disposition;
  // content-disposition of the compact package; default: the full installer's name, as the
  // cloud announces both.
  std::optional<std::string> compact_disposition;
  std::string trailing;     // bytes served after the full installer (a body longer than announced)
  int compact_status = 200;  // status of the compact package's download
  // The full installer's download goes out 64 KiB at a time this far apart (0: at once).
  std::chrono::milliseconds download_pace{0};
};

// The offer and the manifest's compact member as the double computes them.
core::json::Json update_offer(const UpdateRelease& release);
core::json::Json compact_member(const UpdateRelease& release);

}  // namespace orv::cloud_double
