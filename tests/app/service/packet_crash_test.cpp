// A service process killed with SIGKILL at random points, again and again, most often between
// the journal's commit of a packet and the packet's consume in the inbox. Each restart replays
// the leftover packets before the journal's restart recovery, as the service's start-up does.
// In the end no dart is missing, none is recorded twice, and the replay report is the
// documented one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "packet_fixture.h"
#include "service/inbox_replay.h"
#include "transport_recovery/startup.h"

namespace orv::service::testing {
namespace {

// What the service process reports: 'P' a packet was stored, 'C' it was consumed.
struct Report {
  char what;
  std::int32_t visit;
  std::int32_t packet;
};

void send(int fd, char what, int visit, int packet) {
  const Report report{what, visit, packet};
  if (::write(fd, &report, sizeof report) != sizeof report) ::_exit(3);
}

std::string board_of(const std::string& run, int visit) { return "board-" + run + "-" + std::to_string(visit); }

// The service's start-up journal work, then visits recorded live, each on a board of its own so
// that a visit's waiting boundary never parks the next. Never returns.
[[noreturn]] void service_process(const std::filesystem::path& path, const std::string& run, int fd,
                                  unsigned seed) {
  auto journal = journal::open(path.string());
  auto inbox = recognition_inbox::open(path);
  if (!journal.ok() || !inbox.ok()) ::_exit(2);
  auto leftovers = process_inbox_round(*journal, *inbox, std::nullopt);
  if (!leftovers.ok()) ::_exit(6);
  std::ostringstream log;
  if (!transport_recovery::recover_at_startup(*journal, path.parent_path(), *leftovers, log).ok()) ::_exit(7);

  std::mt19937 random(seed);
  recognition_pump::ReadinessTracker readiness;
  RecognitionLoopState visit;
  for (int v = 0;; ++v) {
    const std::vector<Json> packets = visit_packets(v + 1);
    for (int p = 0; p < static_cast<int>(packets.size()); ++p) {
      Json packet_scope = scope(run, kOwner, board_of(run, v), visit.binding.visit_context.has_value());
      packet_scope["takeout_id"] = visit.open_takeout ? Json(*visit.open_takeout) : Json(nullptr);
      packet_scope["physical_round"] = visit.physical_round.value_or(nullptr);
      Json packet = packets[p];
      if (!recognition_inbox::store_result(*inbox, packet_scope, packet).ok()) ::_exit(4);
      send(fd, 'P', v, p);
      PacketSink sink{*journal, *inbox, run, nullptr, false, readiness, nullptr, {}, {}};
      // Between the journal's commit and the consume: the widest window for the kill.
      sink.push = [&](const journal::Event&) {
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 400)(random)));
        return core::Status{};
      };
      if (!record_packet_events(sink, visit, packet).ok()) ::_exit(5);
      send(fd, 'C', v, p);
    }
  }
}

class PacketCrash : public PacketFile {
 protected:
  // No connection crosses the fork.
  void SetUp() override {
    PacketFile::SetUp();
    journal_.reset();
    inbox_.reset();
  }

  // Runs a service process under `run` and kills it after its first consumed packet and a random
  // delay; returns its reports.
  std::vector<Report> kill_a_service(const std::string& run, std::mt19937& random) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const unsigned seed = random();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      service_process(path_, run, fds[1], seed);
    }
    ::close(fds[1]);
    std::vector<Report> reports;
    Report report;
    while (::read(fds[0], &report, sizeof report) == sizeof report) {
      reports.push_back(report);
      if (report.what == 'C') break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 12000)(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << run << " ended by itself with status " << WEXITSTATUS(status);
    while (::read(fds[0], &report, sizeof report) == sizeof report) reports.push_back(report);
    ::close(fds[0]);
    return reports;
  }

  std::int64_t rows(const std::string& where) { return count("SELECT count(*) FROM events WHERE " + where); }
};

TEST_F(PacketCrash, KilledBetweenCommitAndConsumeNoDartIsLostOrDoubled) {
  constexpr int kKills = 30;
  std::mt19937 random(20261217);
  // Per run, the packets reported stored: (visit, packet index).
  std::map<std::string, std::set<std::pair<int, int>>> stored;
  for (int k = 0; k < kKills; ++k) {
    const std::string run = "run" + std::to_string(k);
    for (const Report& r : kill_a_service(run, random)) {
      if (r.what == 'P') stored[run].insert({r.visit, r.packet});
    }
    ASSERT_FALSE(stored[run].empty()) << run << " stored nothing";
  }

  // The last restart: the replay report of the leftovers, then the recovery.
  auto journal = journal::open(path_.string(), clock_);
  auto inbox = recognition_inbox::open(path_);
  ASSERT_TRUE(journal.ok() && inbox.ok());
  journal_.emplace(std::move(journal).value());
  inbox_.emplace(std::move(inbox).value());
  ASSERT_EQ(texts("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  const std::int64_t left = pending_packets();
  auto replayed = process_inbox_round(*journal_, *inbox_, std::nullopt);
  ASSERT_TRUE(replayed.ok()) << replayed.error().full();
  EXPECT_EQ(*replayed, Json({{"conflicts", Json::array()}, {"recovered", left}, {"review_required", false}}));
  std::ostringstream log;
  auto recovered = transport_recovery::recover_at_startup(*journal_, folder_.path(), *replayed, log);
  ASSERT_TRUE(recovered.ok()) << recovered.error().full();
  EXPECT_TRUE(recovered->report["discarded_previous_run"].is_object());
  EXPECT_FALSE(std::filesystem::exists(folder_ / "journal-recovery.json"));
  EXPECT_EQ(pending_packets(), 0);

  // Every stored packet left its events exactly once; nothing was ever corrected.
  EXPECT_EQ(rows("kind IN ('orv.throw.correction','dart.corrected','dart.unresolved')"), 0);
  for (const auto& [run, packets] : stored) {
    for (const auto& [v, p] : packets) {
      SCOPED_TRACE(run + " visit " + std::to_string(v) + " packet " + std::to_string(p));
      const std::string round = run + ":" + std::to_string(v + 1);
      const std::string board = "board='" + board_of(run, v) + "'";
      for (int d = 1; d <= std::min(p + 1, 3); ++d) {
        const std::string dart = "dart_id='" + round + ":" + std::to_string(d) + "'";
        EXPECT_EQ(rows(dart + " AND kind='dart.observed' AND revision=1"), 1);
        EXPECT_EQ(rows(dart + " AND " + board + " AND kind='orv.throw' AND revision=1"), 1);
        EXPECT_EQ(rows(dart), 2);
      }
      const std::string takeout = "dart_id='takeout:" + round + "' AND ";
      if (p == 3) { EXPECT_EQ(rows(takeout + board + " AND kind='orv.takeout' AND revision=1"), 1); }
      if (p == 4) {
        EXPECT_EQ(rows(takeout + board + " AND kind='orv.takeout' AND revision=2"), 1);
        EXPECT_EQ(rows(takeout + "kind='board.empty'"), 1);
        EXPECT_EQ(count("SELECT count(*) FROM round_boundaries WHERE " + board), 1);
      }
    }
  }
}

}  // namespace
}  // namespace orv::service::testing
