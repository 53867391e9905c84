// The cloud double's network side: a TLS listener on loopback that reads HTTP requests, hands
// them to CloudDouble::handle and writes the replies (after their delay, or never when they are
// silent), and upgrades requests on WebSocket paths to socket connections. One io thread
// "orv-cloud-double"; the send/ping/close members post onto it from any thread.
#pragma once

#include "test_ca.h"

#include "core/error.h"

#include <cstdint>
#include <memory>
#include <string>

namespace orv::cloud_double {

class CloudDouble;

class Server {
 public:
  static core::Result<std::unique_ptr<Server>> start(CloudDouble& owner, const TestCa& ca,
                                                     std::uint16_t port);
  ~Server();
  // Closes every connection and joins the server thread; later calls do nothing.
  void stop();
  std::uint16_t port() const;
  void send(const std::string& path, std::string data, bool text);
  void ping(const std::string& path);
  void close(const std::string& path);
  // Drops the path's connections without a close frame.
  void drop(const std::string& path);
  // Sends a text message on one connection (numbered as in SocketMessage).
  void send_to(int connection, std::string data);

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::cloud_double
