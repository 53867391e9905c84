// Cost of the capture hot paths at 1280x720: publishing one frame (180-degree turn,
// quarter-size motion image, brightness) and one reduced copy; and of the renderer that feeds
// the tests and benchmarks: one 1280x720 view of a round (three darts, or darts and a hand).
#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>

#include <vector>

#include "boardsim.h"
#include "capture/camera_slot.h"
#include "common/setup.h"
#include "testclips.h"

namespace {

cv::Mat board_frame() {
  orv::testclips::ClipSpec spec;
  return orv::testclips::render_frame(spec, 0);
}

void BM_PublishFrame(benchmark::State& state) {
  orv::runtime::ensure_single_threaded_opencv();
  orv::capture::set_rotation(0, 180);
  orv::capture::CameraSlot& slot = *orv::capture::slot_at(0);
  const cv::Mat source = board_frame();
  double t = 0;
  for (auto _ : state) {
    state.PauseTiming();
    cv::Mat frame = source.clone();  // the reader hands over a fresh frame every time
    state.ResumeTiming();
    slot.publish_frame(frame, t, t);
    t += 33.3;
  }
  orv::capture::set_rotation(0, 0);
}
BENCHMARK(BM_PublishFrame)->Unit(benchmark::kMicrosecond);

void BM_CopyReduced(benchmark::State& state) {
  orv::runtime::ensure_single_threaded_opencv();
  const int factor = static_cast<int>(state.range(0));
  orv::capture::CameraSlot& slot = *orv::capture::slot_at(1);
  const cv::Mat source = board_frame();
  for (int i = 0; i < 3; ++i) slot.publish_frame(source.clone(), i * 33.0, i * 33.0);
  const std::size_t len = static_cast<std::size_t>((1280 + factor - 1) / factor) *
                          ((720 + factor - 1) / factor) * 3;
  std::vector<unsigned char> dst(len);
  int newest;
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    newest = slot.latest_frame_number;
  }
  // Alternate between the two older frames: neither cache serves them, so every copy reduces.
  const int older = newest - 2, old = newest - 1;
  int number = older;
  for (auto _ : state) {
    if (orv::capture::copy_frame(1, number, factor, dst.data(), len) != 1) {
      state.SkipWithError("copy failed");
      break;
    }
    number = number == older ? old : older;
  }
}
BENCHMARK(BM_CopyReduced)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

// Arguments: 0 three darts, 1 darts and a hand; the number of OpenCV threads (0: all).
void BM_RenderView(benchmark::State& state) {
  namespace bs = orv::boardsim;
  static const bs::Sequence seq = bs::make_sequence(bs::SequenceKind::Round, 3);
  int frame = seq.darts.at(2).lands + 2;
  if (state.range(0) == 1) {
    while (seq.frames[static_cast<std::size_t>(frame)].hands.empty()) ++frame;
    frame += 8;
  }
  const int threads = cv::getNumThreads();
  if (state.range(1) > 0) cv::setNumThreads(static_cast<int>(state.range(1)));
  for (int c = 0; c < 3; ++c) bs::render_frame(seq, 0, c);  // tables and empty boards
  int camera = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bs::render_frame(seq, frame, camera));
    camera = (camera + 1) % 3;
  }
  cv::setNumThreads(threads);
}
BENCHMARK(BM_RenderView)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
