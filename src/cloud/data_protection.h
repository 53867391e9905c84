// One-shot cloud requests outside the cloud session, each with the token of the stored session
// and its own HTTP client: the account's data-protection requests (export, deletion) and the
// upload of the calibration samples of a calibration that was not accepted. Both run on their
// caller's short-lived thread; several may run at once.
#pragma once

#include "cloud/cloud_error.h"
#include "cloud/setup.h"
#include "core/json.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace orv::cloud {

// kind "export" or "delete". The German sentence to show, also for "already requested" (409).
// Errors: "Bitte anmelden", "Unbekannte Anfrage", the failure's message alone for 403, the
// error's text otherwise.
core::Result<std::string> request_data_protection(const CloudSetup& setup, std::string_view kind);

// Uploads "CAM_1.png", "CAM_2.png", "CAM_3.png" of `folder` and the metadata as "meta.json",
// each as one request to "/api/board-reports/file" under a fresh upload id.
core::Status upload_calibration_samples(const CloudSetup& setup,
                                        const std::filesystem::path& folder,
                                        const core::json::Json& metadata);

// "calibration-samples/<day>/<upload id>/<file>"; day is metadata."created_day" when a string,
// else "unknown".
std::string report_path(const core::json::Json& metadata, std::string_view upload_id,
                        std::string_view file_name);

// The deletion's date text: the first 10 bytes of "scheduled_for" when they end on a character
// boundary, else "in 30 Tagen".
std::string deletion_date_text(const core::json::Json& reply);

}  // namespace orv::cloud
