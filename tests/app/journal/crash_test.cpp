// A writer process killed with SIGKILL at random points, again and again: every transaction it
// committed is whole, nothing half-written is left, and the file stays sound.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <thread>

#include "journal/delivery.h"
#include "journal/queries.h"
#include "journal/recording.h"
#include "journal_fixture.h"

namespace orv::journal::testing {
namespace {

// What the writer reports after a commit returned: a record or an acknowledgement of throw i.
struct Report {
  char what;  // 'R' or 'A'
  std::int32_t index;
};

Event crash_throw(int i) {
  return throw_event("crash:" + std::to_string(i), 1, "g-7", Json::array({1, 1, i / 3, 0}),
                     Json{{"engineId", "e" + std::to_string(i)},
                          {"points", i % 61},
                          {"note", std::string(300, static_cast<char>('a' + i % 26))}});
}
Event crash_local(int i) { return local_event("crash:" + std::to_string(i), Json{{"i", i}}); }
Event crash_takeout(int i) { return finished_takeout("takeout:" + std::to_string(i)); }
bool closes_visit(int i) { return i % 5 == 4; }

int index_of(const std::string& dart_id) {
  return std::stoi(dart_id.substr(dart_id.find(':') + 1));
}

void send(int fd, char what, int index) {
  const Report report{what, index};
  if (::write(fd, &report, sizeof report) != sizeof report) ::_exit(3);
}

// The writer process: records visits back to back from where the journal ends, while a second
// thread on its own connection sends and acknowledges them. Never returns.
[[noreturn]] void writer(const std::string& path, int report_fd) {
  auto recorder = open(path);
  auto delivery = open(path);
  if (!recorder.ok() || !delivery.ok()) ::_exit(2);
  auto stored = recorder->db().prepare("SELECT count(*) FROM events WHERE kind='orv.throw'");
  if (!stored.ok() || !*stored->step()) ::_exit(2);
  const int first = static_cast<int>(stored->int64(0));
  stored->reset();

  std::thread deliverer([&, connection = &*delivery] {
    while (true) {
      auto batch = next_pending_batch(*connection, kOwner, kBoard);
      if (!batch.ok()) ::_exit(4);
      for (const Event& e : *batch) {
        if (!mark_sent(*connection, e).ok()) ::_exit(4);
        auto acked = apply_ack(*connection, e, receipt::kApplied, std::nullopt);
        if (!acked.ok() || !*acked) ::_exit(4);
        if (e.kind == kind::kThrow) send(report_fd, 'A', index_of(e.dart_id));
      }
    }
  });
  for (int i = first;; ++i) {
    RecordRequest request;
    request.events = {crash_throw(i), crash_local(i)};
    if (closes_visit(i)) {
      request.events.push_back(crash_takeout(i));
      request.boundary = crash_takeout(i);
    }
    auto recorded = record(*recorder, request);
    if (!recorded.ok() || !*recorded) ::_exit(5);
    send(report_fd, 'R', i);
    std::this_thread::sleep_for(std::chrono::microseconds(300));  // room for the deliverer
  }
}

class JournalCrash : public JournalFile {
 protected:
  // No connection may cross the fork: the writer process opens its own.
  void SetUp() override {
    JournalFile::SetUp();
    journal_.reset();
  }

  // Starts a writer, kills it after its first commit and a seeded random delay, and returns what
  // it reported as committed.
  std::vector<Report> kill_a_writer(std::mt19937& random) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      writer(path_, fds[1]);
    }
    ::close(fds[1]);
    // Killed only once it has recorded something: each run adds at least one visit.
    std::vector<Report> reports;
    Report report;
    while (::read(fds[0], &report, sizeof report) == sizeof report) {
      reports.push_back(report);
      if (report.what == 'R') break;
    }
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 10000)(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the writer ended by itself with status " << WEXITSTATUS(status);
    while (::read(fds[0], &report, sizeof report) == sizeof report) reports.push_back(report);
    ::close(fds[0]);
    return reports;
  }
};

TEST_F(JournalCrash, EveryCommittedEventSurvivesSigkillIntact) {
  constexpr int kKills = 50;
  std::mt19937 random(20240517);
  std::map<int, bool> acknowledged;  // every throw ever reported acknowledged
  int recorded_max = -1;
  for (int kill = 0; kill < kKills; ++kill) {
    const std::vector<Report> reports = kill_a_writer(random);
    ASSERT_TRUE(
        std::any_of(reports.begin(), reports.end(), [](const Report& r) { return r.what == 'R'; }))
        << "kill " << kill << ": the writer recorded nothing";
    for (const Report& r : reports) {
      if (r.what == 'R') recorded_max = std::max(recorded_max, r.index);
      if (r.what == 'A') acknowledged[r.index] = true;
    }

    journal_.emplace(open_journal());
    ASSERT_EQ(text("PRAGMA integrity_check"), "ok") << "kill " << kill;
    // Record calls are whole: throws 0..n-1 with their local events and boundaries, nothing of n.
    const std::int64_t throws = count("SELECT count(*) FROM events WHERE kind='orv.throw'");
    ASSERT_GT(throws, recorded_max) << "kill " << kill << ": a reported record is missing";
    EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind='dart.observed'"), throws);
    std::int64_t visits = 0;
    for (std::int64_t i = 0; i < throws; ++i) visits += closes_visit(static_cast<int>(i)) ? 1 : 0;
    EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind='orv.takeout'"), visits);
    EXPECT_EQ(count("SELECT count(*) FROM round_boundaries"), visits);
    // Every event has its delivery row; an acknowledgement is whole: receipt, ack time, detail.
    EXPECT_EQ(count("SELECT count(*) FROM events e JOIN delivery_times t ON t.event_id=e.rowid"),
              count("SELECT count(*) FROM events"));
    EXPECT_EQ(count("SELECT count(*) FROM delivery_times"), count("SELECT count(*) FROM events"));
    EXPECT_EQ(count("SELECT count(*) FROM events e JOIN delivery_times t ON t.event_id=e.rowid "
                    "JOIN transport_ack_details d ON d.event_id=e.rowid WHERE e.receipt='applied' "
                    "AND t.ack_ms IS NOT NULL AND t.attempts>=1"),
              count("SELECT count(*) FROM events WHERE receipt='applied'"));
    EXPECT_EQ(count("SELECT count(*) FROM transport_ack_details"),
              count("SELECT count(*) FROM events WHERE receipt='applied'"));
    journal_.reset();
  }

  // The contents, once at the end: every stored throw is the one written for its index, every
  // reported acknowledgement is stored.
  journal_.emplace(open_journal());
  const std::int64_t throws = count("SELECT count(*) FROM events WHERE kind='orv.throw'");
  for (int i = 0; i < throws; ++i) {
    auto stored = event_body(journal(), crash_throw(i));
    ASSERT_TRUE(stored.ok() && *stored) << i;
    EXPECT_TRUE(same_content(**stored, crash_throw(i))) << i;
    EXPECT_EQ(text("SELECT body FROM events WHERE dart_id='crash:" + std::to_string(i) +
                   "' AND kind='orv.throw'"),
              write_event_body(crash_throw(i)));
    if (acknowledged.count(i) != 0) {
      EXPECT_EQ(receipt(crash_throw(i)), "applied") << i;
    }
  }
  EXPECT_GE(throws, kKills);
}

}  // namespace
}  // namespace orv::journal::testing
