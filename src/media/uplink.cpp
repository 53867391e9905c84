/*
 * Sends the wanted board pictures to the cloud as JPEG messages from a detached thread, which
 * connects, authenticates, streams and reconnects until it is stopped. Rates, snapshot requests
 * and frames come from the shared media record; the measured encode and send times go back into it
 * and slow down the pacing of later pictures. The handle and the thread share the record, the auth
 * message and the stop flag by shared pointers, so the thread may outlive its handle. The auth
 * message is copied once per connection, so a new token counts from the next connection on.
 */
#include "media/uplink.h"

#include "cloud/threads.h"
#include "cloud/websocket.h"
#include "native/native.h"
#include "platform/thread_name.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace orv::media {
namespace {

using namespace std::chrono_literals;
using Duration = core::SteadyTime::duration;

constexpr auto kAuthWait = 10s;
constexpr auto kRetryAfter = 1500ms;
constexpr auto kRetryStep = 100ms;
constexpr auto kAuthReadWait = 20ms;
constexpr auto kStreamReadWait = 2ms;
constexpr auto kStreamSendTimeout = 250ms;
// Limits the age of a frame at the time of its visit, so a camera that stops publishing goes quiet
// instead of repeating an old picture.
constexpr auto kFrameMaxAge = 500ms;
constexpr auto kLongestInterval = 2s;
constexpr auto kRateWindow = 1s;
constexpr auto kSleepAfterSend = 1ms;
constexpr auto kSleepWanted = 5ms;
constexpr auto kSleepIdle = 50ms;

// Everything the thread shares with its handle and the session.
struct UplinkContext {
  std::shared_ptr<SharedMediaState> media;
  std::shared_ptr<UplinkAuth> auth;
  // Set by the handle and polled by the thread between steps; nothing here waits for the thread to
  // end.
  std::shared_ptr<std::atomic<bool>> stop;
  UplinkSetup setup;

  const core::Clock& clock() const { return *setup.clock; }
  bool stopping() const { return stop->load(); }
};

// How one connection ended: stopped, closed by the cloud, or an error (retried after a pause).
struct Ended {
  core::Status status;
  core::SteadyTime at{};
};

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }
double milliseconds(Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// min(2 s, max(1/r, encode x n / 250, send x n / 650)); a term that is not a number is ignored.
Duration pacing_interval(std::uint32_t rate, const SourceStats& stats, std::size_t active) {
  // The rate must not be 0. The divisors hold encoding to about a quarter of the time and sending
  // to 65 percent, over all active sources. With rate 20, two active sources, 15 ms encode and 26
  // ms send, the terms are 0.05, 0.12 and 0.08 s, so the picture waits 0.12 s.
  double interval = 1.0 / rate;
  const double n = static_cast<double>(active);
  if (std::isfinite(stats.encode_ms)) interval = std::max(interval, stats.encode_ms * n / 250.0);
  if (std::isfinite(stats.send_ms)) interval = std::max(interval, stats.send_ms * n / 650.0);
  const auto longest = std::chrono::duration<double>(kLongestInterval).count();
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::min(interval, longest)));
}

// Gives the new value a fifth of the weight: 10 ms followed by 20 ms gives 12 ms. The first
// measurement is taken whole, since averaging with NaN would stay NaN.
double smoothed(double old_value, double new_value, bool first) {
  return first || !std::isfinite(old_value) ? new_value : 0.2 * new_value + 0.8 * old_value;
}

// What the picture loop decided for one source under the lock.
struct Due {
  // Shares ownership, so the frame survives being replaced in its slot while it is encoded outside
  // the lock. Null until the camera has published.
  std::shared_ptr<const MediaFrame> frame;
  bool snapshot = false;
  bool surround = false;
};

// Lives for one connection and keeps references, so the context, engine and socket must outlive
// it. Attempt times and sent frames start fresh after a reconnect, while the statistics in the
// shared record carry on.
class PictureLoop {
 public:
  PictureLoop(const UplinkContext& ctx, native::NativeEngine& engine, cloud::CloudWebSocket& socket)
      : ctx_(ctx), engine_(engine), socket_(socket) {
    const core::SteadyTime now = ctx_.clock().now();
    // Backdated so that a new connection need not wait a full interval at ordinary rates; the
    // lowest requested rate, 5, needs just 0.2 s.
    last_attempt_.fill(now - 1s);
  }

  Ended run() {
    std::size_t start = 0;
    while (true) {
      if (ctx_.stopping()) return stop_now();
      bool sent = false;
      for (std::size_t k = 0; k < kSourceCount; ++k) {
        // The first source moves on by one each round, so a slow early source does not put the
        // same later ones last every time. With start 4 the order is 4, 5, 0, 1, 2, 3.
        const std::size_t source = (start + k) % kSourceCount;
        auto visited = visit(source);
        if (!visited.ok()) return {visited.error(), ctx_.clock().now()};
        // Asked after each source because encoding and sending can take long, and a visit cut
        // short by a stop also returns false.
        if (ctx_.stopping()) return stop_now();
        sent = sent || *visited;
      }
      start = (start + 1) % kSourceCount;
      // Reading between rounds is how a close by the cloud is noticed; other messages are dropped
      // here.
      auto incoming = socket_.read(kStreamReadWait);
      if (!incoming.ok()) return {incoming.error(), ctx_.clock().now()};
      if (incoming->kind == cloud::CloudWebSocket::Kind::Closed) return {{}, ctx_.clock().now()};
      // WebRTC rates are left out, since this loop sends nothing for them.
      const bool wanted = ctx_.media->with([](const MediaState& s) {
        for (std::size_t i = 0; i < kSourceCount; ++i) {
          if (s.uplink_rate[i] != 0 || s.snapshot[i]) return true;
        }
        return false;
      });
      std::this_thread::sleep_for(sent ? kSleepAfterSend : wanted ? kSleepWanted : kSleepIdle);
    }
  }

 private:
  // The empty status marks a wanted end, which the caller does not treat as an error.
  Ended stop_now() {
    socket_.close();
    return {{}, ctx_.clock().now()};
  }

  std::optional<Due> due(std::size_t source) {
    const core::SteadyTime now = ctx_.clock().now();
    return ctx_.media->with([&](const MediaState& s) -> std::optional<Due> {
      // Counts sources with a rate, not those with just a snapshot. They share this one thread, so
      // each one's interval grows with their number.
      const std::size_t active = std::max<std::size_t>(
          1, static_cast<std::size_t>(std::count_if(s.uplink_rate.begin(), s.uplink_rate.end(),
                                                    [](std::uint32_t r) { return r != 0; })));
      const std::uint32_t rate = s.uplink_rate[source];
      const bool snapshot = s.snapshot[source];
      // The test for 0 has to come first, because pacing_interval divides by the rate.
      const bool paced = rate != 0 && now - last_attempt_[source] >= pacing_interval(rate, s.stats[source], active);
      if (!snapshot && !paced) return std::nullopt;
      const std::size_t camera = camera_of(source);
      return Due{s.latest[camera], snapshot, s.surround[camera]};
    });
  }

  // True when a picture went out; an error ends the connection.
  core::Result<bool> visit(std::size_t source) {
    const std::optional<Due> wanted = due(source);
    if (!wanted || !wanted->frame) return false;
    const MediaFrame& frame = *wanted->frame;
    // A snapshot request stays set here, and likewise when there is no frame yet, so it is
    // answered once a fresh frame arrives.
    if (ctx_.clock().now() - frame.published_at > kFrameMaxAge) return false;
    // Compares pointers, not contents: a paced stream sends each published frame once, while a
    // snapshot may send the same frame again.
    if (!wanted->snapshot && last_sent_[source] == wanted->frame) return false;

    const bool warped = view_of(source) == View::Warped;
    native::FrameFacts facts;
    // Limited before the cast, as larger unsigned values would not fit the signed field.
    facts.frame_number = static_cast<std::int32_t>(std::min<std::uint32_t>(frame.frame_number, INT32_MAX));
    facts.width = frame.width;
    facts.height = frame.height;
    facts.capture_time = frame.timestamp;
    facts.board_to_image = frame.board_to_image;
    facts.camera_model = frame.camera_model;
    const double radius = wanted->surround ? kSurroundRadiusMm : kLegacyRadiusMm;
    const core::SteadyTime encode_start = ctx_.clock().now();
    auto jpeg = native::capture_jpeg_lens(engine_, static_cast<std::uint32_t>(camera_of(source)), facts, warped, radius);
    const core::SteadyTime encode_end = ctx_.clock().now();
    if (ctx_.stopping()) return false;
    if (!jpeg.ok() || !jpeg->has_value()) {
      // Counts as an attempt, so a paced stream waits out its interval before trying again. The
      // frame is not noted as sent and the snapshot flag stays, so both can be retried.
      last_attempt_[source] = encode_end;
      return false;
    }
    const auto bytes = (*jpeg)->bytes;
    std::string message;
    message.reserve(bytes.size() + 1);
    // Tells the receiver which source the JPEG belongs to: source 4 is the warped view of camera 1
    // and gives 17.
    message.push_back(static_cast<char>(first_byte(source)));
    message.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const core::SteadyTime send_start = ctx_.clock().now();
    // Any send error ends the connection, and uplink_thread then pauses before the next one.
    if (auto sent = socket_.send_binary(message); !sent.ok()) return sent.error();
    const core::SteadyTime now = ctx_.clock().now();
    // Taken after the send, so the interval runs from the end of one picture to the next visit,
    // not from start to start.
    last_attempt_[source] = now;
    last_sent_[source] = wanted->frame;
    record(source, bytes.size(), milliseconds(encode_end - encode_start), milliseconds(now - send_start), now,
           wanted->snapshot);
    return true;
  }

  void record(std::size_t source, std::size_t bytes, double encode_ms, double send_ms, core::SteadyTime now,
              bool snapshot) {
    ctx_.media->with([&](MediaState& s) {
      SourceStats& stats = s.stats[source];
      // Must be read before the counter goes up, or no picture would count as the first.
      const bool first = stats.frames_sent == 0;
      stats.frames_sent += 1;
      stats.bytes_sent += bytes;
      stats.encode_ms = smoothed(stats.encode_ms, encode_ms, first);
      stats.send_ms = smoothed(stats.send_ms, send_ms, first);
      stats.frames_in_window += 1;
      if (!stats.window_start) stats.window_start = now;
      // The rate is renewed by the first picture at least one second into the window and divided
      // by the real length: 21 pictures in 1.05 s give 20.
      if (now - *stats.window_start >= kRateWindow) {
        stats.actual_fps = stats.frames_in_window / seconds(now - *stats.window_start);
        stats.frames_in_window = 0;
        stats.window_start = now;
      }
      stats.last_sent = now;
      // Clears the flag just when this picture was chosen as a snapshot. A request that arrives
      // while a paced picture is being encoded stays set and gets its own picture.
      if (snapshot) s.snapshot[source] = false;
    });
  }

  const UplinkContext& ctx_;
  native::NativeEngine& engine_;
  cloud::CloudWebSocket& socket_;
  std::array<core::SteadyTime, kSourceCount> last_attempt_{};
  // The frame each source sent last, held so that its identity cannot be taken by a new one.
  std::array<std::shared_ptr<const MediaFrame>, kSourceCount> last_sent_{};
};

// All three members must fit: an "auth_ok" without a grant, or with another transport version, is
// passed over and the wait goes on.
bool accepted(const Json& message) {
  const Json& version = core::json::member(message, "boardTransportVersion");
  return core::json::is_text(core::json::member(message, "type"), "auth_ok") && version.is_number_integer() &&
         version == 1 && !core::json::member(message, "boardTransportGrant").is_null();
}

// Waits for "auth_ok"; true once it came, false when stopping.
core::Result<bool> await_grant(const UplinkContext& ctx, cloud::CloudWebSocket& socket, core::SteadyTime auth_sent_at) {
  while (true) {
    if (ctx.stopping()) return false;
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(ctx.clock().now() - auth_sent_at);
    // Checked on every turn, so other messages do not extend the ten seconds.
    if (waited >= kAuthWait) return core::Error("MEDIA_GRANT_MISSING");
    auto incoming = socket.read(kAuthReadWait);
    if (!incoming.ok()) return incoming.error();
    if (incoming->kind == cloud::CloudWebSocket::Kind::Closed) return core::Error("Cloud-Verbindung geschlossen");
    if (incoming->kind != cloud::CloudWebSocket::Kind::Text) continue;
    auto message = core::json::parse(incoming->data);
    // Text that is not JSON ends the connection as an error, whereas valid JSON that is no
    // acceptance is ignored.
    if (!message.ok()) return message.error();
    if (accepted(*message)) return true;
  }
}

Ended run_connection(const UplinkContext& ctx, native::NativeEngine& engine) {
  auto socket = cloud::connect_websocket(ctx.setup.endpoint, kMediaPath);
  if (!socket.ok()) return {socket.error(), ctx.clock().now()};
  // Copied under the lock and sent after it is released, so update_token never waits for the
  // network.
  const Json auth = [&] {
    std::lock_guard<std::mutex> lock(ctx.auth->mutex);
    return ctx.auth->message;
  }();
  const core::SteadyTime auth_sent_at = ctx.clock().now();
  if (auto sent = cloud::send_json(*socket, auth); !sent.ok()) return {sent.error(), ctx.clock().now()};
  auto granted = await_grant(ctx, *socket, auth_sent_at);
  if (!granted.ok()) return {granted.error(), ctx.clock().now()};
  if (!*granted) {
    socket->close();
    return {{}, ctx.clock().now()};
  }
  // Set after the grant, so it does not apply to sending the auth message.
  socket->set_send_timeout(kStreamSendTimeout);
  // Under the lock the stop flag is final: a stop that cleared the flag before is not undone.
  ctx.media->with([&](MediaState& s) { s.connected = !ctx.stopping(); });
  return PictureLoop(ctx, engine, *socket).run();
}

// Waits until `until` on the clock in steps of at most 100 ms, or until stopping.
void pause_until(const UplinkContext& ctx, core::SteadyTime until) {
  while (!ctx.stopping()) {
    const auto left = until - ctx.clock().now();
    if (left <= Duration::zero()) return;
    // Short steps let a stop cut the pause off within about 100 ms.
    std::this_thread::sleep_for(std::min<Duration>(kRetryStep, left));
  }
}

void uplink_thread(const UplinkContext& ctx) {
  // Loaded once and reused by all connections; when loading fails the thread ends without
  // connecting.
  auto engine = native::NativeEngine::load(ctx.setup.library);
  if (!engine.ok()) return;
  while (!ctx.stopping()) {
    const Ended ended = run_connection(ctx, *engine);
    if (ctx.stopping()) break;
    ctx.media->with([](MediaState& s) { s.connected = false; });
    // A connection closed without an error is reopened at once; after an error the next try starts
    // 1.5 s after the recorded end.
    if (!ended.status.ok()) pause_until(ctx, ended.at + kRetryAfter);
  }
}

}  // namespace

MediaUplink::MediaUplink(std::shared_ptr<SharedMediaState> media, std::shared_ptr<UplinkAuth> auth)
    : media_(std::move(media)), auth_(std::move(auth)) {}

MediaUplink::~MediaUplink() { stop(); }

void MediaUplink::update_token(std::string_view token) {
  std::lock_guard<std::mutex> lock(auth_->mutex);
  // Adds a null member if the token is missing, which then compares as different and is filled in.
  Json& current = auth_->message["token"];
  if (current.is_string() && current.get_ref<const std::string&>() == token) return;
  current = std::string(token);
}

void MediaUplink::stop() {
  // The flag must be set before the lock is taken. run_connection reads it under the same lock
  // when it sets `connected`, so it either sees the stop or has its value cleared below. Calling
  // this again is harmless, as the destructor does.
  stop_->store(true);
  media_->with([](MediaState& s) {
    s.uplink_rate.fill(0);
    s.snapshot.fill(false);
    s.surround.fill(false);
    s.connected = false;
    // Drops the record's references; a frame being encoded lives on through the thread's own
    // pointer.
    for (auto& frame : s.latest) frame.reset();
  });
}

std::unique_ptr<MediaUplink> spawn_uplink(std::shared_ptr<SharedMediaState> media, const UplinkSetup& setup,
                                          Json auth) {
  auto shared_auth = std::make_shared<UplinkAuth>();
  shared_auth->message = std::move(auth);
  auto uplink = std::make_unique<MediaUplink>(media, shared_auth);
  UplinkContext ctx{std::move(media), std::move(shared_auth), uplink->stop_flag(), setup};
  // Announced before the thread exists, so there is no gap in which it runs uncounted; the failure
  // path takes the announcement back.
  cloud::announce_detached_thread();
  try {
    std::thread([ctx = std::move(ctx)] {
      cloud::DetachedThreadScope counted;
      platform::set_thread_name("orv-internetbild");
      uplink_thread(ctx);
    }).detach();
  } catch (const std::system_error&) {
    cloud::cancel_detached_thread();
    // The caller still gets a handle, already stopped, instead of an exception.
    uplink->stop();
  }
  return uplink;
}

void attach_media_ports(cloud::BoardSocketPorts& ports, std::shared_ptr<SharedMediaState> media,
                        const UplinkSetup& setup) {
  // Handlers that are already set are kept. The closure holds the record by shared pointer, so it
  // lives at least as long as the port.
  if (!ports.handle_stream_request) {
    ports.handle_stream_request = [media](const Json& message) { return handle_stream_request(*media, message); };
  }
  // Without a library path no uplink is offered, and the port stays empty.
  if (!ports.start_media_uplink && !setup.library.empty()) {
    ports.start_media_uplink = [media, setup](const Json& auth) -> std::unique_ptr<cloud::MediaUplinkHandle> {
      return spawn_uplink(media, setup, auth);
    };
  }
}

}  // namespace orv::media
