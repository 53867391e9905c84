// Diagnostics, bundles, round reports, the administrator's analysis and the loopback-API
// commands through the line protocol, with the scripted stand-in as the runtime (the loopback
// API itself: local_api_service_test).
#include "service/command_lines.h"

#include "service/diagnostic_commands.h"

#include "core/files.h"
#include "correction_samples/outbox.h"
#include "remote_control/board_commands.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace orv::service {
namespace {

using testing::ServiceCommands;
using testing::ScopedEnv;
namespace fs = std::filesystem;

const Json kPreview = {{"devices", {"0", "1", "2"}}, {"width", 1280}, {"height", 720}};
const Json kPerf = {{"core_calls", 5}, {"core_ms", 12.5}};
const Json kLastResult = {{"runtime_timing", {{"capture_to_result_ms", 41.5}, {"core_call_ms", 3.25}}}};

TEST_F(ServiceCommands, DiagnosticsAnswerTheExtendedDocument) {
  start({{"status", {{"round_reports", {{"recording", true}}}, {"perf", kPerf}, {"last_result", kLastResult}}}});
  // A remote command the board socket took on earlier, in the board command table.
  {
    auto table = remote_control::open_commands(data_.path() / "events.sqlite");
    ASSERT_TRUE(table.ok()) << table.error().full();
    const remote_control::BoardCommand command{"42", "r-1", "stop", 4'000'000'000'000, false};
    ASSERT_TRUE(remote_control::accept_command(*table, command, core::system_clock()).ok());
  }

  const Json document = result({{"command", "diagnostics"}, {"ui_cpu", 12.5}});
  EXPECT_EQ(document["schema"], 1);
  EXPECT_EQ(document["app_version"], "0.55.174");
  EXPECT_EQ(document["engine_status"], "STOPPED");
  EXPECT_EQ(document["cameras"].size(), 3u);
  EXPECT_EQ(document["cloud"]["authenticated"], true);
  EXPECT_EQ(document["cloud"]["game_connected"], false);  // the double plays no game here
  EXPECT_EQ(document["correction_samples"],
            Json({{"ignored", 0}, {"last_error", ""}, {"queued", 0}, {"received", 0}, {"uploaded", 0}}));
  // The cloud part's journal recovery, transport (under its own name) and media.
  EXPECT_TRUE(document["journal_recovery"].is_object());
  EXPECT_EQ(document["transport_timing"]["pending"], 0);
  EXPECT_EQ(document["media"]["transport"], "cloud-jpeg");
  // The service's additions.
  EXPECT_TRUE(document["transport_review"].is_object());
  EXPECT_EQ(document["round_reports"], Json({{"recording", true}}));
  EXPECT_TRUE(document["recognition_timing"].is_null());
  // Regression: the runtime's own timing of its latest result was missing.
  EXPECT_EQ(document["runtime_timing"], kLastResult["runtime_timing"]);
  EXPECT_EQ(document["hosting"], Json({{"mode", "stdio_diagnostic"}, {"process_id", ::getpid()}}));
  EXPECT_EQ(document["remote_commands"],
            Json::array({{{"action", "stop"}, {"message", ""}, {"status", "unfinished"}}}));
  const Json& load = document["load"];
  EXPECT_EQ(load["engine"], kPerf);
  EXPECT_EQ(load["application_percent_of_one_core"], 12.5);
  EXPECT_EQ(load["measured_seconds"], 0.0);  // the first snapshot only primes
  EXPECT_GT(load["thread_count"].get<int>(), 3);
  EXPECT_GE(load["logical_cores"].get<int>(), 1);

  // A second snapshot within 0.9 s is the first one again; later a new one with figures.
  const Json again = result({{"command", "diagnostics"}, {"ui_cpu", "viel"}})["load"];
  EXPECT_FALSE(again.contains("application_percent_of_one_core"));
  if (again["measured_seconds"] == 0.0) {
    Json first = load;
    first.erase("application_percent_of_one_core");
    EXPECT_EQ(again, first);
  } else {
    EXPECT_GE(again["measured_seconds"].get<double>(), 0.9);
  }
}

// The cloud part of each kind of diagnosis, without and with a cloud record.
TEST(DiagnosisCloudPart, WhatEachKindDrawsOn) {
  testing::TempFolder data("orv-cloud-part");
  ServiceState state(data.path() / "lib.so", data.path() / "events.sqlite", data.path(),
                     std::make_shared<RequestQueue>(kRequestCapacity),
                     MessageSink::stream(std::make_shared<StdioWriter>(-1)), nullptr, core::system_clock());
  auto journal = journal::open((data.path() / "events.sqlite").string());
  ASSERT_TRUE(journal.ok()) << journal.error().full();
  state.journal.emplace(std::move(journal).value());
  state.journal_recovery = {{"review_required", true}};
  const delivery::CloudState cloud;

  auto part = diagnosis_cloud_part(state, cloud, DiagnosisKind::Diagnostics);
  ASSERT_TRUE(part.ok());
  EXPECT_EQ(part->size(), 3u) << *part;
  EXPECT_TRUE((*part)["media"].is_null());
  EXPECT_EQ((*part)["journal_recovery"], state.journal_recovery);
  EXPECT_EQ((*part)["transport"]["pending"], 0);
  part = diagnosis_cloud_part(state, cloud, DiagnosisKind::Dump);
  ASSERT_TRUE(part.ok());
  EXPECT_FALSE(part->contains("media")) << *part;
  EXPECT_EQ(part->size(), 2u);
  EXPECT_EQ(*diagnosis_cloud_part(state, cloud, DiagnosisKind::Analysis), Json::object());

  // With a session (its correction queue as the service gives it): its status, and the media
  // uplink's for diagnostics.
  cloud::SessionOptions options;
  correction_samples::attach_corrections(options);
  cloud::CloudSession::Shared shared;
  shared.correction_status = options.corrections.status;
  state.cloud.emplace(shared, std::make_shared<std::atomic<bool>>(true), core::unowned(core::system_clock()));
  part = diagnosis_cloud_part(state, cloud, DiagnosisKind::Diagnostics);
  ASSERT_TRUE(part.ok());
  EXPECT_EQ((*part)["media"]["streams"].size(), 6u);
  EXPECT_EQ((*part)["correction_samples"]["received"], 0);
  EXPECT_EQ((*part)["authenticated"], false);
  EXPECT_FALSE(diagnosis_cloud_part(state, cloud, DiagnosisKind::Analysis)->contains("transport"));
}

TEST_F(ServiceCommands, DiagnosticsExportWritesTheDocumentIntoABundleFolder) {
  start({{"status", {{"perf", kPerf}}}});
  const Json exported = result({{"command", "diagnostics_export"}, {"ui_cpu", 3}});
  const fs::path folder = exported["path"].get<std::string>();
  EXPECT_EQ(folder.parent_path(), profile() / "diagnostics");
  EXPECT_EQ(folder.filename().string().rfind("Orvane-dump-", 0), 0u) << folder;
  EXPECT_EQ(folder.filename().string().size(), 12u + 36u);
  auto text = core::read_file(folder / "diagnosis.json", 1 << 20);
  ASSERT_TRUE(text.ok()) << text.error().full();
  EXPECT_NE(text->back(), '\n');
  EXPECT_EQ(text->substr(0, 4), "{\n  ");
  auto document = core::json::parse(*text);
  ASSERT_TRUE(document.ok());
  EXPECT_EQ((*document)["schema"], 1);
  EXPECT_EQ((*document)["hosting"]["mode"], "stdio_diagnostic");
  EXPECT_EQ((*document)["load"]["application_percent_of_one_core"], 3.0);
  EXPECT_EQ((*document)["load"]["engine"], kPerf);
  // The whole bundle, as dump_save writes it.
  EXPECT_TRUE(fs::is_regular_file(folder / "bundle.json"));
  EXPECT_TRUE(fs::is_regular_file(folder / "classic-evidence.json"));

  // Every export is a folder of its own.
  const fs::path next = result({{"command", "diagnostics_export"}})["path"].get<std::string>();
  EXPECT_NE(next, folder);
  EXPECT_TRUE(fs::exists(next / "diagnosis.json"));
  EXPECT_TRUE(fs::exists(folder / "diagnosis.json"));

  // A link in place of the diagnostics folder is not followed.
  const fs::path elsewhere = data_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::rename(profile() / "diagnostics", data_.path() / "moved");
  fs::create_directory_symlink(elsewhere, profile() / "diagnostics");
  EXPECT_EQ(ask({{"command", "diagnostics_export"}})["ok"], false);
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(ServiceCommands, DiagnosticsCommandsAnswerWhatThisBuildHas) {
  start({{"status", {{"round_reports", {{"recording", true}}}}}});

  // The round-report folder is made when missing; the recorder state is the runtime's.
  const Json reports = result({{"command", "round_reports"}});
  EXPECT_EQ(reports, Json({{"path", (profile() / "round-reports").string()}, {"recorder", {{"recording", true}}}}));
  EXPECT_TRUE(fs::is_directory(profile() / "round-reports"));
  EXPECT_EQ(result({{"command", "round_reports"}}), reports);

  // The runtime's classic inspection, as a state check and as the loopback API's pass-through.
  const Json check = result({{"command", "classic_api_check"}});
  EXPECT_EQ(check["type"], "state");
  EXPECT_TRUE(check.contains("data"));
  result({{"command", "classic_inspect"}, {"path", "/api/state/stats"}, {"_api_owner", "42"}});
  const std::vector<Json> inspected = runtime_requests("classic_inspect");
  ASSERT_EQ(inspected.size(), 2u);
  EXPECT_EQ(inspected[0], Json({{"command", "classic_inspect"}, {"path", "/api/state"}}));
  EXPECT_EQ(inspected[1]["path"], "/api/state/stats");
  EXPECT_EQ(ask({{"command", "classic_inspect"}, {"_api_owner", "41"}})["error"], "LOCAL_API_SESSION_CHANGED");
}

TEST_F(ServiceCommands, RoundReportsWithoutARecorderState) {
  start();
  EXPECT_EQ(result({{"command", "round_reports"}})["recorder"], nullptr);
}

TEST_F(ServiceCommands, TheAnalysisIsTheConfiguredAdministratorsOnly) {
  ScopedEnv admin("ORVANE_ADMIN_ACCOUNT_ID", "7");
  start();
  for (const char* command : {"analysis_export", "analysis_record"}) {
    EXPECT_EQ(ask({{"command", command}, {"enabled", true}})["error"], "Adminanalyse ausschließlich für Pemmick verfügbar")
        << command;
  }
  EXPECT_TRUE(runtime_requests("analysis_record").empty());
  ScopedEnv anna("ORVANE_ADMIN_ACCOUNT_ID", "42");
  result({{"command", "analysis_record"}, {"enabled", true}});
  result({{"command", "analysis_record"}, {"enabled", "yes"}});
  const std::vector<Json> recorded = runtime_requests("analysis_record");
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0], Json({{"command", "analysis_record"}, {"enabled", true}}));
  EXPECT_EQ(recorded[1], Json({{"command", "analysis_record"}, {"enabled", false}}));

  result({{"command", "preview_start"}, {"config", kPreview}});
  EXPECT_EQ(ask({{"command", "analysis_export"}})["error"],
            "Für den vollständigen Analyseexport das Board zuerst stoppen. Die Aufnahmen bleiben gespeichert.");
  result({{"command", "stop"}});
  EXPECT_FALSE(fs::exists(profile() / "analysis"));  // nothing made for a refused export

  const Json exported = result({{"command", "analysis_export"}});
  EXPECT_EQ(runtime_requests("motion_dump").size(), 1u);
  const fs::path folder = exported["path"].get<std::string>();
  EXPECT_EQ(folder.parent_path(), profile() / "analysis");
  EXPECT_EQ(exported["html"], (folder / "analysis.html").string());
  EXPECT_EQ(exported["zip"], folder.string() + ".zip");
  EXPECT_TRUE(exported["zip_error"].is_null());
  EXPECT_EQ(exported["events"], 0);
  EXPECT_EQ(exported["files"], 2);  // diagnosis.json and state.json
  const Json manifest = *core::json::parse(*core::read_file(folder / "analysis-manifest.json", 1 << 20));
  EXPECT_EQ(manifest["owner_id"], "42");
  const Json diagnosis = *core::json::parse(*core::read_file(folder / "diagnosis.json", 1 << 20));
  EXPECT_EQ(diagnosis["schema"], 1);
  EXPECT_FALSE(diagnosis.contains("transport_review"));
  EXPECT_TRUE(fs::is_regular_file(folder.string() + ".zip"));
}

// dump_save writes a whole bundle, with the engine's evidence, while the board runs too.
TEST_F(ServiceCommands, DumpSaveWritesTheBundle) {
  start({{"status", {{"round_reports", {{"recording", true}}}, {"perf", kPerf}, {"last_result", kLastResult}}},
         {"runtime",
          {{"motion_dump", {{{"reply", {{"frames", 4}, {"schema", "orvane-motion-dump-v1"}}}}}},
           {"diagnostic_snapshot",
            {{{"reply", {{"cameras", {{{"saved", false}}, {{"saved", false}}, {{"saved", false}}}},
                         {"running", true},
                         {"setup_only", false}}}}}}}}});
  result({{"command", "preview_start"}, {"config", kPreview}});
  const Json saved = result({{"command", "dump_save"}});
  const fs::path folder = saved["path"].get<std::string>();
  EXPECT_EQ(folder.parent_path(), profile() / "diagnostics");
  EXPECT_EQ(saved["frames"], 4);
  EXPECT_EQ(saved["current_images"], 0);
  EXPECT_EQ(saved["classic_images"], 0);  // the stand-in has no images
  EXPECT_EQ(runtime_requests("classic_inspect").size(), 50u);
  EXPECT_EQ(runtime_requests("diagnostic_snapshot")[0]["folder"], folder.string());
  for (const char* name : {"state.json", "diagnosis.json", "current-images.json", "classic-state.json",
                           "classic-evidence.json", "bundle.json"}) {
    EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;
  }
  const Json diagnosis = *core::json::parse(*core::read_file(folder / "diagnosis.json", 1 << 20));
  EXPECT_TRUE(diagnosis["transport_review"].is_object());
  EXPECT_EQ(diagnosis["load"]["engine"], kPerf);
  // Regression: before any "diagnostics" the load held only the engine's figures, and the
  // runtime's timing was missing.
  EXPECT_GT(diagnosis["load"]["thread_count"].get<int>(), 3) << diagnosis["load"];
  EXPECT_EQ(diagnosis["runtime_timing"], kLastResult["runtime_timing"]);
  EXPECT_TRUE(diagnosis.contains("recognition_timing"));
  EXPECT_FALSE(diagnosis.contains("hosting"));
  const Json bundle = *core::json::parse(*core::read_file(folder / "bundle.json", 1 << 20));
  EXPECT_EQ(bundle["schema"], "orvane-diagnostic-bundle-v1");
  EXPECT_EQ(bundle["running"], true);
}

}  // namespace
}  // namespace orv::service
