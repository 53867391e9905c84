#include "core/channel.h"
#include "core/files.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace orv::core {
namespace {

namespace fs = std::filesystem;

TEST(CoreSender, ChannelClosesWithTheLastSender) {
  auto channel = std::make_shared<Channel<int>>(2);
  std::optional<Sender<int>> first(std::in_place, channel);
  std::optional<Sender<int>> copy = first;
  EXPECT_EQ(first->try_send(1), Channel<int>::SendResult::Sent);
  first.reset();
  EXPECT_FALSE(channel->closed());
  EXPECT_EQ(copy->try_send(2), Channel<int>::SendResult::Sent);
  EXPECT_EQ(copy->try_send(3), Channel<int>::SendResult::Full);
  std::thread receiver([&] {
    // Queued items still arrive after the last sender went; then the wait reports the end.
    EXPECT_EQ(channel->receive_for(std::chrono::seconds(30)), 1);
    EXPECT_EQ(channel->receive_for(std::chrono::seconds(30)), 2);
    EXPECT_EQ(channel->receive_for(std::chrono::seconds(30)), std::nullopt);
    EXPECT_TRUE(channel->closed());
  });
  copy.reset();
  receiver.join();
  Sender<int> moved_from(channel);
  Sender<int> taker = std::move(moved_from);
  EXPECT_EQ(moved_from.try_send(4), Channel<int>::SendResult::Closed);  // NOLINT: tested on purpose
}

TEST(CoreFiles, WriteViaANamedTemporaryFile) {
  orv::testing::TempFolder temp;
  const fs::path target = temp.path() / "ui-language.txt";
  const fs::path staged = temp.path() / "ui-language-1.tmp";
  ASSERT_TRUE(write_file_via(staged, target, "en", 0600).ok());
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_EQ(*read_file(target, 16), "en");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // An existing temporary name is never written through.
  std::ofstream(staged) << "other";
  EXPECT_FALSE(write_file_via(staged, target, "de").ok());
  EXPECT_EQ(*read_file(staged, 16), "other");
  EXPECT_EQ(*read_file(target, 16), "en");
  fs::remove(staged);
  // A rename that fails removes the temporary file and leaves the target.
  fs::create_directories(temp.path() / "folder" / "x");
  EXPECT_FALSE(write_file_via(staged, temp.path() / "folder", "de").ok());
  EXPECT_FALSE(fs::exists(staged));
}

}  // namespace
}  // namespace orv::core
