// Installation of a downloaded package. prepare_install (service thread) verifies the package
// through a descriptor it keeps, and hands that descriptor over to start_installer (the UI
// controller's thread) in a process-wide slot, so the installer can only ever start from what
// the updater itself verified: the request the client passes back is only compared with the
// prepared one, never opened. start_installer copies the kept package into a sealed in-memory
// file, verifies the copy (size, SHA-256, signature) and starts the installer from it with
// posix_spawn, without waiting for it.
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "updates/updater.h"

#include <filesystem>

namespace orv::updates {

// The file's size and SHA-256 must match the record's "file_size" and "file_hash" ("Update-
// Datei geändert" otherwise), and its signature must verify with `public_key`.
core::Status verify_file(const std::filesystem::path& path, const Json& record, std::string_view public_key);

// The InstallRequest {"offer": the DownloadRecord, "path": the package's path} after the package
// was verified once more (under the state's lock); writes the compact marker for a compact
// package. A marker that cannot be written does not stop the installation; the request then
// says so in "incomplete" (texts of what was left undone). Errors: "Update wird bearbeitet", "Update zuerst herunterladen", "Update fehlt", those
// of verify_file, system texts.
core::Result<Json> prepare_install(const Updater& updater);

// Starts the installer of the prepared package with "/DIR=<root>", "/SILENT",
// "/SUPPRESSMSGBOXES", "/NORESTART", "/ORVAUTOSTART=1". Errors: "Updatepfad fehlt", "Update-
// Installation nicht vorbereitet" (nothing prepared in this process, or another package than the
// request names), "Update-Datei geändert", the signature's, "Installationspfad fehlt", "Update-
// Installation benötigt die installierte Anwendung", "Installationsverzeichnis nicht bestätigt",
// system texts. The prepared package is used up either way.
core::Status start_installer(const Json& request);

// Forgets the prepared package (the installation was called off before the installer start).
void drop_prepared_install();

}  // namespace orv::updates
