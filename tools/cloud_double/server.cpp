/*
 * Accepts TLS connections and gives each one an HttpSession, which passes its requests one after
 * another to the owner and writes the replies. An upgrade on a known socket path moves the stream
 * into a SocketSession, which reports opening, messages and closing to the owner. Sessions live
 * through the shared pointers that their pending handlers capture. The connections are used on the
 * one thread that runs the io context and so need no lock; public calls such as send() post their
 * work there.
 */
#include "core/asio_tsan.h"  // first, so that it covers every header after it

#include "server.h"

#include "cloud_double.h"

#include "platform/thread_name.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <deque>
#include <list>
#include <thread>

namespace orv::cloud_double {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

namespace {

// A body above 64 MiB (67,108,864 bytes) makes the read fail, and the connection ends without a
// reply.
constexpr std::size_t kRequestBodyLimit = 64 * 1024 * 1024;

class SocketSession;

}  // namespace

// The io context is declared before the acceptor built on it, so that it is destroyed after it.
struct Server::Impl {
  CloudDouble& owner;
  asio::io_context io;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread thread;
  // Live connections, so that stop() can drop them; touched on the io thread only.
  std::list<std::weak_ptr<SocketSession>> sockets;
  std::list<std::shared_ptr<void>> held;  // silent HTTP exchanges, kept open until the stop
  // Incremented before use, so the first socket is number 1. The count runs over all paths and no
  // number is given twice, which lets send_to() find a single connection.
  int next_connection = 0;

  explicit Impl(CloudDouble& o) : owner(o) {}
  void accept();
};

namespace {

// One WebSocket connection. Impl::sockets holds it weakly, so it goes away when no read, write or
// other operation that captured it is pending.
class SocketSession : public std::enable_shared_from_this<SocketSession> {
 public:
  SocketSession(Server::Impl& server, TlsStream stream, std::string path)
      : server_(server), ws_(std::move(stream)), path_(std::move(path)), id_(++server.next_connection) {}

  const std::string& path() const { return path_; }
  int id() const { return id_; }

  void accept(http::request<http::string_body> request) {
    ws_.read_message_max(0);  // the double takes any size; the board's limits are the test
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      // Set before the owner is told, because send(), ping() and close() do nothing while it is
      // false. Reading starts last, so the owner hears of the opening before the first message.
      self->open_ = true;
      self->server_.owner.socket_opened(self->path_, self->id_);
      self->read();
    });
  }

  // Beast allows one write at a time on a stream, and the message being written stays at the front
  // of the queue. A size of 1 after the push therefore means that nothing is in flight. Of three
  // quick sends the first starts writing, and the others wait for write_next() to reach them.
  void send(std::string data, bool text) {
    if (!open_) return;
    queue_.push_back({std::move(data), text});
    if (queue_.size() == 1) write_next();
  }

  void ping() {
    if (open_) ws_.async_ping({}, [](beast::error_code) {});
  }

  void close() {
    if (!open_) return;
    ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {});
  }

  // Closes the TCP socket beneath TLS and WebSocket, so the peer gets no closing handshake. The
  // pending read then fails and finish() reports the end to the owner.
  void drop() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->finish();
        return;
      }
      SocketMessage message{self->path_, self->ws_.got_text(), beast::buffers_to_string(self->buffer_.data()),
                            self->id_};
      // Beast appends to the buffer, so without this "ab" followed by "cd" would arrive as "ab"
      // and then "abcd".
      self->buffer_.consume(self->buffer_.size());
      self->server_.owner.socket_received(std::move(message));
      self->read();
    });
  }

  void write_next() {
    // The text or binary mode stays set on the stream, so it has to be chosen anew before each
    // message.
    ws_.text(queue_.front().second);
    // The buffer only points at the string, which must stay in place until the write completes.
    // Appending to a deque leaves references to its elements valid, so send() may queue more
    // meanwhile.
    ws_.async_write(asio::buffer(queue_.front().first),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      self->queue_.pop_front();
                      if (ec) return;
                      if (!self->queue_.empty()) self->write_next();
                    });
  }

  // The flag makes the owner hear of a close at most once, and only for a connection it was told
  // had opened.
  void finish() {
    if (!open_) return;
    open_ = false;
    server_.owner.socket_closed(path_, id_);
  }

  Server::Impl& server_;
  websocket::stream<TlsStream> ws_;
  std::string path_;
  int id_;
  beast::flat_buffer buffer_;
  std::deque<std::pair<std::string, bool>> queue_;
  bool open_ = false;
};

// One HTTPS connection. The next request is read only after the reply to the last one is written,
// so the parser, the timer and keep_alive_ serve one exchange at a time.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Server::Impl& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket), server.tls), timer_(server.io) {}

  void run() {
    stream_.async_handshake(ssl::stream_base::server, [self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->read();
    });
  }

 private:
  void read() {
    // A Beast parser takes a single message, so each request gets a new one. The buffer is kept,
    // since it may already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(kRequestBodyLimit);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->dispatch(self->parser_->release());
    });
  }

  void dispatch(http::request<http::string_body> raw) {
    Request request;
    request.method = std::string(raw.method_string());
    request.target = std::string(raw.target());
    // Without a '?' find() gives npos and the whole target is the path; "/api/games/1001?x=1"
    // gives "/api/games/1001".
    request.path = request.target.substr(0, request.target.find('?'));
    for (const auto& field : raw) {
      std::string name(field.name_string());
      // Header names differ in case between clients; lowering them gives handlers one spelling to
      // look up. A field sent twice keeps its later value.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      request.headers[name] = std::string(field.value());
    }
    request.body = raw.body();
    if (websocket::is_upgrade(raw) && server_.owner.has_socket_path(request.path)) {
      // The stream moves away here, so this session must not use it again and ends by returning
      // without a new read. An upgrade request on an unknown path does not get here and is handled
      // as plain HTTP.
      auto socket = std::make_shared<SocketSession>(server_, std::move(stream_), request.path);
      server_.sockets.push_back(socket);
      socket->accept(std::move(raw));
      return;
    }
    keep_alive_ = raw.keep_alive();
    // Runs on the io thread, so no other connection is served until it returns. Waiting belongs in
    // the reply's delay, which uses the timer.
    Reply reply = server_.owner.handle(request);
    if (reply.silent) {
      // With no operation pending, nothing else would keep this session alive, and the client
      // would see the connection close instead of silence.
      server_.held.push_back(shared_from_this());
      return;
    }
    if (reply.delay.count() > 0) {
      timer_.expires_after(reply.delay);
      timer_.async_wait([self = shared_from_this(), reply = std::move(reply)](beast::error_code ec) mutable {
        if (!ec) self->write(std::move(reply));
      });
      return;
    }
    write(std::move(reply));
  }

  void write(Reply reply) {
    auto response = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(reply.status), 11);
    response->set(http::field::server, "orvane-cloud-double");
    response->set(http::field::content_type, reply.content_type);
    // Set after the defaults, so a reply can replace the server name or the content type.
    for (const auto& [name, value] : reply.headers) response->set(name, value);
    response->body() = std::move(reply.body);
    response->keep_alive(keep_alive_);
    // Derives Content-Length from the body, so it must follow the line that sets the body.
    response->prepare_payload();
    if (reply.pace.count() > 0 && reply.pace_bytes > 0) {
      auto serializer = std::make_shared<http::response_serializer<http::string_body>>(*response);
      // Limits each piece. A response of 2500 bytes with pace_bytes 1000 takes at least three
      // writes, with a pause between them.
      serializer->limit(reply.pace_bytes);
      write_piece(response, serializer, reply.pace);
      return;
    }
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                        if (ec) return;
                        self->written();
                      });
  }

  // One piece of a paced reply, then the next after `pace`.
  void write_piece(std::shared_ptr<http::response<http::string_body>> response,
                   std::shared_ptr<http::response_serializer<http::string_body>> serializer,
                   std::chrono::milliseconds pace) {
    // The serializer only refers to the response, so the handlers carry both pointers along.
    // Completion is checked before the timer starts, so no pause follows the last piece.
    http::async_write_some(stream_, *serializer,
                           [self = shared_from_this(), response, serializer, pace](beast::error_code ec, std::size_t) {
                             if (ec) return;
                             if (serializer->is_done()) {
                               self->written();
                               return;
                             }
                             self->timer_.expires_after(pace);
                             self->timer_.async_wait([self, response, serializer, pace](beast::error_code wait) {
                               if (!wait) self->write_piece(response, serializer, pace);
                             });
                           });
  }

  void written() {
    if (keep_alive_) {
      read();
    } else {
      stream_.async_shutdown([self = shared_from_this()](beast::error_code) {});
    }
  }

  Server::Impl& server_;
  TlsStream stream_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keep_alive_ = true;
};

}  // namespace

// Takes one connection, then asks for the next. The new session needs no owner here, because its
// handshake handler holds it.
void Server::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;  // the acceptor was closed
    std::make_shared<HttpSession>(*this, std::move(socket))->run();
    accept();
  });
}

// The thread starts only after every step has succeeded, so a failure leaves nothing to stop. Each
// step is skipped once ec is set, which keeps the first error for the message.
core::Result<std::unique_ptr<Server>> Server::start(CloudDouble& owner, const TestCa& ca, std::uint16_t port) {
  auto impl = std::make_unique<Impl>(owner);
  beast::error_code ec;
  impl->tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                        ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  impl->tls.use_certificate_chain_file(ca.cert_file.string(), ec);
  if (!ec) impl->tls.use_private_key_file(ca.key_file.string(), ssl::context::pem, ec);
  if (ec) return core::Error("cloud double: certificate: " + ec.message());
  // Port 0 lets the system pick a free port, which port() then tells.
  const tcp::endpoint where(asio::ip::make_address("127.0.0.1"), port);
  impl->acceptor.open(where.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(where, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return core::Error("cloud double: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
  // Must come before run(), which would return at once if it found no work.
  impl->accept();
  // Moving the unique_ptr leaves the Impl where it is, so this pointer stays valid; stop() joins
  // the thread before the Impl is freed.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] {
    platform::set_thread_name("orv-cloud-double");
    raw->io.run();
  });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

// Must not be called on the io thread, which cannot join itself. The destructor calls it too,
// since destroying a std::thread that is still joinable ends the program.
void Server::stop() {
  Impl* s = impl_.get();
  if (!s->thread.joinable()) return;
  asio::post(s->io, [s] {
    beast::error_code ignored;
    s->acceptor.close(ignored);
    for (auto& weak : s->sockets) {
      if (auto socket = weak.lock()) socket->drop();
    }
    s->held.clear();
    // Comes last, since run() returns after this handler. The reads that the drops interrupt no
    // longer complete, so the owner gets no socket_closed for them.
    s->io.stop();
  });
  s->thread.join();
}

std::uint16_t Server::port() const { return impl_->acceptor.local_endpoint().port(); }

namespace {

// Runs f on the io thread for each live connection of the path, after removing the entries of
// ended ones. It returns before f has run, and after stop() the posted work no longer runs.
template <typename F>
void for_sockets(Server::Impl& s, const std::string& path, F f) {
  asio::post(s.io, [&s, path, f = std::move(f)]() mutable {
    s.sockets.remove_if([](const std::weak_ptr<SocketSession>& w) { return w.expired(); });
    for (auto& weak : s.sockets) {
      if (auto socket = weak.lock(); socket && socket->path() == path) f(*socket);
    }
  });
}

}  // namespace

void Server::send(const std::string& path, std::string data, bool text) {
  // Each socket gets its own copy of the data, because several may share the path.
  for_sockets(*impl_, path, [data = std::move(data), text](SocketSession& socket) { socket.send(data, text); });
}

void Server::ping(const std::string& path) {
  for_sockets(*impl_, path, [](SocketSession& socket) { socket.ping(); });
}

void Server::close(const std::string& path) {
  for_sockets(*impl_, path, [](SocketSession& socket) { socket.close(); });
}

void Server::drop(const std::string& path) {
  for_sockets(*impl_, path, [](SocketSession& socket) { socket.drop(); });
}

void Server::send_to(int connection, std::string data) {
  Impl& s = *impl_;
  asio::post(s.io, [&s, connection, data = std::move(data)]() mutable {
    for (auto& weak : s.sockets) {
      // Numbers are unique, so the data is moved at most once. If the connection is gone, the
      // message is dropped without notice.
      if (auto socket = weak.lock(); socket && socket->id() == connection) socket->send(std::move(data), true);
    }
  });
}

}  // namespace orv::cloud_double
