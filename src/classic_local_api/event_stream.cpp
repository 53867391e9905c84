// The event stream of the loopback API over a WebSocket (Boost.Beast, the only file of the
// module that uses it). One connection thread serves one stream: the channel of its subscription
// is looked at for at most 25 ms, then the socket for at most 20 ms, so a stop or a close frame
// is noticed within about 50 ms.
#include "core/asio_tsan.h"  // first, so that it covers every header after it

#include "classic_local_api/shared.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>

namespace orv::classic_local_api {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Steady = std::chrono::steady_clock;

// Messages of the client are read and dropped; larger ones end the stream.
constexpr std::size_t kMaxIncoming = 65'536;
// How long the closing handshake may take (either side closing first).
constexpr auto kCloseWait = std::chrono::milliseconds(500);

class Stream {
 public:
  Stream(int fd, const Timing& timing) : socket_(io_), timing_(timing) {
    boost::system::error_code ec;
    socket_.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return;
    }
    ws_.emplace(std::move(socket_));
    ws_->read_message_max(kMaxIncoming);
    ws_->auto_fragment(false);  // one frame per event
    // A close frame of the client ends the stream at once; the WebSocket layer answers it (its
    // read would then wait until the client also ends the connection).
    ws_->control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) peer_closed_ = true;
    });
  }
  ~Stream() {
    if (!ws_) return;
    boost::system::error_code ignored;
    beast::get_lowest_layer(*ws_).shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(*ws_).close(ignored);
    // Lets the cancelled handlers run before their buffers go away.
    io_.restart();
    io_.poll();
  }

  bool usable() const { return ws_.has_value() && !broken_; }

  // The server side of the opening handshake for the request in `head` (already read).
  bool accept(std::string_view head) {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(kMaxHeadBytes));
    parser.eager(true);
    boost::system::error_code ec;
    parser.put(asio::buffer(head.data(), head.size()), ec);
    if (ec || !parser.is_header_done()) return false;
    upgrade_ = parser.release();
    // What the WebSocket layer would refuse with an HTTP error reply is closed without one.
    const auto key = upgrade_[http::field::sec_websocket_key];
    if (!websocket::is_upgrade(upgrade_) || key.empty() || key.size() > 24 ||
        upgrade_[http::field::sec_websocket_version] != "13") {
      return false;
    }
    begin_step();
    ws_->async_accept(upgrade_, [this](boost::system::error_code e) { end_step(e); });
    return finish(timing_.read_timeout);
  }

  bool send(const Json& message) {
    outgoing_ = core::json::write_compact(message);
    ws_->text(true);
    begin_step();
    ws_->async_write(asio::buffer(outgoing_), [this](boost::system::error_code e, std::size_t) { end_step(e); });
    return finish(timing_.write_timeout);
  }

  // Reads for at most `wait`: false when the client closed or the connection failed. A message
  // of the client is dropped; pings are answered by the WebSocket layer.
  bool read_for(std::chrono::milliseconds wait) {
    if (!read_pending_) {
      read_pending_ = true;
      read_done_ = false;
      ws_->async_read(incoming_, [this](boost::system::error_code e, std::size_t) {
        read_error_ = e;
        read_done_ = true;
      });
    }
    run_until([&] { return read_done_ || peer_closed_; }, Steady::now() + wait);
    if (peer_closed_) {
      // The answer to the close frame goes out; the client then ends the connection, or not.
      run_until([&] { return read_done_; }, Steady::now() + kCloseWait);
      return false;
    }
    if (!read_done_) return true;
    read_pending_ = false;
    incoming_.consume(incoming_.size());
    if (read_error_) {
      peer_closed_ = read_error_ == websocket::error::closed;
      return false;
    }
    return true;
  }

  // A close frame without status code, waiting briefly for the client's answer; errors ignored.
  void close() {
    if (!usable() || peer_closed_ || !ws_->is_open()) return;
    begin_step();
    ws_->async_close(websocket::close_reason(), [this](boost::system::error_code e) { end_step(e); });
    (void)finish(std::min<std::chrono::milliseconds>(timing_.write_timeout, kCloseWait));
  }

 private:
  template <typename Done>
  bool run_until(Done done, Steady::time_point deadline) {
    while (!done()) {
      const auto now = Steady::now();
      if (now >= deadline) return false;
      if (io_.stopped()) io_.restart();
      io_.run_one_for(deadline - now);
    }
    return true;
  }

  // One handshake, write or close at a time (a read may be pending beside it); its outcome
  // lives here, not on a stack the handler could outlive.
  void begin_step() {
    step_done_ = false;
    step_error_ = {};
  }
  void end_step(boost::system::error_code e) {
    step_error_ = e;
    step_done_ = true;
  }

  // Runs until the step is done (false on its error) or the time is up: then the socket is
  // closed, which ends the step, and the stream is unusable.
  bool finish(std::chrono::milliseconds timeout) {
    if (!run_until([&] { return step_done_; }, Steady::now() + timeout)) {
      boost::system::error_code ignored;
      beast::get_lowest_layer(*ws_).close(ignored);
      run_until([&] { return step_done_; }, Steady::now() + std::chrono::seconds(1));
      broken_ = true;
      return false;
    }
    if (step_error_) broken_ = true;
    return !step_error_;
  }

  asio::io_context io_;
  tcp::socket socket_;
  std::optional<websocket::stream<tcp::socket>> ws_;
  const Timing& timing_;
  beast::flat_buffer incoming_;
  http::request<http::empty_body> upgrade_;
  std::string outgoing_;
  bool step_done_ = false;
  boost::system::error_code step_error_;
  bool read_pending_ = false;
  bool read_done_ = false;
  boost::system::error_code read_error_;
  bool peer_closed_ = false;
  bool broken_ = false;
};

}  // namespace

void serve_event_stream(Connection& connection, std::string consumed, const Json& first) {
  LocalApiShared& shared = *connection.shared;
  const Timing& timing = shared.timing;
  auto channel = std::make_shared<EventChannel>(kStreamQueue);
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (shared.stop.load()) return;
    shared.subscribers.emplace_back(channel);
  }
  // Closed at the end, so that the publisher drops the subscription of an ended stream.
  struct CloseChannel {
    EventChannel& channel;
    ~CloseChannel() { channel.close(); }
  } close_channel{*channel};

  Stream stream(connection.socket.release(), timing);
  // The place is given back before the stream's socket closes.
  struct Leave {
    Connection& connection;
    ~Leave() { connection.leave(); }
  } leave{connection};
  if (!stream.usable() || !stream.accept(consumed) || !stream.send(first)) return;
  while (!shared.stop.load()) {
    std::optional<Json> event = channel->receive_for(timing.stream_event_wait);
    bool sent = true;
    for (; event && sent; event = channel->try_receive()) sent = stream.send(*event);
    if (!sent) return;
    if (channel->closed() && channel->size() == 0) break;  // the subscription was dropped
    if (!stream.read_for(timing.stream_read_wait)) break;
  }
  stream.close();
}

}  // namespace orv::classic_local_api
