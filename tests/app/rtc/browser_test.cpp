// The board video end to end, in headless Chromium: the cloud double serves the web game's viewer
// page and relays its signalling to the board socket, whose WebRTC worker renders camera frames
// of the real library (a virtual camera replays a clip with markers) and sends them as H.264.
// Board, double and browser run inside a network namespace of their own (support/browser.h), so
// ICE finds host addresses and nothing leaves the machine. A run of its own in the test command
// (label "browser"); it needs root for the namespace.
#include "cloud/board_fixture.h"
#include "native_loader/native_loader.h"
#include "rtc/spawn.h"
#include "support/browser.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace orv::testing {
namespace {

using namespace std::chrono_literals;
using core::json::write_compact;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// Board millimetres to camera pixels: 1.2 px per mm around the picture's centre (the library's
// board coordinates run downwards, as the picture's rows do).
constexpr std::array<double, 9> kBoardToImage{1.2, 0, 640, 0, 1.2, 360, 0, 0, 1};

// The camera's picture: green, with the board's square (±225 mm, what the warped view shows) in
// blue and a red mark in that square's top-left corner; a bar at the bottom moves with the frame.
cv::Mat marker_picture(int index) {
  cv::Mat picture(kHeight, kWidth, CV_8UC3, cv::Scalar(0, 200, 0));
  cv::rectangle(picture, cv::Rect(370, 90, 540, 540), cv::Scalar(200, 0, 0), cv::FILLED);
  cv::rectangle(picture, cv::Rect(370, 90, 100, 100), cv::Scalar(0, 0, 200), cv::FILLED);
  cv::rectangle(picture, cv::Rect(0, kHeight - 16, 40 * (index % 30) + 16, 16), cv::Scalar(255, 255, 255), cv::FILLED);
  return picture;
}

enum class Colour { Red, Green, Blue, Other };

Colour colour_of(const Json& rgb) {
  const int r = rgb[0].get<int>();
  const int g = rgb[1].get<int>();
  const int b = rgb[2].get<int>();
  if (r > 120 && g < 90 && b < 90) return Colour::Red;
  if (g > 120 && r < 90 && b < 90) return Colour::Green;
  if (b > 120 && r < 90 && g < 90) return Colour::Blue;
  return Colour::Other;
}

class RtcBrowser : public BoardSocketFixture {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    namespace_ = NetworkNamespace::create(why).release();
    if (namespace_ == nullptr || !namespace_->enter()) {
      skip_reason_ = new std::string(namespace_ == nullptr ? why : "cannot enter the network namespace");
      return;
    }
    clips_ = new std::filesystem::path(std::filesystem::temp_directory_path() / ("orv-rtc-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*clips_);
    cv::VideoWriter writer((*clips_ / "markers.avi").string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30,
                           cv::Size(kWidth, kHeight));
    ASSERT_TRUE(writer.isOpened());
    for (int i = 0; i < 30; ++i) writer.write(marker_picture(i));
    writer.release();
    library_ = new tools::NativeLibrary(ORV_LIBRARY_PATH);
  }
  static void TearDownTestSuite() {
    delete library_;
    library_ = nullptr;
    if (clips_ != nullptr) {
      std::error_code ec;
      std::filesystem::remove_all(*clips_, ec);
      delete clips_;
      clips_ = nullptr;
    }
    delete namespace_;  // leaves and deletes it
    namespace_ = nullptr;
  }

  void SetUp() override {
    if (skip_reason_ != nullptr) GTEST_SKIP() << *skip_reason_;
    BoardSocketFixture::SetUp();
    if (HasFatalFailure()) return;  // the double or the sign-in did not come up
    cloud_double::BoardAuthPolicy auth;
    auth.webrtc_version = 1;
    cloud_->set_board_auth(auth);
    rtc::attach_webrtc_port(ports_, {ORV_LIBRARY_PATH, media_, clock_, {}});
    const std::string device = "0|" + (*clips_ / "markers.avi").string();
    ASSERT_EQ(library_->open(0, device.c_str(), kWidth, kHeight, 30, "MJPG", 1400), 0);
    camera_open_ = true;
    start();
    ASSERT_TRUE(cloud_->wait_for_board_messages("rtc_publisher_ready", 1, 20s));
    feeder_ = std::thread([this] { feed(); });
    browser_.emplace(spki_sha256(cloud_->ca().cert_file));
    ASSERT_TRUE(browser_->started());
    ASSERT_TRUE(browser_->open("https://127.0.0.1:" + std::to_string(cloud_->port()) + "/viewer"));
    ASSERT_TRUE(browser_->wait_for("typeof viewer === 'object' && viewer.config().publisherReady"))
        << browser_->log();
  }

  void TearDown() override {
    browser_.reset();
    feeding_ = false;
    if (feeder_.joinable()) feeder_.join();
    if (skip_reason_ == nullptr) BoardSocketFixture::TearDown();
    if (camera_open_) library_->close(0);
  }

  // Publishes camera 0's frames as the service does, each pinned so that the worker can render it.
  void feed() {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 3);
    while (feeding_) {
      int number = 0;
      if (library_->wait(0, 200, pixels.data(), pixels.size(), &number, nullptr) != 1) continue;
      library_->pin(0, number);
      clock_->advance(1ms);
      media::MediaFrame frame;
      frame.published_at = clock_->now();
      frame.frame_number = static_cast<std::uint32_t>(number);
      frame.timestamp = library_->received(0, number);
      frame.width = kWidth;
      frame.height = kHeight;
      frame.board_to_image = kBoardToImage;
      media::publish_frame(*media_, 0, std::move(frame));
    }
  }

  Json viewer(const std::string& expression) { return browser_->evaluate(expression); }
  Json state(const std::string& id) { return viewer("viewer.state('" + id + "')"); }
  void start_viewer(const std::string& id, const std::string& view, int fps) {
    const Json started = viewer("viewer.start({sessionId: '" + id + "', camera: 0, view: '" + view +
                                "', fps: " + std::to_string(fps) + "})");
    ASSERT_EQ(started, Json(id)) << started.dump();
  }
  bool frames_reach(const std::string& id, int count) {
    return browser_->wait_for("(viewer.state('" + id + "') || {frames: 0}).frames >= " + std::to_string(count), 60s);
  }
  std::vector<Colour> colours(const std::string& id, const Json& points, Json* size = nullptr) {
    const Json picture = viewer("viewer.picture('" + id + "', " + points.dump() + ")");
    std::vector<Colour> out;
    if (!picture.is_object()) return out;
    if (size != nullptr) *size = Json::array({picture["width"], picture["height"]});
    for (const Json& rgb : picture["colours"]) out.push_back(colour_of(rgb));
    return out;
  }
  // Pictures per second of the camera's clock over the frames the viewer presented: the RTP
  // timestamps are the capture times (90 kHz), the presentation count includes every frame shown.
  static double presented_rate(const Json& presentations) {
    const Json& first = presentations.front();
    const Json& last = presentations.back();
    const auto ticks = static_cast<std::uint32_t>(last["rtp"].get<std::uint64_t>() - first["rtp"].get<std::uint64_t>());
    const double frames = last["presented"].get<double>() - first["presented"].get<double>();
    return ticks == 0 ? 0.0 : frames * 90000.0 / ticks;
  }

  static NetworkNamespace* namespace_;
  static std::string* skip_reason_;
  static std::filesystem::path* clips_;
  static tools::NativeLibrary* library_;
  std::shared_ptr<media::SharedMediaState> media_ = std::make_shared<media::SharedMediaState>();
  std::optional<Browser> browser_;
  std::thread feeder_;
  std::atomic<bool> feeding_{true};
  bool camera_open_ = false;
};

NetworkNamespace* RtcBrowser::namespace_ = nullptr;
std::string* RtcBrowser::skip_reason_ = nullptr;
std::filesystem::path* RtcBrowser::clips_ = nullptr;
tools::NativeLibrary* RtcBrowser::library_ = nullptr;

TEST_F(RtcBrowser, TheViewerSeesTheCamerasViewAndTheBoardView) {
  start_viewer("camera", "raw", 10);
  start_viewer("board", "warped", 10);
  ASSERT_TRUE(frames_reach("camera", 10) && frames_reach("board", 10))
      << state("camera").dump() << state("board").dump() << browser_->log();

  const Json camera = state("camera");
  EXPECT_EQ(camera["geometry"], Json()) << "a raw view has no geometry";
  EXPECT_EQ(camera["width"], 640);
  EXPECT_EQ(camera["height"], 360);
  Json size;
  EXPECT_EQ(colours("camera", Json::array({{40, 180}, {320, 180}, {200, 60}}), &size),
            (std::vector<Colour>{Colour::Green, Colour::Blue, Colour::Red}));
  EXPECT_EQ(size, Json::array({640, 360}));

  const Json board = state("board");
  EXPECT_EQ(board["geometry"], media::geometry_json(640, 225.0));
  EXPECT_EQ(board["width"], 640);
  EXPECT_EQ(board["height"], 640);
  EXPECT_EQ(colours("board", Json::array({{320, 320}, {40, 40}, {600, 600}, {600, 40}})),
            (std::vector<Colour>{Colour::Blue, Colour::Red, Colour::Blue, Colour::Blue}));

  const Json inbound = viewer("viewer.stats('board')");
  EXPECT_GE(inbound["framesDecoded"].get<int>(), 10);
  const Json status = media_->with([](const media::MediaState& s) { return s.webrtc_status; });
  EXPECT_EQ(status["sessions"], 2);
  EXPECT_EQ(status["active_sources"], 2);
}

TEST_F(RtcBrowser, FramesComeAtTheRateAskedFor) {
  start_viewer("paced", "raw", 8);
  ASSERT_TRUE(frames_reach("paced", 40)) << state("paced").dump();
  Json presentations = state("paced")["presentations"];
  // The first frames of a stream are left out: the decoder and the pacing settle.
  presentations.erase(presentations.begin(), presentations.begin() + 5);
  const double rate = presented_rate(presentations);
  EXPECT_NEAR(rate, 8.0, 0.8) << presentations.dump();
}

TEST_F(RtcBrowser, AKeyFrameFollowsTheViewersRequest) {
  start_viewer("v", "raw", 15);
  ASSERT_TRUE(frames_reach("v", 15));
  const int keys = state("v")["keyFrames"].get<int>();
  EXPECT_GE(keys, 1);
  // Dropping the received frames for a while makes the decoder ask the board for a key frame.
  viewer("viewer.pause('v', 600)");
  ASSERT_TRUE(browser_->wait_for("viewer.state('v').keyFrames > " + std::to_string(keys), 60s))
      << state("v").dump();
  const Json inbound = viewer("viewer.stats('v')");
  EXPECT_GE(inbound["pliCount"].get<int>(), 1) << inbound.dump();
  const int frames = state("v")["frames"].get<int>();
  EXPECT_TRUE(frames_reach("v", frames + 10)) << "the video goes on";
}

TEST_F(RtcBrowser, ThreeViewersAtOnceAndAFourthRefused) {
  start_viewer("one", "raw", 10);
  start_viewer("two", "warped", 10);
  start_viewer("three", "raw", 12);
  for (const char* id : {"one", "two", "three"}) ASSERT_TRUE(frames_reach(id, 8)) << id << state(id).dump();
  start_viewer("four", "warped", 10);
  ASSERT_TRUE(browser_->wait_for("viewer.state('four').ended !== null"));
  EXPECT_EQ(state("four")["ended"], "native_negotiation_failed");
  for (const char* id : {"one", "two", "three"}) {
    const int frames = state(id)["frames"].get<int>();
    EXPECT_TRUE(frames_reach(id, frames + 8)) << id << " goes on";
    EXPECT_EQ(state(id)["ended"], Json());
  }
  EXPECT_EQ(media_->with([](const media::MediaState& s) { return s.webrtc_rate; }),
            (std::array<std::uint32_t, 6>{12, 0, 0, 10, 0, 0}));
}

TEST_F(RtcBrowser, TheVideoEndsWithTheBoardSocket) {
  start_viewer("v", "warped", 10);
  ASSERT_TRUE(frames_reach("v", 8));
  cloud_->socket_drop("/ws/board");
  EXPECT_NE(end_text(), "<success>");
  EXPECT_TRUE(cloud::wait_for_detached_threads(30s)) << "the worker closed the session and ended";
  EXPECT_EQ(write_compact(media_->with([](const media::MediaState& s) { return s.webrtc_status; })),
            R"({"sessions":0,"transport":"webrtc-h264"})");
}

}  // namespace
}  // namespace orv::testing
