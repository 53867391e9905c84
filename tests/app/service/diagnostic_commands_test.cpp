// Diagnostics, round reports, the administrator's analysis and the loopback-API commands through
// the line protocol, with the scripted stand-in as the runtime. The diagnosis document, the
// bundle writer and the analysis export are not in this build: those commands answer
// FACILITY_NOT_AVAILABLE once their inputs are collected (the loopback API: local_api_service_test).
#include "service/command_lines.h"

#include "support/scoped_env.h"

#include <gtest/gtest.h>

namespace orv::service {
namespace {

using testing::ServiceCommands;
using testing::ScopedEnv;
namespace fs = std::filesystem;

const Json kPreview = {{"devices", {"0", "1", "2"}}, {"width", 1280}, {"height", 720}};

TEST_F(ServiceCommands, DiagnosticsCommandsAnswerWhatThisBuildHas) {
  start({{"status", {{"round_reports", {{"recording", true}}}}}});
  struct Case {
    const char* command;
    std::string error;
  };
  const std::vector<Case> missing = {
      {"diagnostics", "FACILITY_NOT_AVAILABLE: diagnosis document"},
      {"diagnostics_export", "FACILITY_NOT_AVAILABLE: diagnosis document"},
      {"dump_save", "FACILITY_NOT_AVAILABLE: diagnosis document"},
  };
  for (const Case& c : missing) EXPECT_EQ(ask({{"command", c.command}, {"ui_cpu", 12.5}})["error"], c.error) << c.command;
  EXPECT_FALSE(fs::exists(profile() / "diagnostics" / "bundle"));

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
  EXPECT_EQ(ask({{"command", "analysis_export"}})["error"], "FACILITY_NOT_AVAILABLE: diagnosis document");
  EXPECT_TRUE(runtime_requests("motion_dump").empty());
}

}  // namespace
}  // namespace orv::service
