// The media uplink: the thread "orv-internetbild" that sends board pictures to the cloud over
// the media socket "/ws/board-media". It loads its own native engine, connects, authenticates
// with the board socket's auth object (plus its grant) and waits up to 10 s for "auth_ok"; then
// it visits the six sources in turn, paces each by its requested rate and its smoothed encode and
// send times, encodes the newest frame of its camera (raw, or the warped board view with its
// geometry) and sends it as one binary message: the source's first byte, then the JPEG. A failed
// attempt is retried 1.5 s later, a close by the cloud at once; every wait runs on the given clock.
//
// The board socket starts an uplink after its "auth_ok" and holds the returned MediaUplink;
// destroying it stops the thread (which is never joined: it shares ownership of everything it
// uses and ends by itself, counted as a detached cloud thread) and clears the wanted rates,
// snapshots, surround flags, the connected flag and the frame slots of the MediaState.
#pragma once

#include "cloud/board_socket.h"
#include "cloud/endpoint.h"
#include "core/clock.h"
#include "media/media_state.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

namespace orv::media {

inline constexpr const char* kMediaPath = "/ws/board-media";

// What an uplink needs besides the shared record and the auth object.
struct UplinkSetup {
  cloud::CloudEndpoint endpoint;
  std::filesystem::path library;  // the native library the thread loads for itself
  std::shared_ptr<const core::Clock> clock;
};

// The auth object of the media connections; the board socket replaces its token.
struct UplinkAuth {
  std::mutex mutex;
  Json message;  // guarded by mutex
};

class MediaUplink : public cloud::MediaUplinkHandle {
 public:
  MediaUplink(std::shared_ptr<SharedMediaState> media, std::shared_ptr<UplinkAuth> auth);
  ~MediaUplink() override;  // stop()
  MediaUplink(const MediaUplink&) = delete;
  MediaUplink& operator=(const MediaUplink&) = delete;

  // Sets the token of the next connection's auth unless it already holds that text.
  void update_token(std::string_view token) override;
  // Sets the stop flag and clears the rates, snapshots, surround flags, connected flag and the
  // frame slots. The statistics and the WebRTC status stay.
  void stop();

  const std::shared_ptr<std::atomic<bool>>& stop_flag() const { return stop_; }

 private:
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<SharedMediaState> media_;
  std::shared_ptr<UplinkAuth> auth_;
};

// Starts the uplink thread with the auth object (sent unchanged as the first message of every
// media connection). When the thread cannot be created the uplink is returned stopped.
std::unique_ptr<MediaUplink> spawn_uplink(std::shared_ptr<SharedMediaState> media, const UplinkSetup& setup,
                                          Json auth);

// Fills the board socket's media ports that are still empty: stream requests go to the record,
// and, when the setup names a library, each "auth_ok" starts an uplink.
void attach_media_ports(cloud::BoardSocketPorts& ports, std::shared_ptr<SharedMediaState> media,
                        const UplinkSetup& setup);

}  // namespace orv::media
