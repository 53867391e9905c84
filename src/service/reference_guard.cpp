#include "service/reference_guard.h"

#include <cmath>
#include <cstdio>

#include "journal/queries.h"
#include "service/command_handler.h"
#include "service/service_state.h"
#include "visit/throw_recording.h"

namespace orv::service {
namespace {

using core::Result;
using core::json::Json;
using core::json::member;
using namespace std::chrono_literals;

// How long a refused unreadable board waits for the user's next attempt.
constexpr auto kUnreadableRetry = 2min;
// What check_darts accepts: positions within the board's 180 mm, at most 12 of them.
constexpr double kCheckedRadiusMm = 180.0;
constexpr std::size_t kMostDarts = 12;

struct VisitDarts {
  std::vector<std::string> ids;
  Json positions = Json::array();

  void add(const std::string& id, const Json& xy) {
    for (const std::string& known : ids) {
      if (known == id) return;
    }
    if (!xy.is_array() || xy.size() != 2 || !xy[0].is_number() || !xy[1].is_number()) return;
    const double x = xy[0].get<double>();
    const double y = xy[1].get<double>();
    if (!std::isfinite(x) || !std::isfinite(y) || std::hypot(x, y) > kCheckedRadiusMm) return;
    ids.push_back(id);
    positions.push_back(Json::array({x, y}));
  }
};

// The journal's open visit of the signed-in board, then the darts of this run's current round
// that it does not hold (its latest revision of a dart counts).
Result<VisitDarts> visit_darts(ServiceState& state) {
  VisitDarts darts;
  const delivery::CloudState cloud = cloud_snapshot(state);
  if (cloud.authenticated && !cloud.owner.empty() && !cloud.board_id.empty()) {
    Result<std::optional<journal::OpenVisit>> open = journal::open_visit(*state.journal, cloud.owner, cloud.board_id);
    if (!open.ok()) return open.error();
    if (*open) {
      for (const journal::OpenVisitDart& dart : (*open)->darts) darts.add(dart.dart_id, dart.board_xy_mm);
    }
  }
  const RecognitionLoopState& visit = state.visit;
  if (visit.physical_round && visit.physical_run == state.run_id) {
    const std::string prefix = visit::round_key(state.run_id, *visit.physical_round) + ":";
    for (const auto& [id, cached] : visit.darts.throw_cache) {
      if (id.rfind(prefix, 0) != 0 || member(cached.observation, "contact_position_valid") == false) continue;
      darts.add(id, member(cached.observation, "board_xy_mm"));
    }
  }
  if (darts.ids.size() > kMostDarts) {
    const auto drop = static_cast<std::ptrdiff_t>(darts.ids.size() - kMostDarts);
    darts.ids.erase(darts.ids.begin(), darts.ids.begin() + drop);
    darts.positions.erase(darts.positions.begin(), darts.positions.begin() + drop);
  }
  return darts;
}

bool any_dart_in(const Json& reading) {
  const Json& darts = member(reading, "darts");
  if (!darts.is_array()) return false;
  for (const Json& dart : darts) {
    if (member(dart, "in_board") == true) return true;
  }
  return false;
}

// An unreadable board: refused, unless the same darts were refused so a short while ago.
ReferenceCheck unreadable(ServiceState& state, std::vector<std::string> ids, const std::string& why) {
  const core::SteadyTime now = state.now();
  std::optional<UnreadableReference>& before = state.unreadable_reference;
  if (before && before->darts == ids && now - before->at <= kUnreadableRetry) {
    before.reset();
    std::fprintf(stderr, "service: new reference taken on the user's word: the visit's darts cannot be read (%s)\n",
                 why.c_str());
    return ReferenceCheck::board_clear;
  }
  before = UnreadableReference{std::move(ids), now};
  std::fprintf(stderr, "service: no new reference: the visit's darts cannot be read (%s)\n", why.c_str());
  return ReferenceCheck::unreadable;
}

}  // namespace

Result<ReferenceCheck> check_before_reference(ServiceState& state) {
  Result<VisitDarts> darts = visit_darts(state);
  if (!darts.ok()) return darts.error();
  if (darts->ids.empty()) return ReferenceCheck::board_clear;
  // A board halted by its recognition fault takes no frames, so it cannot be read; the reset is
  // the way out the window names for it.
  if (Result<Json> status = state.pump->request({{"command", "status"}}); status.ok()) {
    const Json& fault = member(member(*status, "recognition_health"), "fault");
    if (member(fault, "active") == true && member(fault, "requires_reset") == true) {
      std::fprintf(stderr, "service: new reference of a halted board: the visit's darts are not read\n");
      return ReferenceCheck::board_clear;
    }
  }
  Result<Json> reading = state.pump->request({{"command", "check_darts"}, {"darts", darts->positions}, {"current", true}});
  if (!reading.ok()) {
    // A board that does not run takes no reference either: the runtime's own refusal says so.
    if (reading.error().full().find("ACTIVE_BOARD_REQUIRED_FOR_DART_CHECK") != std::string::npos) {
      return ReferenceCheck::board_clear;
    }
    return unreadable(state, std::move(darts->ids), reading.error().full());
  }
  const std::string status = core::json::string_or(*reading, "status");
  if (status == "WAIT_STILL_BOARD") return ReferenceCheck::board_moving;
  if (status == "DARTS_IN_BOARD" || any_dart_in(*reading)) {
    std::fprintf(stderr, "service: no new reference: darts of the visit are still in the board: %s\n",
                 core::json::write_compact(*reading).c_str());
    return ReferenceCheck::darts_in;
  }
  if (status == "BOARD_EMPTY") {
    state.unreadable_reference.reset();
    return ReferenceCheck::board_clear;
  }
  return unreadable(state, std::move(darts->ids), core::json::write_compact(*reading));
}

std::string reference_refusal(ReferenceCheck check) {
  switch (check) {
    case ReferenceCheck::board_clear:
      return {};
    case ReferenceCheck::board_moving:
      return kReferenceBoardMoving;
    case ReferenceCheck::darts_in:
      return kDartsStillInBoard;
    case ReferenceCheck::unreadable:
      return kDartsNotReadable;
  }
  return {};
}

}  // namespace orv::service
