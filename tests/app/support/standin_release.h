// The update the window's update tests find: version 0.56.0 of the stand-in installer, padded to
// 1 MB and signed by `signer`, offered by the cloud double in 64 KiB pieces every 60 ms, so that
// its download takes about a second. For test programs that know ORV_INSTALLER_STANDIN.
#pragma once

#include "api_updates.h"
#include "support/temp_folder.h"
#include "update_signing.h"

#include <chrono>
#include <string>

namespace orv::testing {

inline cloud_double::UpdateRelease standin_release(const update_signing::KeyPair& signer) {
  std::string package = TempFolder::read(ORV_INSTALLER_STANDIN);
  if (package.size() < 1'000'000) package.resize(1'000'000, '\0');
  cloud_double::UpdateRelease release;
  release.version = "0.56.0";
  release.installer = std::move(package);
  release.signer = signer;
  release.notes = "Schnellere Erkennung";
  release.download_pace = std::chrono::milliseconds(60);
  return release;
}

}  // namespace orv::testing
