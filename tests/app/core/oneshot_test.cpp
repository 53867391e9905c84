/*
 * Exercises the one-shot channel across two threads, where the slot ends either by its single
 * value or by the loss of its sender, and the cutting of UTF-8 text by code points rather than
 * bytes.
 */
#include "core/channel.h"
#include "core/files.h"
#include "core/json.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace orv::core {
namespace {

using namespace std::chrono_literals;

TEST(CoreOneshot, ValueArrivesOnceAndClosesTheSlot) {
  auto [sender, receiver] = make_oneshot<int>();
  std::thread t([s = std::move(sender)]() mutable { s.send(7); });
  EXPECT_EQ(receiver.receive_for(10s), 7);
  t.join();
  auto after = receiver.poll_for(0ms);
  EXPECT_EQ(after.item, std::nullopt);
  EXPECT_TRUE(after.ended);
}

TEST(CoreOneshot, DroppedSenderWakesTheReceiverAtOnce) {
  auto [sender, receiver] = make_oneshot<int>();
  // The closure owns the sender, so it is destroyed unsent when the thread ends, after about 20
  // ms.
  std::thread t([s = std::move(sender)]() mutable { std::this_thread::sleep_for(20ms); });
  auto polled = receiver.poll_for(60s);  // returns when the sender goes, not after 60 s
  EXPECT_EQ(polled.item, std::nullopt);
  EXPECT_TRUE(polled.ended);
  t.join();
}

TEST(CoreText, FirstCharactersCountCodePoints) {
  // The four code points kept here are seven bytes: 1 + 2 + 1 + 3.
  EXPECT_EQ(json::utf8_first_chars("aüb€c", 4), "aüb€");
  EXPECT_EQ(json::utf8_first_chars("aüb", 10), "aüb");
  EXPECT_EQ(json::utf8_first_chars("ü", 0), "");
  EXPECT_EQ(json::utf8_first_chars("\xff\xfex", 2), "\xff\xfe");  // stray bytes count one each
}

}  // namespace
}  // namespace orv::core
