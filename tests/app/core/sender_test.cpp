#include "core/channel.h"

#include <gtest/gtest.h>

#include <thread>

namespace orv::core {
namespace {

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

}  // namespace
}  // namespace orv::core
