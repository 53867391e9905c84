// Previews and board-view image exports through the real library: virtual cameras replay
// rendered boards, the host takes pictures as the application does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "boardsim.h"
#include "engine/board_view_check.h"
#include "mjpeg_avi.h"
#include "native_loader/native_loader.h"

using nlohmann::json;
namespace fs = std::filesystem;
namespace sim = orv::boardsim;

namespace {

std::vector<double> row_major(const cv::Matx33d& m) { return {m.val, m.val + 9}; }

// A few frames of an empty rendered board per camera, written as the three clips of a folder.
struct Clips {
  fs::path dir;
  sim::Sequence sequence;
  Clips(const std::string& name, int width, int height, bool distortion) {
    dir = fs::temp_directory_path() / ("orv-images-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(dir);
    sim::SequenceOptions options;
    options.width = width;
    options.height = height;
    options.distortion = distortion;
    options.clean = true;
    sequence = sim::make_sequence(sim::SequenceKind::Round, 5, options);
    sequence.frames.resize(4);
    sequence.darts.clear();
    sequence.events.clear();
    if (width % 16 == 0 && height % 16 == 0) {
      const std::string error = sim::write_sequence(dir.string(), sequence, {});
      if (!error.empty()) throw std::runtime_error(error);
      return;
    }
    // The renderer wants sides of multiples of 16: its clip writer writes these here.
    for (int c = 0; c < 3; ++c) {
      orv::testclips::MjpegAviWriter writer;
      std::string error = writer.open(clip(c), width, height, 30.0);
      for (int i = 0; error.empty() && i < static_cast<int>(sequence.frames.size()); ++i) {
        error = writer.write(sim::render_frame(sequence, i, c));
      }
      if (error.empty()) error = writer.finish();
      if (!error.empty()) throw std::runtime_error(error);
    }
  }
  ~Clips() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string clip(int camera) const { return (dir / ("cam" + std::to_string(camera + 1) + ".avi")).string(); }
};

class ImageExports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    lib_ = new orv::tools::NativeLibrary(ORV_LIBRARY_PATH);
    hd_ = new Clips("hd", 1280, 720, true);
    full_hd_ = new Clips("fullhd", 1920, 1080, false);
  }
  static void TearDownTestSuite() {
    delete full_hd_;
    delete hd_;
    delete lib_;
  }
  void TearDown() override {
    for (int camera = 0; camera < 3; ++camera) lib_->close(camera);
  }

  // Opens a camera on a clip and returns a frame just delivered, pinned so that it stays.
  struct Frame {
    int number = 0;
    double time = 0;
    cv::Mat image;
  };
  static Frame open_and_take(int camera, const Clips& clips, int width, int height) {
    const std::string device = std::to_string(camera) + "|" + clips.clip(0);
    EXPECT_EQ(lib_->open(camera, device.c_str(), width, height, 30, "MJPG", 1400), 0);
    return take(camera, width, height);
  }
  // The next frame of an open camera.
  static Frame take(int camera, int width, int height) {
    Frame f;
    f.image.create(height, width, CV_8UC3);
    EXPECT_EQ(lib_->wait(camera, 3000, f.image.data, f.image.total() * 3, &f.number, nullptr), 1);
    EXPECT_EQ(lib_->pin(camera, f.number), 1);
    f.time = lib_->received(camera, f.number);
    return f;
  }
  // `call` (a capture export) on the camera's next frame, again on a newer one while it answers
  // -6. The capture exports refuse a frame older than half a second by the library's own clock,
  // and on a busy machine or in a sanitizer build the time from a frame's arrival to the call can
  // pass that; a frame that is refused for a whole minute is a real -6.
  template <typename Call>
  static int on_a_fresh_frame(int camera, int width, int height, Frame& f, Call call) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int result = -6;
    do {
      f = take(camera, width, height);
      result = call(f);
    } while (result == -6 && std::chrono::steady_clock::now() < until);
    return result;
  }

  static orv::tools::NativeLibrary* lib_;
  static Clips* hd_;
  static Clips* full_hd_;
};

orv::tools::NativeLibrary* ImageExports::lib_ = nullptr;
Clips* ImageExports::hd_ = nullptr;
Clips* ImageExports::full_hd_ = nullptr;

TEST_F(ImageExports, JpegBoardViewOfARetainedFrameDeclaresItsGeometry) {
  const sim::SimCamera& cam = hd_->sequence.cameras[0];
  const std::vector<double> h = row_major(sim::board_to_image(cam)), k = row_major(cam.K);
  const std::vector<double> d(cam.dist.val, cam.dist.val + 5);
  Frame f = open_and_take(0, *hd_, 1280, 720);

  std::vector<std::uint8_t> jpeg(1 << 21);
  const int bytes = on_a_fresh_frame(0, 1280, 720, f, [&](const Frame& fresh) {
    return lib_->capture_jpeg_lens(0, fresh.number, 1280, 720, fresh.time, h.data(), k.data(), d.data(), 225.5,
                                   jpeg.data(), jpeg.size());
  });
  ASSERT_GT(bytes, 0);
  jpeg.resize(static_cast<std::size_t>(bytes));
  orv::testing::keep_bytes("boundary_capture_jpeg_lens.jpg", jpeg);
  EXPECT_EQ(jpeg[2], 0xFF);
  EXPECT_EQ(jpeg[3], 0xEF);
  const auto segment = orv::testing::read_view_segment(jpeg);
  ASSERT_TRUE(segment.has_value());
  EXPECT_NE(segment->payload.find(R"("radiusMm":225.500000,)"), std::string::npos);
  EXPECT_EQ(segment->doc["geometry"]["width"], 960);
  EXPECT_EQ(segment->doc["geometry"]["height"], 960);
  EXPECT_EQ(segment->doc["geometry"]["revision"], "warped-960-225.5");

  // The declared homography puts the bull, the double ring and its wires where the picture
  // shows them, and every board point where the camera saw it.
  const cv::Mat view = cv::imdecode(jpeg, cv::IMREAD_COLOR);
  ASSERT_EQ(view.size(), cv::Size(960, 960));
  const orv::testing::ViewScore score = orv::testing::score_view(view, segment->board_to_view, cam, f.image);
  EXPECT_GT(score.bull_redness, 60);
  EXPECT_EQ(score.double_fields, 20);
  EXPECT_GE(score.bright_crossings, 36);
  EXPECT_LT(score.texture_diff, 14) << score.mirrored_diff;
  EXPECT_GT(score.numbers_mirrored_diff, 2 * score.numbers_diff);

  // The export's other answers on the same frame.
  struct Case {
    const char* name;
    double time;
    const double *h, *k, *d;
    double radius;
    std::size_t len;
    int code;
  };
  const Case cases[] = {
      {"raw frame", f.time, nullptr, nullptr, nullptr, 300.0, 1 << 21, 1},
      {"K without dist", f.time, h.data(), k.data(), nullptr, 225.5, 1 << 21, -5},
      {"time off in the last bit", std::nextafter(f.time, 0.0), h.data(), k.data(), d.data(), 225.5, 1 << 21, -6},
      {"radius 351", f.time, h.data(), k.data(), d.data(), 351.0, 1 << 21, -1},
      {"destination too small", f.time, h.data(), k.data(), d.data(), 225.5, 1000, -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> dst(std::max<std::size_t>(c.len, 1 << 21));
    const auto encode = [&](const Frame& fresh) {
      const double time = c.time == f.time ? fresh.time : std::nextafter(fresh.time, 0.0);
      return lib_->capture_jpeg_lens(0, fresh.number, 1280, 720, time, c.h, c.k, c.d, c.radius, dst.data(), c.len);
    };
    Frame fresh;
    const int n = c.code == -6 ? encode(take(0, 1280, 720)) : on_a_fresh_frame(0, 1280, 720, fresh, encode);
    if (c.code == 1) {
      ASSERT_GT(n, 0);
      dst.resize(static_cast<std::size_t>(n));
      EXPECT_FALSE(orv::testing::read_view_segment(dst).has_value());
      EXPECT_EQ(cv::imdecode(dst, cv::IMREAD_COLOR).size(), cv::Size(960, 540));
    } else {
      EXPECT_EQ(n, c.code);
    }
  }
}

TEST_F(ImageExports, I420OfAFullHdFrame) {
  open_and_take(1, *full_hd_, 1920, 1080);
  std::vector<std::uint8_t> dst(640 * 360 * 3 / 2, 0);
  int w = 0, h = 0;
  Frame f;
  const auto i420 = [&](const double* hm, const double* k, const double* d, unsigned size, std::uint8_t* out,
                        std::size_t len) {
    return on_a_fresh_frame(1, 1920, 1080, f, [&](const Frame& fresh) {
      return lib_->capture_i420_lens(1, fresh.number, 1920, 1080, fresh.time, hm, k, d, 225.0, size, &w, &h, out, len);
    });
  };
  EXPECT_EQ(i420(nullptr, nullptr, nullptr, 640, dst.data(), dst.size()),
            345600);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 360);
  // The luma plane is the frame's brightness, scaled down.
  cv::Mat grey, expected;
  cv::cvtColor(f.image, grey, cv::COLOR_BGR2GRAY);
  cv::resize(grey, expected, cv::Size(640, 360), 0, 0, cv::INTER_AREA);
  const cv::Mat y(360, 640, CV_8UC1, dst.data());
  cv::Mat y_full;  // limited-range luma back to full range
  y.convertTo(y_full, CV_8U, 255.0 / 219.0, -16.0 * 255.0 / 219.0);
  EXPECT_LT(cv::norm(y_full, expected, cv::NORM_L1) / (640.0 * 360.0), 4.0);

  EXPECT_EQ(i420(nullptr, nullptr, nullptr, 161, dst.data(), dst.size()),
            -1);
  EXPECT_EQ(i420(nullptr, nullptr, nullptr, 640, dst.data(), dst.size() - 1),
            -4);
  // K without dist is refused once there is a board_to_image.
  const std::vector<double> hm = row_major(sim::board_to_image(full_hd_->sequence.cameras[0]));
  const std::vector<double> k = row_major(full_hd_->sequence.cameras[0].K);
  std::vector<std::uint8_t> square(480 * 480 * 3 / 2);
  EXPECT_EQ(i420(hm.data(), k.data(), nullptr, 480, square.data(), square.size()),
            -5);
  EXPECT_EQ(i420(hm.data(), nullptr, nullptr, 480, square.data(), square.size()),
            480 * 480 * 3 / 2);
  EXPECT_EQ(w, 480);
}

TEST_F(ImageExports, CallersOwnPicture) {
  const cv::Mat rgb(180, 320, CV_8UC3, cv::Scalar(10, 200, 30));
  std::vector<std::uint8_t> dst(1 << 20);
  const std::vector<double> singular(9, 0.0);
  EXPECT_EQ(lib_->image_jpeg(nullptr, 320, 180, nullptr, dst.data(), dst.size()), -1);
  EXPECT_EQ(lib_->image_jpeg(rgb.data, 1025, 180, nullptr, dst.data(), dst.size()), -1);
  EXPECT_EQ(lib_->image_jpeg(rgb.data, 320, 180, singular.data(), dst.data(), dst.size()), -2);
  EXPECT_EQ(lib_->image_jpeg(rgb.data, 320, 180, nullptr, dst.data(), 50), -4);
  const int n = lib_->image_jpeg(rgb.data, 320, 180, nullptr, dst.data(), dst.size());
  ASSERT_GT(n, 0);
  dst.resize(static_cast<std::size_t>(n));
  const cv::Scalar mean = cv::mean(cv::imdecode(dst, cv::IMREAD_COLOR));
  EXPECT_NEAR(mean[1], 200, 4);  // green stays green

  const sim::SimCamera& cam = hd_->sequence.cameras[2];
  const std::vector<double> h = row_major(sim::board_to_image(cam)), k = row_major(cam.K);
  const std::vector<double> d(cam.dist.val, cam.dist.val + 5);
  std::vector<double> nan_d = d;
  nan_d[0] = std::nan("");
  std::vector<std::uint8_t> view(1 << 20);
  EXPECT_EQ(lib_->image_jpeg_lens(rgb.data, 320, 180, h.data(), k.data(), nan_d.data(), view.data(), view.size()), -2);
  const int m = lib_->image_jpeg_lens(rgb.data, 320, 180, h.data(), k.data(), d.data(), view.data(), view.size());
  ASSERT_GT(m, 0);
  view.resize(static_cast<std::size_t>(m));
  EXPECT_EQ(cv::imdecode(view, cv::IMREAD_COLOR).size(), cv::Size(480, 480));
}

class Runtime {
 public:
  explicit Runtime(orv::tools::NativeLibrary& lib) : lib_(lib), handle_(lib.runtime_create()) {}
  ~Runtime() { lib_.runtime_destroy(handle_); }
  json call(const json& command) { return json::parse(lib_.runtime_call(handle_, command.dump().c_str())); }
  void* handle() const { return handle_; }

 private:
  orv::tools::NativeLibrary& lib_;
  void* handle_;
};

TEST_F(ImageExports, PreviewsOfARunningPreview) {
  std::vector<std::uint8_t> full(1280 * 720 * 3), quarter(320 * 180 * 3), scaled(640 * 360 * 3), board(480 * 480 * 3);
  auto all_four = [&](void* runtime) {
    return std::vector<int>{lib_->runtime_preview(runtime, 0, quarter.data(), quarter.size()),
                            lib_->runtime_full_preview(runtime, 0, full.data(), full.size()),
                            lib_->runtime_scaled_preview(runtime, 0, 640, 360, scaled.data(), scaled.size()),
                            lib_->runtime_board_preview(runtime, 0, 480, board.data(), board.size())};
  };
  EXPECT_EQ(all_four(nullptr), std::vector<int>({-1, -1, -1, -1}));
  Runtime runtime(*lib_);
  EXPECT_EQ(all_four(runtime.handle()), std::vector<int>({-2, -2, -2, -2}));  // not running

  json devices = json::array(), calibrations = json::array();
  for (int c = 0; c < 3; ++c) {
    devices.push_back(hd_->clip(c));
    const cv::Matx33d m = sim::board_to_image(hd_->sequence.cameras[static_cast<std::size_t>(c)]);
    calibrations.push_back({{m(0, 0), m(0, 1), m(0, 2)}, {m(1, 0), m(1, 1), m(1, 2)}, {m(2, 0), m(2, 1), m(2, 2)}});
  }
  const json config = {{"devices", devices}, {"width", 1280}, {"height", 720}, {"fps", 30},
                       {"calibrations", calibrations}};
  const json started = runtime.call({{"command", "preview_start"}, {"config", config}});
  ASSERT_EQ(started["status"], "PREVIEW_STARTED") << started;

  // Poll until a triplet arrived, then take the four pictures at once (the previews refuse frames
  // that grew stale by the runtime's clock: a slow round tries the next triplet).
  std::vector<int> codes;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    const json reply = runtime.call({{"command", "poll"}});
    if (reply.value("status", "") == "PREVIEW_ONLY") {
      codes = all_four(runtime.handle());
      if (codes == std::vector<int>({1, 1, 1, 1})) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(codes, std::vector<int>({1, 1, 1, 1}));
  const cv::Mat rgb(480, 480, CV_8UC3, board.data());
  cv::Mat bgr;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  orv::testing::keep_picture("boundary_board_preview.png", bgr);
  // Without lens maps the distorted picture is warped as it is: the bull still sits in the middle.
  const cv::Vec3b bull = bgr.at<cv::Vec3b>(240, 240);
  EXPECT_GT(bull[2] - std::max(bull[0], bull[1]), 60);

  EXPECT_EQ(lib_->runtime_full_preview(runtime.handle(), 0, full.data(), full.size() - 1), -2);
  EXPECT_EQ(lib_->runtime_scaled_preview(runtime.handle(), 0, 1280, 960, full.data(), 1280 * 960 * 3), -2);
  runtime.call({{"command", "stop"}});
  EXPECT_EQ(all_four(runtime.handle()), std::vector<int>({-2, -2, -2, -2}));
}

}  // namespace
