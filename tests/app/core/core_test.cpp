/*
 * Checks the core building blocks: errors that carry their causes, bounded channels between
 * threads, file and folder helpers, hashes and ids, and a clock moved by hand. Tests that write to
 * disk work in a TempFolder of their own and compare what a helper did with what the system
 * reports, such as the mode from stat. Tests that start a thread join it before they check the
 * outcome, so a failed check never leaves a thread running.
 */
#include "core/channel.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/files.h"
#include "core/ids.h"
#include "support/regex.h"
#include "support/undeletable.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace orv::core {
namespace {

namespace fs = std::filesystem;

// Owns a new folder under /tmp for one test and deletes it with all its contents at the end. Tests
// declare it first, so objects declared later are destroyed while the folder still exists.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the unique name over the X characters, so the pattern has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/orv-core-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  // remove_all deletes a symbolic link itself and does not follow it, so links made by a test
  // cannot lead the clean-up elsewhere.
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(CoreError, FullTextJoinsTheCauseChain) {
  Error inner("disk full");
  // Each wrap() returns a new error with the given sentence outermost and leaves the wrapped one
  // as it was, which the last check on inner confirms. full() joins the sentences from the outside
  // in.
  Error outer = inner.wrap("cannot save").wrap("Kalibrierung");
  EXPECT_EQ(outer.full(), "Kalibrierung: cannot save: disk full");
  EXPECT_EQ(outer.text(), "Kalibrierung");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->text(), "cannot save");
  EXPECT_EQ(inner.full(), "disk full");
}

TEST(CoreError, ResultHoldsAValueOrAnError) {
  Result<int> good(7);
  Result<int> bad(Error("nope"));
  EXPECT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "nope");
  EXPECT_EQ(bad.value_or(3), 3);
  // A Status made without arguments means success; failure needs an Error.
  Status fine;
  Status failed(Error("x"));
  EXPECT_TRUE(fine.ok());
  EXPECT_FALSE(failed.ok());
}

TEST(CoreChannel, BoundedChannelRefusesWhenFullAndAfterClose) {
  Channel<int> channel(2);
  EXPECT_EQ(channel.try_send(1), Channel<int>::SendResult::Sent);
  EXPECT_EQ(channel.try_send(2), Channel<int>::SendResult::Sent);
  // With room for 2, the third send is refused at once: it neither waits for space nor pushes out
  // an older item.
  EXPECT_EQ(channel.try_send(3), Channel<int>::SendResult::Full);
  EXPECT_EQ(channel.try_receive(), 1);
  channel.close();
  // Taking the 1 has freed a place, so the refusal here is due to the close and not to a full
  // channel.
  EXPECT_EQ(channel.try_send(4), Channel<int>::SendResult::Closed);
  EXPECT_EQ(channel.receive_for(std::chrono::seconds(5)), 2);  // queued items survive close
  EXPECT_EQ(channel.receive_for(std::chrono::seconds(5)), std::nullopt);
}

TEST(CoreChannel, ReceiveWakesForAnItemSentLater) {
  Channel<std::string> channel;
  std::thread sender([&] {
    // The receiver may take the item before size() is looked at, in which case the loop sends once
    // more. That second item has no taker, so the size stays at 1 and the loop ends.
    while (channel.size() == 0) {
      channel.try_send("hello");
    }
  });
  auto got = channel.receive_for(std::chrono::seconds(30));
  sender.join();
  EXPECT_EQ(got, "hello");
}

TEST(CoreChannel, CloseWakesAWaitingReceiver) {
  Channel<int> channel;
  std::atomic<bool> waiting{false};
  // Starts with a value so that the empty result at the end proves that receive_for returned and
  // was assigned.
  std::optional<int> got = 5;
  std::thread receiver([&] {
    // The flag only says that the receive is about to start. If close() gets in first, the receive
    // finds a closed, empty channel and the expected result is the same.
    waiting = true;
    got = channel.receive_for(std::chrono::hours(1));
  });
  while (!waiting) std::this_thread::yield();
  channel.close();
  receiver.join();  // would hang for an hour without the wake-up
  EXPECT_EQ(got, std::nullopt);
}

TEST(CoreChannel, PollTellsAnItemATimeOutAndTheEndApart) {
  Channel<int> channel;
  struct Step {
    const char* what;
    std::function<void()> before;
    std::optional<int> item;
    bool ended;
  };
  // The steps share one channel and build on each other, so their order matters. After the third
  // step has sent 2 and closed, the poll still gives the 2 with ended false; only the next poll
  // reports the end.
  const Step steps[] = {
      {"empty and open: a time-out", [] {}, std::nullopt, false},
      {"an item", [&] { channel.try_send(1); }, 1, false},
      {"an item sent before the close", [&] {
         channel.try_send(2);
         channel.close();
       }, 2, false},
      {"closed and empty: the end", [] {}, std::nullopt, true},
      {"the end stays", [] {}, std::nullopt, true},
  };
  for (const Step& step : steps) {
    step.before();
    // A wait of zero makes the poll a single look at the channel, so no step depends on timing.
    auto polled = channel.poll_for(std::chrono::milliseconds(0));
    EXPECT_EQ(polled.item, step.item) << step.what;
    EXPECT_EQ(polled.ended, step.ended) << step.what;
  }
}

// A receiver that asks closed() after an empty look takes an item sent and closed in between
// for the end, and loses it; one look under one lock cannot.
TEST(CoreChannel, PollNeverEndsBeforeTheItemsSentWithTheClose) {
  int lost = 0;
  // The window between an empty look and the close is tiny, so the race is run many times to give
  // it a chance to show.
  for (int round = 0; round < 20000; ++round) {
    Channel<int> channel;
    std::thread sender([&] {
      channel.try_send(round);
      channel.try_send(-round);
      channel.close();
    });
    std::vector<int> got;
    for (;;) {
      auto polled = channel.poll_for(std::chrono::milliseconds(0));
      // The item is stored before ended is looked at, so an item would be kept even if one poll
      // reported both.
      if (polled.item) got.push_back(*polled.item);
      if (polled.ended) break;
    }
    sender.join();
    // In round 5, for example, the receiver must have exactly 5 and then -5; a missing item or
    // another order counts as lost.
    if (got != std::vector<int>{round, -round}) ++lost;
  }
  EXPECT_EQ(lost, 0);
}

TEST(CoreFiles, AtomicWriteReplacesAndLeavesNoTemporary) {
  TempFolder dir;
  const fs::path target = dir.path() / "prefs.json";
  ASSERT_TRUE(write_file_atomic(target, "one", 0600).ok());
  ASSERT_TRUE(write_file_atomic(target, "two").ok());
  EXPECT_EQ(*read_file(target, 100), "two");
  // A temporary file left behind would be a second entry next to the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The second write named no mode, and the file must still be private after it. The mask drops
  // the file type bits from st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Regression: files and folders made without a mode were readable by every user of the PC
// (0644 files, and folders with the umask's 0755), whatever umask the program set. What these
// functions create is the user's alone unless the caller asks otherwise; an existing folder
// keeps its mode.
TEST(CoreFiles, WhatIsCreatedWithoutAModeIsTheUsersAlone) {
  TempFolder dir;
  // Under a umask of 022, default modes would come out as 0644 and 0755, so a strict umask in the
  // caller's shell cannot make the test pass by chance. The umask belongs to the whole process;
  // the results are therefore kept in variables and asserted only after it is restored, since a
  // failing ASSERT would return early and leave it changed.
  const mode_t before = ::umask(022);
  const fs::path folder = dir.path() / "profiles" / "42" / "calibrations";
  const bool made = create_folder(folder).ok();
  const bool written = write_file_atomic(folder / "native-config.json", "{}").ok();
  const bool via = write_file_atomic_via(folder / "a.json", folder / "a.json.part", "{}").ok();
  const Result<bool> created = create_file_exclusive(folder / "b.json", "{}");
  ::umask(before);
  ASSERT_TRUE(made && written && via && created.ok() && *created);
  // create_folder also makes the missing parents, so each level it created is checked and not just
  // the last.
  for (const fs::path& path : {dir.path() / "profiles", dir.path() / "profiles" / "42", folder}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << path;
  }
  for (const char* name : {"native-config.json", "a.json", "b.json"}) {
    struct stat st {};
    ASSERT_EQ(::stat((folder / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  ::chmod(folder.c_str(), 0750);
  ASSERT_TRUE(create_folder(folder).ok());
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

// Regression: the deletion of a folder stopped at the first file it could not delete, leaving
// everything after it. Everything else goes; what stayed is named; a link is removed, not
// followed.
TEST(CoreFiles, RemovingWhatCanBeRemovedGoesPastWhatCannot) {
  TempFolder dir;
  const fs::path root = dir.path() / "profile";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "x";
  std::vector<fs::path> files;
  // The files lie beside the one that will resist, in other folders and directly in the root, so a
  // deletion that stops early leaves something behind in whatever order it walks.
  for (const char* name : {"a/1.png", "a/2.png", "b/c/3.json", "preferences.json", "z/4.png"}) {
    files.push_back(root / name);
    fs::create_directories(files.back().parent_path());
    std::ofstream(files.back()) << name;
  }
  fs::create_directory_symlink(outside, root / "b" / "link");
  // Declared after dir and so destroyed before it, ahead of the TempFolder's own deletion of the
  // tree.
  testing::Undeletable fixed(root / "a" / "2.png");
  if (!fixed.set()) {
    GTEST_SKIP() << "the file system or the user cannot set the immutable flag";
  }

  const std::vector<fs::path> stayed = remove_what_can_be_removed(root);
  // Only the file itself is named. Its parent folders stay too, because they are not empty, but
  // they are not listed.
  EXPECT_EQ(stayed, std::vector<fs::path>{root / "a" / "2.png"});
  for (const fs::path& file : files) EXPECT_EQ(fs::exists(file), file == root / "a" / "2.png") << file;
  EXPECT_FALSE(exists_without_following(root / "b"));
  EXPECT_FALSE(exists_without_following(root / "z"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt")) << "the link's target is left alone";
  // A root that does not exist counts as nothing left over, not as a failure.
  EXPECT_TRUE(remove_what_can_be_removed(dir.path() / "missing").empty());
}

TEST(CoreFiles, AtomicWriteReplacesASymlinkInsteadOfWritingThroughIt) {
  TempFolder dir;
  const fs::path victim = dir.path() / "victim";
  std::ofstream(victim) << "keep";
  const fs::path link = dir.path() / "link";
  fs::create_symlink(victim, link);
  ASSERT_TRUE(write_file_atomic(link, "new").ok());
  EXPECT_EQ(*read_file(victim, 100), "keep");
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(*read_file(link, 100), "new");
}

TEST(CoreFiles, AtomicWriteIntoAMissingFolderFailsWithItsPath) {
  TempFolder dir;
  Status s = write_file_atomic(dir.path() / "missing" / "x.json", "x");
  ASSERT_FALSE(s.ok());
  // The search goes through full() because the path may stand in a cause and not in the outermost
  // sentence.
  EXPECT_NE(s.error().full().find("missing"), std::string::npos);
}

TEST(CoreFiles, ReadRefusesLinksFoldersFifosAndLargeFiles) {
  TempFolder dir;
  const fs::path file = dir.path() / "f";
  std::ofstream(file) << "12345";
  fs::create_symlink(file, dir.path() / "l");
  // Nothing ever opens this fifo for writing, so an ordinary blocking open for reading would wait
  // forever.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(*read_file(file, 5), "12345");
  // A file larger than the limit is an error, not a shortened text: 5 bytes pass with a limit of 5
  // and fail with 4.
  EXPECT_FALSE(read_file(file, 4).ok());
  EXPECT_FALSE(read_file(dir.path() / "l", 100).ok());
  EXPECT_FALSE(read_file(dir.path(), 100).ok());
  EXPECT_FALSE(read_file(dir.path() / "fifo", 100).ok());  // and does not block
  EXPECT_FALSE(read_file(dir.path() / "none", 100).ok());
}

// This thread's read calls so far, from the kernel's accounting.
std::uint64_t read_calls_of_this_thread() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  std::uint64_t value = 0;
  // Each line is a name and a number, so reading pairs walks the whole file. syscr counts read
  // system calls, and thread-self keeps those of other threads out.
  while (io >> key >> value) {
    if (key == "syscr:") return value;
  }
  // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
  // and 0 returned.
  ADD_FAILURE() << "no syscr in /proc/thread-self/io";
  return 0;
}

TEST(CoreFiles, ReadsKernelFilesThatAnnounceNoSizeWholeAndInFewCalls) {
  // The limits do not change between two reads; the maps of a test program run past one chunk.
  for (const char* name : {"/proc/self/limits", "/proc/self/maps"}) {
    SCOPED_TRACE(name);
    const fs::path file = name;
    // Files in /proc report size 0 because their contents are made when read. A reader that relied
    // on the size would return an empty text.
    ASSERT_EQ(fs::file_size(file), 0u);
    std::ostringstream expected;
    expected << std::ifstream(file).rdbuf();
    ASSERT_GT(expected.str().size(), 500u);

    // The difference between two counts gives the calls made by read_file plus those of the
    // accounting. For a text of 8192 bytes the bound below is 8 + 8 = 16 calls, where reading byte
    // by byte would take thousands.
    const std::uint64_t before = read_calls_of_this_thread();
    Result<std::string> text = read_file(file, 1 << 20);
    const std::uint64_t calls = read_calls_of_this_thread() - before;
    ASSERT_TRUE(text.ok()) << text.error().full();
    // The memory map can change between the two reads as the program allocates, so it is only
    // checked for a plausible length and a complete last line.
    if (file == "/proc/self/limits") {
      EXPECT_EQ(*text, expected.str());
    }
    EXPECT_GT(text->size(), expected.str().size() / 2);
    EXPECT_EQ(text->back(), '\n');
    // A page or a few records per call and the end, plus the accounting's own reads; not a
    // call a byte.
    EXPECT_LE(calls, text->size() / 1024 + 8);

    // The text is longer than 500 bytes, so a limit of 100 must be enforced on what is read, as
    // the reported size of 0 would pass it.
    EXPECT_FALSE(read_file(file, 100).ok());
  }
}

TEST(CoreFiles, CreateFolderGivesTheModeAndRefusesAFile) {
  TempFolder dir;
  const fs::path folder = dir.path() / "a" / "b";
  ASSERT_TRUE(create_folder(folder, 0700).ok());
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Creating a folder that is already there succeeds, while a file of that name is an error.
  EXPECT_TRUE(create_folder(folder, 0700).ok());
  std::ofstream(dir.path() / "file") << "x";
  EXPECT_FALSE(create_folder(dir.path() / "file").ok());
}

TEST(CoreFiles, InsideTellsEscapesAndLinks) {
  TempFolder dir;
  fs::create_directories(dir.path() / "root" / "sub");
  fs::create_directories(dir.path() / "other");
  fs::create_directory_symlink(dir.path() / "other", dir.path() / "root" / "link");
  const fs::path root = dir.path() / "root";
  struct Case {
    fs::path path;
    bool inside;
  };
  // The root counts as inside itself, and paths that do not exist yet are judged too. root/link/x
  // looks inside by its text, but the link leads to other. rootx shares the root's letters without
  // being below it, so comparing plain string prefixes would get it wrong.
  const Case cases[] = {
      {root / "sub" / "file", true},
      {root / "new" / "file", true},
      {root, true},
      {root / ".." / "other", false},
      {root / "sub" / ".." / ".." / "other" / "x", false},
      {root / "link" / "x", false},
      {dir.path() / "rootx", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_inside(root, c.path), c.inside) << c.path;
}

TEST(CoreIds, Sha256MatchesKnownVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Feeding "a" and then "bc" must give the digest of "abc": where the input is split makes no
  // difference.
  Sha256Stream stream;
  stream.update("a");
  stream.update("bc");
  EXPECT_EQ(stream.finish(), sha256("abc"));
}

TEST(CoreIds, UuidsAreVersionFourAndDistinct) {
  // The fixed 4 is the version digit, and 8, 9, a or b is the variant digit of a random UUID.
  // regex_match needs the whole string to fit, so extra characters fail as well.
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = uuid_v4();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  // The argument counts bytes, and each byte gives two digits.
  EXPECT_EQ(random_hex(4).size(), 8u);
}

TEST(CoreClock, ManualClockMovesOnlyWhenTold) {
  ManualClock clock(5000);
  const SteadyTime start = clock.now();
  EXPECT_EQ(clock.now(), start);
  clock.advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(1500));
  // advance() moves both clocks: the wall clock started at 5000 ms and stands at 5000 + 1500 =
  // 6500.
  EXPECT_EQ(clock.wall_ms(), 6500);
  clock.set_wall_ms(100);  // a wall clock jump leaves the monotonic clock alone
  EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(clock.wall_ms(), 100);
}

}  // namespace
}  // namespace orv::core
