// The media uplink with the real library: a virtual camera replays a rendered board, the test
// publishes its newest frame as the service does, and the pictures that reach the cloud double
// are the library's JPEGs: the raw frame reduced to 960 pixels, and the warped board view with its
// geometry segment, which matches the geometry object of the acknowledgement.
#include "media/uplink.h"

#include "boardsim.h"
#include "cloud/board_fixture.h"
#include "engine/board_view_check.h"
#include "native_loader/native_loader.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <unistd.h>

namespace orv::testing {
namespace {

using namespace std::chrono_literals;
namespace sim = orv::boardsim;
using core::json::write_compact;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

class MediaUplinkLibrary : public BoardSocketFixture {
 protected:
  static void SetUpTestSuite() {
    clips_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                       ("orv-media-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*clips_);
    sim::SequenceOptions options;
    options.width = kWidth;
    options.height = kHeight;
    options.distortion = true;
    options.clean = true;
    options.lead_in_frames = 4;
    sequence_ = new sim::Sequence(sim::make_sequence(sim::SequenceKind::Round, 5, options));
    sequence_->frames.resize(4);
    sequence_->darts.clear();
    sequence_->events.clear();
    ASSERT_EQ(sim::write_sequence(clips_->string(), *sequence_, {}), "");
    library_ = new tools::NativeLibrary(ORV_LIBRARY_PATH);
  }
  static void TearDownTestSuite() {
    delete library_;
    delete sequence_;
    std::error_code ec;
    std::filesystem::remove_all(*clips_, ec);
    delete clips_;
  }

  void SetUp() override {
    BoardSocketFixture::SetUp();
    if (HasFatalFailure()) return;  // the double or the sign-in did not come up
    media::attach_media_ports(ports_, media_, {setup_.endpoint, ORV_LIBRARY_PATH, clock_});
    const std::string device = "0|" + (*clips_ / "cam1.avi").string();
    ASSERT_EQ(library_->open(0, device.c_str(), kWidth, kHeight, 30, "MJPG", 1400), 0);
  }
  void TearDown() override {
    BoardSocketFixture::TearDown();  // the uplink has ended before its camera closes
    library_->close(0);
  }

  Json request(const Json& message) {
    const std::size_t before = cloud_->board_messages("ack").size();
    cloud_->socket_send("/ws/board", write_compact(message));
    EXPECT_TRUE(cloud_->wait_for_board_messages("ack", before + 1, 20s));
    const auto acks = cloud_->board_messages("ack");
    return acks.size() > before ? acks[before] : Json();
  }

  // Takes camera 0's next frame and publishes it until a picture arrives (a frame older than
  // half a second is refused by the library, so a slow round takes the next one).
  std::optional<cloud_double::MediaPicture> picture_of_a_fresh_frame() {
    const sim::SimCamera& camera = sequence_->cameras[0];
    const cv::Matx33d h = sim::board_to_image(camera);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 3);
    const std::size_t before = cloud_->media_pictures().size();
    for (int attempt = 0; attempt < 40; ++attempt) {
      int number = 0;
      if (library_->wait(0, 3000, pixels.data(), pixels.size(), &number, nullptr) != 1) continue;
      library_->pin(0, number);
      media::MediaFrame frame;
      frame.published_at = clock_->now();
      frame.frame_number = static_cast<std::uint32_t>(number);
      frame.timestamp = library_->received(0, number);
      frame.width = kWidth;
      frame.height = kHeight;
      for (int i = 0; i < 9; ++i) frame.board_to_image[static_cast<std::size_t>(i)] = h.val[i];
      frame.camera_model = Json{{"K", std::vector<double>(camera.K.val, camera.K.val + 9)},
                                {"dist", std::vector<double>(camera.dist.val, camera.dist.val + 5)}};
      media::publish_frame(*media_, 0, std::move(frame));
      if (cloud_->wait_for_media_pictures(before + 1, 2s)) return cloud_->media_pictures()[before];
    }
    return std::nullopt;
  }

  static std::vector<std::uint8_t> bytes(const std::string& jpeg) { return {jpeg.begin(), jpeg.end()}; }

  static std::filesystem::path* clips_;
  static sim::Sequence* sequence_;
  static tools::NativeLibrary* library_;
  std::shared_ptr<media::SharedMediaState> media_ = std::make_shared<media::SharedMediaState>();
};

std::filesystem::path* MediaUplinkLibrary::clips_ = nullptr;
sim::Sequence* MediaUplinkLibrary::sequence_ = nullptr;
tools::NativeLibrary* MediaUplinkLibrary::library_ = nullptr;

TEST_F(MediaUplinkLibrary, WarpedPictureCarriesTheAcknowledgedGeometry) {
  start();
  ASSERT_TRUE(eventually([&] { return media_->with([](const media::MediaState& s) { return s.connected; }); }));
  const Json ack = request({{"type", "start_warped_stream"}, {"camId", 0}, {"fps", 5}});
  const auto picture = picture_of_a_fresh_frame();
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->first_byte, 16);
  const auto segment = read_view_segment(bytes(picture->jpeg));
  ASSERT_TRUE(segment.has_value());
  EXPECT_EQ(segment->doc["geometry"], ack["geometry"]);
  EXPECT_EQ(segment->doc["geometry"], media::geometry_json(960, 255.0));
  EXPECT_EQ(segment->doc["radiusMm"], 255.0);
  const cv::Mat view = cv::imdecode(bytes(picture->jpeg), cv::IMREAD_COLOR);
  EXPECT_EQ(view.cols, 960);
  EXPECT_EQ(view.rows, 960);
}

TEST_F(MediaUplinkLibrary, RawPictureIsTheFrameReducedTo960Pixels) {
  start();
  ASSERT_TRUE(eventually([&] { return media_->with([](const media::MediaState& s) { return s.connected; }); }));
  request({{"type", "get_frame"}, {"camId", 0}});
  const auto picture = picture_of_a_fresh_frame();
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->first_byte, 0);
  ASSERT_GT(picture->jpeg.size(), 4u);
  EXPECT_EQ(static_cast<unsigned char>(picture->jpeg[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(picture->jpeg[1]), 0xD8);
  EXPECT_FALSE(read_view_segment(bytes(picture->jpeg)).has_value());
  const cv::Mat view = cv::imdecode(bytes(picture->jpeg), cv::IMREAD_COLOR);
  EXPECT_EQ(view.cols, 960);
  EXPECT_EQ(view.rows, 540);
}

}  // namespace
}  // namespace orv::testing
