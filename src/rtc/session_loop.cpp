/*
 * Drives the worker on one thread. run_sessions prepares the engine, the stack and a trial
 * encoder, reports the outcome and enters Loop::run, which takes turns between posted tasks, inbox
 * messages and ticks. A tick first ends dead sessions, then gives every source a chance to encode,
 * so frames go only to sessions still in the table. Changes to the table are followed by a
 * publish, which tells the media record the rates now wanted. The table and the encoders have no
 * lock of their own and rely on staying on this thread.
 */
#include "rtc/session_loop.h"

#include <algorithm>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace orv::rtc {
namespace {

using namespace std::chrono_literals;
using RealClock = std::chrono::steady_clock;

constexpr auto kTick = 5ms;
constexpr auto kIdleWait = 50ms;
constexpr auto kFrameMaxAge = 500ms;
constexpr auto kConnectWithin = 12s;
constexpr float kProbeFps = 20.0f;

std::size_t active_sources(const SessionTable& sessions) {
  std::set<std::size_t> sources;
  for (const auto& entry : sessions) sources.insert(entry.second.source);
  return sources.size();
}

// Takes the session out of the table, closes its connection and drops it; false when absent.
bool end_session(WorkerContext& ctx, const std::string& key) {
  const auto found = ctx.sessions.find(key);
  if (found == ctx.sessions.end()) return false;
  VideoSession session = std::move(found->second);
  ctx.sessions.erase(found);
  session.peer_connection->close();
  return true;
}

void publish(WorkerContext& ctx) {
  ctx.media->with([&](media::MediaState& s) {
    // Tested inside the media lock, under which the flag is set, so a release cannot fall between
    // the test and the write.
    if (!ctx.released->load()) publish_demand(s, ctx.sessions);
  });
}

// Drops the encoder of every source that no session uses any more.
void prune_encoders(WorkerContext& ctx) {
  std::erase_if(ctx.encoders, [&](const auto& slot) {
    return std::none_of(ctx.sessions.begin(), ctx.sessions.end(),
                        [&](const auto& entry) { return entry.second.source == slot.first; });
  });
}

class Loop {
 public:
  explicit Loop(WorkerContext& context) : ctx_(context) {}

  void run() {
    const auto start = RealClock::now();
    auto next_tick = start;  // the first tick comes at once
    std::minstd_rand coin(static_cast<unsigned>(start.time_since_epoch().count()));
    while (true) {
      run_hops();
      // A closed inbox counts as ready even when empty, or the loop would never reach the poll
      // that reports the end.
      const bool inbox_ready = ctx_.inbox->size() > 0 || ctx_.inbox->closed();
      const bool tick_ready = RealClock::now() >= next_tick;
      if (!inbox_ready && !tick_ready) {
        ctx_.hops->wait_until(next_tick);
        continue;
      }
      // When a message and a tick are both due, a random bit picks one, so neither a flood of
      // messages nor ticks that are always overdue can shut the other out.
      if (inbox_ready && (!tick_ready || (coin() & 1) != 0)) {
        auto [message, ended] = ctx_.inbox->poll_for(std::chrono::milliseconds(0));
        if (ended) break;
        if (!message) continue;
        on_message(*message);
        continue;
      }
      // The next tick falls on the next multiple of 5 ms; missed ones are skipped.
      const auto since = RealClock::now() - start;
      // Integer division drops the part tick: 12 ms after the start gives 12 / 5 = 2, so the next
      // tick is at 15 ms. Counting from the start keeps delays from adding up.
      next_tick = start + (since / kTick + 1) * kTick;
      if (ctx_.sessions.empty()) {
        std::this_thread::sleep_for(kIdleWait);
        continue;
      }
      on_tick();
    }
    shut_down();
  }

 private:
  // Runs what the stack's threads posted, and what those tasks post in turn (a negotiation's next
  // step when the stack answered at once), before the loop looks at its inbox again.
  void run_hops() {
    for (auto tasks = ctx_.hops->take(); !tasks.empty(); tasks = ctx_.hops->take()) {
      for (auto& task : tasks) task();
    }
  }

  void send(Json message) { ctx_.outgoing.try_send(std::move(message)); }
  void publish() { rtc::publish(ctx_); }
  bool end(const std::string& key) { return end_session(ctx_, key); }

  void on_message(const Json& message) {
    const std::string key = session_key(message);
    if (core::json::is_text(core::json::member(message, "type"), "rtc_stop")) {
      end(key);
    } else if (!handle_signal(message, ctx_.sessions, key, ctx_).ok()) {
      send(stop_message(key, "native_negotiation_failed"));
      // A duplicate rtc_start fails as well, so the session already running under that key is
      // closed here too.
      end(key);
    }
    publish();
    prune_encoders(ctx_);
  }

  void on_tick() {
    const core::SteadyTime now = ctx_.clock->now();
    std::vector<std::string> failed;
    for (auto& [key, session] : ctx_.sessions) {
      const PeerState state = session.peer_connection->state();
      // The 12 s count from started_at and are not restarted: a session older than that is ended
      // as soon as it is seen in a state other than Connected, even if it was connected before.
      if (state == PeerState::Failed || state == PeerState::Closed ||
          (state != PeerState::Connected && now - session.started_at > kConnectWithin)) {
        // Only the key is noted, since erasing from the map inside this loop would invalidate the
        // iterator in use.
        failed.push_back(key);
      }
    }
    for (const std::string& key : failed) {
      end(key);
      send(stop_message(key, "native_connection_failed"));
    }
    publish();
    const std::size_t active = active_sources(ctx_.sessions);
    for (std::size_t source = 0; source < media::kSourceCount; ++source) frame_path(source, active);
  }

  void end_source(std::size_t source) {
    std::vector<std::string> keys;
    for (const auto& [key, session] : ctx_.sessions) {
      if (session.source == source) keys.push_back(key);
    }
    for (const std::string& key : keys) {
      end(key);
      send(stop_message(key, "native_encode_failed"));
    }
    publish();
  }

  void frame_path(std::size_t source, std::size_t active) {
    const std::size_t camera = media::camera_of(source);
    const std::shared_ptr<const media::MediaFrame> frame =
        ctx_.media->with([&](const media::MediaState& s) { return s.latest[camera]; });
    if (!frame) return;
    if (ctx_.clock->now() - frame->published_at > kFrameMaxAge) return;

    std::vector<VideoSession*> connected;
    std::uint32_t fps = 0;
    bool newcomer = false;
    for (auto& [key, session] : ctx_.sessions) {
      if (session.source != source || session.peer_connection->state() != PeerState::Connected) continue;
      // Pointers to map entries stay valid while other entries change, but not once their own is
      // erased, so each path through end_source below returns at once.
      connected.push_back(&session);
      fps = std::max(fps, session.fps);
      // A viewer counts as new until a write to it has succeeded, so a refused first sample is
      // tried again with the next fresh frame.
      newcomer = newcomer || !session.last_sent;
    }
    if (connected.empty()) return;

    auto slot = ctx_.encoders.find(source);
    const double encode_ms = slot == ctx_.encoders.end() ? 0.0 : slot->second.encode_ms;
    const double interval = frame_interval(fps, active, encode_ms);
    const double captured = frame->timestamp;
    // Kept for later: a newcomer may force a frame between grid points, and such an extra frame
    // must not advance the pacing of the others.
    const bool on_grid = slot == ctx_.encoders.end() || slot->second.pacing.due(captured, interval);
    if (!newcomer && !on_grid) return;
    if (slot != ctx_.encoders.end() && slot->second.last_frame == frame->published_at) return;

    if (slot == ctx_.encoders.end()) {
      auto encoder = H264Encoder::create(static_cast<float>(fps));
      if (!encoder.ok()) {
        end_source(source);
        return;
      }
      slot = ctx_.encoders.emplace(source, EncoderSlot{std::move(*encoder), std::nullopt, 0.0, {}}).first;
    }
    EncoderSlot& encoder = slot->second;
    // Requests of viewers still connecting wait until they are connected: their pipeline takes
    // nothing before a key frame, so one sent earlier would never reach them.
    for (VideoSession* session : connected) {
      if (session->keyframe_requested->exchange(false)) {
        encoder.encoder.force_key_frame();
        break;
      }
    }

    const auto started = RealClock::now();
    native::FrameFacts facts;
    // Clamped before the cast, or a count above INT32_MAX would turn negative: 3000000000 becomes
    // 2147483647.
    facts.frame_number = static_cast<std::int32_t>(std::min<std::uint32_t>(frame->frame_number, INT32_MAX));
    facts.width = frame->width;
    facts.height = frame->height;
    facts.capture_time = frame->timestamp;
    facts.board_to_image = frame->board_to_image;
    facts.camera_model = frame->camera_model;
    auto picture = native::capture_i420_lens(*ctx_.engine, static_cast<std::uint32_t>(camera), facts,
                                             media::view_of(source) == media::View::Warped, kVideoSize);
    if (!picture.ok()) {
      end_source(source);
      return;
    }
    // No picture and no error: last_frame stays as it was, so the same frame is tried again on a
    // later tick while it is young enough.
    if (!picture->has_value()) return;
    const native::I420Frame& rendered = **picture;
    auto unit = encoder.encoder.encode({rendered.width, rendered.height, rendered.bytes});
    if (!unit.ok()) {
      end_source(source);
      return;
    }
    const double took = std::chrono::duration<double, std::milli>(RealClock::now() - started).count();
    // The first measurement is taken whole, since averaging with the initial 0 would understate
    // it. Later ones count a fifth: 10 ms smoothed and 20 ms measured give 12 ms.
    encoder.encode_ms = encoder.last_frame ? 0.2 * took + 0.8 * encoder.encode_ms : took;
    encoder.last_frame = frame->published_at;
    if (on_grid) encoder.pacing.advance(captured, interval);
    if (unit->empty()) return;

    for (VideoSession* session : connected) {
      const double seconds = sample_seconds(captured, session->last_frame_time, fps);
      const auto duration = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
      // A failed write leaves last_frame_time alone, so the viewer's next duration is worked out
      // from the last frame that was written to it.
      if (session->peer_connection->write_sample(*unit, duration)) {
        session->last_sent = ctx_.clock->now();
        session->last_frame_time = captured;
      }
    }
    const Json status{{"transport", "webrtc-h264"},
                      {"sessions", ctx_.sessions.size()},
                      {"active_sources", active},
                      {"encoder", "OpenH264"},
                      {"encoder_threads", 1},
                      {"source_size", kVideoSize},
                      {"last_encode_ms", encoder.encode_ms},
                      {"uses_existing_capture", true}};
    ctx_.media->with([&](media::MediaState& s) {
      if (!ctx_.released->load()) s.webrtc_status = status;
    });
  }

  void shut_down() {
    SessionTable sessions = std::move(ctx_.sessions);
    ctx_.sessions.clear();
    for (auto& entry : sessions) entry.second.peer_connection->close();
    sessions.clear();
    ctx_.media->with([](media::MediaState& s) {
      s.webrtc_rate.fill(0);
      s.webrtc_status = idle_status();
    });
    ctx_.hops->close();
    ctx_.encoders.clear();
    ctx_.engine.reset();
  }

  WorkerContext& ctx_;
};

}  // namespace

void end_failed_negotiation(WorkerContext& context, const std::string& key) {
  context.outgoing.try_send(stop_message(key, "native_negotiation_failed"));
  // Erases the session, so a caller's VideoSession reference for this key is dangling afterwards
  // and must not be used.
  end_session(context, key);
  publish(context);
  prune_encoders(context);
}

Json idle_status() { return Json{{"transport", "webrtc-h264"}, {"sessions", 0}}; }

void publish_demand(media::MediaState& media, const SessionTable& sessions) {
  // Starting from zero clears sources whose last session has gone. Two viewers at 15 and 24 fps on
  // one source leave 24.
  media.webrtc_rate.fill(0);
  for (const auto& entry : sessions) {
    std::uint32_t& rate = media.webrtc_rate[entry.second.source];
    rate = std::max(rate, entry.second.fps);
  }
  if (sessions.empty()) media.webrtc_status = idle_status();
}

void run_sessions(WorkerContext& context, core::OneshotSender<core::Status> started) {
  auto engine = native::NativeEngine::load(context.library);
  if (!engine.ok()) {
    started.send(engine.error());
    return;
  }
  context.engine.emplace(std::move(*engine));
  auto stack = context.make_stack();
  if (!stack.ok()) {
    context.engine.reset();
    started.send(stack.error());
    return;
  }
  context.stack = std::move(*stack);
  // The trial encoder is dropped right after the test; it only shows that one can be made before
  // success is reported.
  if (auto probe = H264Encoder::create(kProbeFps); !probe.ok()) {
    context.engine.reset();
    started.send(probe.error());
    return;
  }
  started.send(core::Status());
  Loop(context).run();
}

}  // namespace orv::rtc
