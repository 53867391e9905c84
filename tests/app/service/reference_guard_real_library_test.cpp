// A new empty-board reference while the journal holds an open visit, through the service on the
// real library: three virtual cameras replay a rendered board with the visit's three darts in it,
// or the same board empty, against the calibration's empty-board references. With the darts in
// the board neither the quick calibration's snapshot nor "Reset · neue Referenz" takes a
// reference, and the reply says why; with the board empty both go ahead as before. The quick
// calibration never saves the three darts as the empty board.
#include "service/command_lines.h"

#include "cloud/throw_payload.h"
#include "core/ids.h"
#include "engine/boundary/rendered_board.h"
#include "journal/journal_fixture.h"
#include "journal/recording.h"
#include "service/reference_guard.h"

#include <gtest/gtest.h>

#include <fstream>

namespace orv::service {
namespace {

using testing::LineService;
using testing::RenderedBoard;
using testing::SignInDouble;
using testing::TempFolder;
namespace fs = std::filesystem;
namespace sim = orv::boardsim;
using namespace std::chrono_literals;

constexpr unsigned kSeed = 41;

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The rendered round's board with all of its darts in it and nothing moving: the frames after its
// last dart landed, before the hand comes.
void darts_left_in(sim::Sequence& sequence) {
  int hand_in = static_cast<int>(sequence.frames.size());
  for (const sim::Event& event : sequence.events) {
    if (event.kind == "hand_in") hand_in = std::min(hand_in, event.frame);
  }
  const int shown = std::min(sequence.darts.back().lands + 8, hand_in - 1);
  const sim::Scene scene = sequence.frames[static_cast<std::size_t>(shown)];
  sequence.frames.assign(40, scene);
  sequence.events.clear();
}

struct Case {
  const char* name;
  bool darts_in_board;
};

class ReferenceWithAnOpenVisit : public ::testing::TestWithParam<Case> {
 protected:
  Json ask(Json request) {
    request["id"] = ++id_;
    return service_->ask(std::move(request));
  }
  // The reply once the started board stands still (or after 120 s): until then the snapshot
  // waits for frames or a still board, and a reset is refused while the board moves.
  Json when_still(const Json& request) {
    Json reply;
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < until) {
      reply = ask(request);
      const Json& status = reply["result"]["status"];
      const bool waits = reply["ok"] == true ? status == "WAIT_CAMERA_FRAMES" || status == "WAIT_BOARD_STILL"
                                             : reply["error"] == kReferenceBoardMoving;
      if (!waits) break;
      std::this_thread::sleep_for(50ms);
    }
    return reply;
  }
  // The visit's three darts in the journal as the game took them, where the renderer put them.
  void record_open_visit(const std::string& board, const sim::Sequence& sequence) {
    auto events = journal::open(data_.path().string() + "/events.sqlite", core::system_clock());
    ASSERT_TRUE(events.ok()) << events.error().full();
    for (const sim::DartTruth& truth : sequence.darts) {
      const std::string id = "old-run:1:" + std::to_string(truth.id);
      const Json entry = {{"id", truth.id}, {"event", truth.id}, {"round", 1}, {"field", {{"selected_field", truth.field}}},
                          {"board_xy_nominal_mm", {truth.dart.tip_mm.x, truth.dart.tip_mm.y}},
                          {"contact_position_valid", true}};
      core::Result<Json> data = cloud::throw_payload(entry, id);
      ASSERT_TRUE(data.ok()) << data.error().full();
      const journal::Event thrown =
          journal::testing::delivered("orv.throw", id, 1, "1001", Json::array({1, 1, 1, 0}), *data, "42", board);
      ASSERT_TRUE(journal::record_event(*events, thrown).ok());
    }
    ASSERT_TRUE(events->db().exec("UPDATE events SET receipt='applied' WHERE kind='orv.throw'").ok());
  }
  // The empty board's first pictures as the calibration's reviewed references, in the account's
  // calibration folder.
  void keep_references(const RenderedBoard& empty) {
    const fs::path calibration = *preferences::profile_dir(data_.path(), "42") / "calibrations" / "rendered";
    fs::create_directories(calibration);
    references_ = Json::array();
    hashes_ = Json::array();
    for (std::size_t c = 0; c < 3; ++c) {
      const fs::path copy = calibration / ("empty-" + std::to_string(c + 1) + ".png");
      fs::copy_file(empty.config["references"][c].get<std::string>(), copy, fs::copy_options::overwrite_existing);
      references_.push_back(copy.string());
      hashes_.push_back(core::sha256_hex(file_bytes(copy)));
    }
  }
  // The shown board's configuration with those references.
  Json start_config(const RenderedBoard& shown) const {
    Json config = shown.config;
    config["references"] = references_;
    config["reference_sha256"] = hashes_;
    config["reference_review"] = "CONFIRMED_EMPTY";
    config["lens_pipeline"] = "RAW";
    return config;
  }
  // The quick calibration folders that hold a picture.
  std::vector<fs::path> quick_pictures() const {
    std::vector<fs::path> out;
    const fs::path calibrations = *preferences::profile_dir(data_.path(), "42") / "calibrations";
    for (const auto& entry : fs::recursive_directory_iterator(calibrations)) {
      if (entry.path().filename() == "CAM_1.png") out.push_back(entry.path());
    }
    return out;
  }

  TempFolder data_{"orv-reference-guard"};
  std::unique_ptr<SignInDouble> cloud_ = std::make_unique<SignInDouble>(data_.path() / "cloud");
  std::unique_ptr<LineService> service_;
  Json references_, hashes_;
  int id_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Board, ReferenceWithAnOpenVisit,
                         ::testing::Values(Case{"DartsLeftIn", true}, Case{"DartsPulled", false}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST_P(ReferenceWithAnOpenVisit, ANewReferenceIsTakenOnlyWithTheVisitsDartsOutOfTheBoard) {
  const Case& c = GetParam();
  // The round as RenderedBoard renders it: its darts are the visit's.
  sim::SequenceOptions options;
  options.lead_in_frames = 100;
  const sim::Sequence round = sim::make_sequence(sim::SequenceKind::Round, kSeed, options);
  ASSERT_EQ(round.darts.size(), 3u);
  // The boards of one seed share a folder: the empty one is gone before the shown one is made.
  std::optional<RenderedBoard> board;
  board.emplace(kSeed, 30);
  keep_references(*board);
  board.reset();
  if (c.darts_in_board) {
    board.emplace(kSeed, 0, false, darts_left_in);
  } else {
    board.emplace(kSeed, 30);
  }

  service_ = std::make_unique<LineService>(ORV_LIBRARY_PATH, data_.path() / "events.sqlite", cloud_->setup());
  ASSERT_TRUE(service_->out().next());
  ASSERT_TRUE(testing::sign_in(*service_));
  const Json board_id = ask({{"command", "cloud_status"}})["result"]["board_id"];
  ASSERT_TRUE(board_id.is_string());
  record_open_visit(board_id.get<std::string>(), round);

  const Json started = ask({{"command", "start"}, {"local_test", true}, {"config", start_config(*board)}});
  ASSERT_EQ(started["ok"], true) << started;

  // "Reset · neue Referenz" first: the quick calibration's snapshot leaves the board frozen.
  const Json reset = when_still({{"command", "reset_reference"}, {"user_requested", true}});
  if (c.darts_in_board) {
    EXPECT_EQ(reset["ok"], false) << reset;
    EXPECT_EQ(reset["error"], kDartsStillInBoard);
    EXPECT_EQ(ask({{"command", "status"}})["result"]["reset_pending"], false);
  } else {
    ASSERT_EQ(reset["ok"], true) << reset;
    EXPECT_EQ(reset["result"]["status"], "RESET_REFERENCE_PENDING");
  }

  const Json snapshot = when_still({{"command", "quick_snapshot"}, {"empty_confirmed", true}});
  if (c.darts_in_board) {
    EXPECT_EQ(snapshot["ok"], false) << snapshot;
    EXPECT_EQ(snapshot["error"], kDartsStillInBoard);
    EXPECT_TRUE(quick_pictures().empty());
    EXPECT_EQ(ask({{"command", "status"}})["result"]["setup_only"], false);
  } else {
    ASSERT_EQ(snapshot["ok"], true) << snapshot;
    EXPECT_EQ(snapshot["result"]["status"], "CALIBRATION_FROZEN");
    EXPECT_EQ(quick_pictures().size(), 1u);
  }
  EXPECT_EQ(ask({{"command", "stop"}})["ok"], true);
  EXPECT_TRUE(service_->finish().ok());
}

}  // namespace
}  // namespace orv::service
