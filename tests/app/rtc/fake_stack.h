// FakeStack: a scripted WebRTC stack for the worker's tests. Every peer connection it creates is
// recorded in the shared FakeWorld: its configuration, the offers, candidates and samples it got,
// whether it was closed. A test sets a peer's connection state, scripts refusals, holds peer
// creation at a gate, holds the negotiation's replies, and fires the peer's events and the held
// replies from a thread of its own, as a real stack does.
#pragma once

#include "rtc/stack.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orv::testing {

struct FakePeerRecord {
  rtc::PeerConfig config;
  rtc::PeerEvents events;
  rtc::PeerState state = rtc::PeerState::New;
  std::vector<std::string> offers;
  std::vector<rtc::IceCandidateInit> candidates;
  std::vector<std::vector<std::uint8_t>> samples;
  std::vector<std::chrono::nanoseconds> durations;
  bool remote = false;
  bool closed = false;
  bool refuse_writes = false;
};

struct FakeWorld {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<FakePeerRecord>> peers;  // in creation order
  std::optional<std::string> create_error;
  std::optional<std::string> refuse_candidate;  // a candidate text add_ice_candidate refuses
  bool hold_creation = false;
  int creating = 0;  // calls of create_peer so far, counted when they begin
  // While set, the peers' negotiation replies wait here instead of coming at once.
  bool hold_replies = false;
  std::vector<std::function<void()>> held_replies;

  template <typename F>
  auto with(F f) {
    std::lock_guard<std::mutex> lock(mutex);
    auto result = f(*this);
    changed.notify_all();
    return result;
  }
  // Waits until `done` holds (under the lock) or 20 s passed.
  template <typename F>
  bool wait(F done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return done(*this); });
  }
  std::shared_ptr<FakePeerRecord> peer(std::size_t index) {
    std::lock_guard<std::mutex> lock(mutex);
    return index < peers.size() ? peers[index] : nullptr;
  }
  void set_state(std::size_t index, rtc::PeerState state) {
    with([&](FakeWorld& w) { return w.peers.at(index)->state = state; });
  }
  std::size_t samples(std::size_t index) {
    return with([&](FakeWorld& w) { return w.peers.at(index)->samples.size(); });
  }
  // Calls the peer's events on another thread, as the stack's own threads do.
  void fire_picture_loss(std::size_t index) {
    rtc::PeerEvents events = with([&](FakeWorld& w) { return w.peers.at(index)->events; });
    std::thread([events] { events.picture_loss(); }).join();
  }
  void fire_local_candidate(std::size_t index, std::optional<rtc::IceCandidateInit> candidate) {
    rtc::PeerEvents events = with([&](FakeWorld& w) { return w.peers.at(index)->events; });
    std::thread([events, candidate] { events.local_candidate(candidate); }).join();
  }
  // Replies held so far; stops holding and gives them, on another thread as the stack does.
  std::size_t held() {
    return with([](FakeWorld& w) { return w.held_replies.size(); });
  }
  void release_replies() {
    auto replies = with([](FakeWorld& w) {
      w.hold_replies = false;
      return std::exchange(w.held_replies, {});
    });
    std::thread([replies] {
      for (const auto& reply : replies) reply();
    }).join();
  }
  // Calls `reply` at once, or keeps it while replies are held.
  void answer(std::function<void()> reply) {
    const bool kept = with([&](FakeWorld& w) {
      if (!w.hold_replies) return false;
      w.held_replies.push_back(reply);
      return true;
    });
    if (!kept) reply();
  }
};

class FakePeer final : public rtc::PeerConnection {
 public:
  FakePeer(std::shared_ptr<FakeWorld> world, std::shared_ptr<FakePeerRecord> record)
      : world_(std::move(world)), record_(std::move(record)) {}

  // The replies come at once on the caller's thread (the worker's), or later from the test's.
  void set_remote_offer(const std::string& sdp, StatusReply reply) override {
    world_->with([&](FakeWorld&) {
      record_->offers.push_back(sdp);
      return 0;
    });
    const bool usable = sdp.find("m=video") != std::string::npos;
    world_->answer([world = world_, record = record_, usable, reply = std::move(reply)] {
      if (!usable) return reply(core::Error("RTC_OFFER_WITHOUT_H264"));
      world->with([&](FakeWorld&) { return record->remote = true; });
      reply(core::Status());
    });
  }
  bool has_remote_description() override {
    return world_->with([&](FakeWorld&) { return record_->remote; });
  }
  core::Status add_ice_candidate(const rtc::IceCandidateInit& candidate) override {
    return world_->with([&](FakeWorld& w) -> core::Status {
      if (w.refuse_candidate == candidate.candidate) return core::Error("RTC_ICE_CANDIDATE_INVALID");
      record_->candidates.push_back(candidate);
      return {};
    });
  }
  void create_answer(AnswerReply reply) override {
    world_->answer([reply = std::move(reply)] {
      reply(std::string("v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 108\r\na=sendonly\r\n"));
    });
  }
  void set_local_answer(const std::string&, StatusReply reply) override {
    world_->answer([reply = std::move(reply)] { reply(core::Status()); });
  }
  rtc::PeerState state() override {
    return world_->with([&](FakeWorld&) { return record_->state; });
  }
  bool write_sample(std::span<const std::uint8_t> unit, std::chrono::nanoseconds duration) override {
    return world_->with([&](FakeWorld&) {
      if (record_->closed || record_->refuse_writes) return false;
      record_->samples.emplace_back(unit.begin(), unit.end());
      record_->durations.push_back(duration);
      return true;
    });
  }
  void close() override {
    world_->with([&](FakeWorld&) { return record_->closed = true; });
  }

 private:
  std::shared_ptr<FakeWorld> world_;
  std::shared_ptr<FakePeerRecord> record_;
};

class FakeStack final : public rtc::Stack {
 public:
  explicit FakeStack(std::shared_ptr<FakeWorld> world) : world_(std::move(world)) {}
  core::Result<std::unique_ptr<rtc::PeerConnection>> create_peer(const rtc::PeerConfig& config,
                                                                rtc::PeerEvents events) override {
    std::unique_lock<std::mutex> lock(world_->mutex);
    ++world_->creating;
    world_->changed.notify_all();
    world_->changed.wait(lock, [&] { return !world_->hold_creation; });
    if (world_->create_error) return core::Error(*world_->create_error);
    auto record = std::make_shared<FakePeerRecord>();
    record->config = config;
    record->events = std::move(events);
    world_->peers.push_back(record);
    world_->changed.notify_all();
    return std::unique_ptr<rtc::PeerConnection>(std::make_unique<FakePeer>(world_, record));
  }

 private:
  std::shared_ptr<FakeWorld> world_;
};

}  // namespace orv::testing
