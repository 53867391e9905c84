// BoardSocketFixture: an account signed in at the cloud double, the station's journal on a real
// file (the service's connection for the test, the cloud thread's for the socket), and one board
// socket connection run on its own thread with a manual clock. The double plays a game "g-7" in
// turn [1,1,1,0] that lets the board throw.
#pragma once

#include "cloud/board_socket.h"
#include "cloud/throw_payload.h"
#include "cloud_fixture.h"
#include "delivery/envelope.h"
#include "journal/delivery.h"
#include "journal/recording.h"
#include "journal/transport_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace orv::testing {

using core::json::Json;

class BoardSocketFixture : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    if (HasFatalFailure()) return;  // the double or the sign-in did not come up
    client_.emplace(setup_.endpoint, cloud::session_http_options());
    auto who = cloud::sign_in(cloud::SignInRequest("anna", "geheim", false), setup_, *client_, *state_, *stop_);
    ASSERT_TRUE(who.ok() && who->has_value()) << (who.ok() ? std::string("no account") : who.error().text());
    signed_in_ = **who;
    session_.emplace(cloud::SessionContext{setup_, *client_, signed_in_.hardware_id, state_, stop_});
    check_.token = signed_in_.token;
    check_.last_check_start = clock_->now();
    check_.last_success = clock_->now();
    const std::string path = (tmp_.path() / "events.sqlite").string();
    auto socket_side = journal::open(path, *clock_);
    auto service_side = journal::open(path, *clock_);
    ASSERT_TRUE(socket_side.ok() && service_side.ok());
    socket_journal_.emplace(std::move(*socket_side));
    writer_.emplace(std::move(*service_side));
    cloud_->set_game_context({"g-7", Json::array({1, 1, 1, 0}), true});
  }

  void TearDown() override {
    if (thread_.joinable()) {
      stop_->store(true);
      thread_.join();
    }
    CloudFixture::TearDown();
  }

  // Starts one connection; `connected` waits until it applied the game's first context.
  void start(bool connected = true) {
    done_ = false;
    context_.emplace(cloud::BoardSocketContext{check_, transport_session_, *session_, commands_, board_state_,
                                               *socket_journal_, signed_in_.account_id, ports_, bell_,
                                               unanswered_});
    thread_ = std::thread([this] {
      result_ = cloud::run_board_socket(*context_);
      done_ = true;
    });
    if (connected) {
      ASSERT_TRUE(eventually([&] { return state_->snapshot().connected; }));
    }
  }
  // Waits until the connection ended by itself and gives its outcome.
  cloud::CloudStatus ended() {
    EXPECT_TRUE(eventually([&] { return done_.load(); }));
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  std::string end_text() {
    const cloud::CloudStatus result = ended();
    return result.ok() ? "<success>" : result.error().text();
  }
  // Lets the connection run at least one full round after everything the test did before: two
  // state requests answered one after the other.
  void settle() {
    for (int i = 0; i < 2; ++i) {
      const std::size_t before = cloud_->board_messages("state").size();
      cloud_->socket_send("/ws/board", R"({"type":"get_state"})");
      ASSERT_TRUE(cloud_->wait_for_board_messages("state", before + 1, std::chrono::seconds(20)));
    }
  }

  static Json throw_data(const std::string& field, const std::string& engine_id = "e-1") {
    return *cloud::throw_payload(
        Json{{"field", {{"selected_field", field}}}, {"id", 1}, {"board_xy_nominal_mm", Json::array({0.0, -99.0})}},
        engine_id);
  }
  static Json takeout_data(const std::string& id, const std::string& word) {
    return Json{{"engineId", id + ":" + word}, {"event", word}, {"status", word == "started" ? "Takeout" : "Throw"},
                {"takeoutId", id}};
  }
  // Builds the event against the current context (or `bound`) and records it as the service does.
  journal::Event record(const std::string& kind, const std::string& dart_id, const Json& data,
                        std::uint64_t revision = 1, std::optional<delivery::CloudState> bound = std::nullopt) {
    journal::Event identity;
    identity.dart_id = dart_id;
    identity.revision = revision;
    const journal::Event event =
        journal::build_transport_envelope(bound ? *bound : state_->snapshot(), identity, data, kind, *clock_);
    auto stored = journal::record_event(*writer_, event);
    EXPECT_TRUE(stored.ok()) << (stored.ok() ? "" : stored.error().text());
    return event;
  }
  journal::Event record_throw(const std::string& dart_id, const std::string& field = "T20", std::uint64_t revision = 1) {
    return record("orv.throw", dart_id, throw_data(field), revision);
  }
  std::string receipt(const journal::Event& event) {
    auto r = journal::receipt_of(*writer_, event);
    return r.ok() && *r ? **r : "<none>";
  }
  // The game's acknowledgement of an event, sent by the test.
  void ack(const journal::Event& event, const std::string& status, std::optional<std::string> reason = {}) {
    Json message{{"type", "orv_ack"}, {"transportId", event.payload["transportId"]}, {"kind", event.kind},
                 {"engineId", event.payload["data"]["engineId"]}, {"status", status}};
    if (reason) message["reason"] = *reason;
    cloud_->socket_send("/ws/board", core::json::write_compact(message));
  }
  // How often the game received the event.
  int copies(const journal::Event& event) {
    for (const auto& e : cloud_->board_events()) {
      if (e.envelope["transportId"] == event.payload["transportId"]) return e.copies;
    }
    return 0;
  }
  bool arrives(const journal::Event& event, int count = 1) {
    return eventually([&] { return copies(event) >= count; });
  }

  std::shared_ptr<delivery::SharedCloudState> state_ = std::make_shared<delivery::SharedCloudState>();
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<cloud::HttpClient> client_;
  cloud::SignedIn signed_in_;
  std::optional<cloud::SessionContext> session_;
  cloud::SessionCheck check_;
  std::string transport_session_ = "6f1c2d3e-4a5b-4c6d-8e7f-901234567890";
  remote_control::SharedRemoteCommandState commands_;
  board_status::SharedBoardState board_state_;
  cloud::BoardSocketPorts ports_;
  cloud::DeliveryBell bell_;
  cloud::UnansweredEvents unanswered_;
  std::optional<journal::Connection> socket_journal_;
  std::optional<journal::Connection> writer_;
  std::optional<cloud::BoardSocketContext> context_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  cloud::CloudStatus result_;
};

}  // namespace orv::testing
