// The board video's costs: the H.264 encode time of one 640-pixel picture, the CPU the WebRTC
// worker spends per viewer, and the time from a frame's capture to the browser showing it.
//
// The first part encodes rendered board pictures with the worker's encoder alone. The second runs
// the station's side for real: the cloud double with its viewer page, the cloud session thread
// (sign-in, board socket, the WebRTC worker it starts), three virtual cameras replaying a rendered
// board through the real library, and headless Chromium as the web game, all inside a network
// namespace (root) so that ICE has host addresses and nothing leaves the machine. It adds one
// viewer after another (camera 1, 2, 3, raw view, at the rate asked for) and measures the
// process's CPU and the worker thread's own over each stage. Every frame carries its clip index
// in black and white blocks; the page reads them from each picture it shows, so a shown picture is
// matched to its capture (capture times are the library's, taken over to the wall clock, and the
// page's presentation times are wall-clock too).
//
//   rtc_bench [--seconds S] [--fps F]     (S per stage, default 8; F default 20)
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <thread>

#include "cloud/session.h"
#include "media/media_state.h"
#include "rtc/spawn.h"
#include "cloud/threads.h"
#include "cloud_double.h"
#include "native_loader/native_loader.h"
#include "platform/thread_name.h"
#include "rtc/encoder.h"
#include "support/browser.h"
#include "testclips.h"

namespace {

namespace fs = std::filesystem;
using namespace orv;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using core::json::Json;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kClipFrames = 300;  // ten seconds at 30 fps before the index repeats
constexpr int kCodeBits = 9;
constexpr int kBlock = 48;  // pixels per code block in the camera picture

[[noreturn]] void fail(const std::string& what) {
  fmt::print(stderr, "rtc_bench: {}\n", what);
  std::exit(1);
}

double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return NAN;
  std::sort(samples.begin(), samples.end());
  const auto rank = static_cast<std::size_t>(std::ceil(samples.size() * p / 100.0));
  return samples[rank > 0 ? rank - 1 : 0];
}

// A rendered board with the frame's index in blocks along the top-left edge (white = 1).
cv::Mat coded_frame(int camera, int index) {
  testclips::ClipSpec spec;
  spec.camera = camera;
  cv::Mat picture = testclips::render_frame(spec, index);
  for (int bit = 0; bit < kCodeBits; ++bit) {
    const bool one = ((index >> bit) & 1) != 0;
    cv::rectangle(picture, cv::Rect(bit * kBlock, 0, kBlock, kBlock), one ? cv::Scalar::all(255) : cv::Scalar::all(0),
                  cv::FILLED);
  }
  return picture;
}

int code_of(const cv::Mat& bgr) {
  int index = 0;
  for (int bit = 0; bit < kCodeBits; ++bit) {
    const cv::Vec3b& p = bgr.at<cv::Vec3b>(kBlock / 2, bit * kBlock + kBlock / 2);
    if ((p[0] + p[1] + p[2]) / 3 > 128) index |= 1 << bit;
  }
  return index;
}

// One encoder per picture size, as the worker has one per source: the camera's view (640x360)
// and the board view (640x640).
void encode_part() {
  for (const cv::Size size : {cv::Size(640, 360), cv::Size(640, 640)}) {
    auto encoder = rtc::H264Encoder::create(20.0f);
    if (!encoder.ok()) fail(encoder.error().full());
    std::vector<double> ms;
    std::size_t bytes = 0;
    for (int i = 0; i < 200; ++i) {
      cv::Mat small;
      cv::resize(coded_frame(0, i), small, size, 0, 0, cv::INTER_AREA);
      cv::Mat i420;
      cv::cvtColor(small, i420, cv::COLOR_BGR2YUV_I420);
      const auto start = Clock::now();
      auto unit = encoder->encode({static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height),
                                   std::span<const std::uint8_t>(i420.data, i420.total())});
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (!unit.ok()) fail(unit.error().full());
      bytes += unit->size();
    }
    fmt::print("encode {}x{} rendered board (OpenH264, one thread): p50 {:.2f} ms  p95 {:.2f} ms  max {:.2f} ms "
               "(first picture included), {:.1f} kB per picture\n",
               size.width, size.height, percentile(ms, 50), percentile(ms, 95), percentile(ms, 100),
               bytes / 200.0 / 1000.0);
  }
}

double cpu_seconds_of_process() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of one thread of this process (user + system), from /proc.
double cpu_seconds_of_thread(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0.0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  std::vector<std::string> rest;
  while (fields >> field) rest.push_back(field);
  if (rest.size() < 13) return 0.0;
  return (std::stod(rest[11]) + std::stod(rest[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

pid_t worker_thread() {
  for (const auto& [tid, name] : platform::registered_threads()) {
    if (name == "orv-webrtc" && fs::exists("/proc/self/task/" + std::to_string(tid))) return tid;
  }
  return 0;
}

// The page's hook: reads the code of every picture session "c1" shows.
constexpr const char* kReadCodes = R"JS(
  (() => {
    const s = viewer.session('c1');
    window.codes = [];
    const canvas = document.createElement('canvas');
    const context = canvas.getContext('2d', {willReadFrequently: true});
    s.onFrame = (video, metadata) => {
      const at = performance.timeOrigin + metadata.presentationTime;
      canvas.width = video.videoWidth; canvas.height = video.videoHeight;
      context.drawImage(video, 0, 0);
      const block = 48 * video.videoWidth / 1280;
      let index = 0;
      for (let bit = 0; bit < 9; ++bit) {
        const p = context.getImageData(Math.floor(bit * block + block / 2), Math.floor(block / 2), 1, 1).data;
        if ((p[0] + p[1] + p[2]) / 3 > 128) index |= 1 << bit;
      }
      window.codes.push([index, at]);
    };
    return true;
  })()
)JS";

}  // namespace

int main(int argc, char** argv) {
  int seconds = 8;
  int fps = 20;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::max(2, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--fps") == 0 && i + 1 < argc) {
      fps = std::clamp(std::atoi(argv[++i]), 5, 24);
    } else {
      fmt::print(stderr, "usage: rtc_bench [--seconds S] [--fps F]\n");
      return 2;
    }
  }
  encode_part();

  std::string why;
  auto space = testing::NetworkNamespace::create(why);
  if (!space) fail(why + " (the live part needs root)");
  if (!space->enter()) fail("cannot enter the network namespace");
  char pattern[] = "/tmp/orv-rtc-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) fail("cannot create a folder in /tmp");
  const fs::path folder = pattern;

  // Three cameras replay the coded board.
  for (int camera = 0; camera < 3; ++camera) {
    cv::VideoWriter writer((folder / fmt::format("cam{}.avi", camera)).string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                           30, cv::Size(kWidth, kHeight));
    if (!writer.isOpened()) fail("cannot write the clips");
    for (int i = 0; i < kClipFrames; ++i) writer.write(coded_frame(camera, i));
  }
  tools::NativeLibrary library(ORV_LIBRARY_PATH);
  for (int camera = 0; camera < 3; ++camera) {
    const std::string device = fmt::format("{}|{}", camera, (folder / fmt::format("cam{}.avi", camera)).string());
    if (library.open(camera, device.c_str(), kWidth, kHeight, 30, "MJPG", 1400) != 0) fail("cannot open the cameras");
  }

  {
    cloud_double::Options options;
    options.folder = folder / "ca";
    auto cloud = cloud_double::CloudDouble::start(options);
    if (!cloud.ok()) fail(cloud.error().full());
    (*cloud)->add_account({"bench", "bench", 7, "Bench"});
    cloud_double::BoardAuthPolicy auth;
    auth.webrtc_version = 1;
    (*cloud)->set_board_auth(auth);

    cloud::CloudSetup setup;
    setup.endpoint.host = "localhost";
    setup.endpoint.port = (*cloud)->port();
    setup.endpoint.extra_ca_file = (*cloud)->ca().ca_file;
    setup.data_dir = folder / "data";
    setup.key_file = folder / "session.key";
    setup.clock = core::unowned(core::system_clock());
    cloud::SessionOptions session_options;
    session_options.journal_file = folder / "events.sqlite";
    // What the service does for its session: the media record and the WebRTC worker's port.
    auto media_state = std::make_shared<media::SharedMediaState>();
    rtc::attach_webrtc_port(session_options.ports, {ORV_LIBRARY_PATH, media_state, setup.clock, {}});
    cloud::CloudSession session =
        cloud::spawn_cloud_session_thread(cloud::SignInRequest("bench", "bench", false), setup, session_options);
    if (!(*cloud)->wait_for_board_messages("rtc_publisher_ready", 1, 30s)) fail("the board did not start its video");

    // The service's part: each camera's newest frame into the media record, pinned for rendering;
    // camera 0's capture instants by clip index, on the wall clock.
    std::mutex captures_mutex;
    std::multimap<int, double> captures;  // clip index -> capture wall ms
    std::atomic<bool> feeding{true};
    std::vector<std::thread> feeders;
    for (int camera = 0; camera < 3; ++camera) {
      feeders.emplace_back([&, camera] {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 3);
        while (feeding) {
          int number = 0;
          if (library.wait(camera, 200, pixels.data(), pixels.size(), &number, nullptr) != 1) continue;
          library.pin(camera, number);
          const double captured = library.received(camera, number);
          if (camera == 0) {
            const double wall = core::unix_ms_now() - (library.monotonic_seconds() - captured) * 1000.0;
            const int index = code_of(cv::Mat(kHeight, kWidth, CV_8UC3, pixels.data()));
            std::lock_guard<std::mutex> lock(captures_mutex);
            captures.emplace(index, wall);
          }
          media::MediaFrame frame;
          frame.published_at = core::system_clock().now();
          frame.frame_number = static_cast<std::uint32_t>(number);
          frame.timestamp = captured;
          frame.width = kWidth;
          frame.height = kHeight;
          frame.board_to_image = {1.2, 0, 640, 0, 1.2, 360, 0, 0, 1};
          media::publish_frame(*media_state, static_cast<std::size_t>(camera), std::move(frame));
        }
      });
    }

    testing::Browser browser(testing::spki_sha256((*cloud)->ca().cert_file));
    if (!browser.started() || !browser.open(fmt::format("https://127.0.0.1:{}/viewer", (*cloud)->port()))) {
      fail("Chromium did not start");
    }
    if (!browser.wait_for("typeof viewer === 'object' && viewer.config().publisherReady")) fail("the viewer page did not load");

    fmt::print("live: {} s per stage, viewers at {} fps on cameras 1..3 (raw view), 1280x720 MJPG cameras at 30 fps\n",
               seconds, fps);
    double baseline = 0.0;
    for (int viewers = 0; viewers <= 3; ++viewers) {
      if (viewers > 0) {
        const std::string id = fmt::format("c{}", viewers);
        browser.evaluate(fmt::format("viewer.start({{sessionId: '{}', camera: {}, view: 'raw', fps: {}}})", id,
                                     viewers - 1, fps));
        if (!browser.wait_for(fmt::format("viewer.state('{}').frames >= 5", id), 60s)) fail("viewer " + id + " saw nothing");
        if (viewers == 1) browser.evaluate(kReadCodes);
      }
      const pid_t worker = worker_thread();
      const double process_before = cpu_seconds_of_process();
      const double worker_before = worker != 0 ? cpu_seconds_of_thread(worker) : 0.0;
      const auto start = Clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      const double wall = std::chrono::duration<double>(Clock::now() - start).count();
      const double process = (cpu_seconds_of_process() - process_before) / wall * 100.0;
      const double own = worker != 0 ? (cpu_seconds_of_thread(worker) - worker_before) / wall * 100.0 : 0.0;
      if (viewers == 0) baseline = process;
      const Json status = media_state->with([](const media::MediaState& s) { return s.webrtc_status; });
      fmt::print("  {} viewer(s): process {:5.1f} % of a core ({:+5.1f} % per viewer over none), worker thread {:4.1f} %, "
                 "worker's render+encode {} ms\n",
                 viewers, process, viewers > 0 ? (process - baseline) / viewers : 0.0, own,
                 status.contains("last_encode_ms") ? fmt::format("{:.2f}", status["last_encode_ms"].get<double>())
                                                   : std::string("-"));
    }

    const Json codes = browser.evaluate("window.codes");
    std::vector<double> latency;
    {
      std::lock_guard<std::mutex> lock(captures_mutex);
      for (const Json& shown : codes) {
        const int index = shown[0].get<int>();
        const double at = shown[1].get<double>();
        // The latest capture of that index before the picture was shown (the clip repeats).
        double best = -1.0;
        const auto [from, to] = captures.equal_range(index);
        for (auto it = from; it != to; ++it) {
          if (it->second <= at && it->second > best) best = it->second;
        }
        if (best > 0.0 && at - best < 5000.0) latency.push_back(at - best);
      }
    }
    fmt::print("glass to browser (capture -> shown), camera 1 raw: p50 {:.1f} ms  p95 {:.1f} ms  max {:.1f} ms over {} "
               "pictures\n",
               percentile(latency, 50), percentile(latency, 95), percentile(latency, 100), latency.size());
    feeding = false;
    for (auto& feeder : feeders) feeder.join();
  }
  for (int camera = 0; camera < 3; ++camera) library.close(camera);
  cloud::wait_for_detached_threads(30s);
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
