// Time of one automatic calibration of a 1280x720 picture, per keypoint source:
// - colour: the board's colour patches (no model file), on a rendered board with sensor noise;
// - network: a keypoint network read from an ONNX file (a tiny one with a fixed output, written
//   at start by tools/keypoint_onnx: letterbox, blob, forward pass, decoding and suppression are
//   real, the inference of a trained network is not);
// - oracle: the renderer's own keypoints, so the pipeline alone (bull, starts, solves,
//   orientation, rating).
// Counters: ms_keypoints (the source's part), matched crossings, rms_px.
#include <benchmark/benchmark.h>

#include <memory>

#include "boardsim.h"
#include "calibration/auto_calibration.h"
#include "calibration/board_network.h"
#include "calibration/colour_keypoints.h"
#include "common/setup.h"
#include "engine/keypoint_network.h"
#include "engine/keypoint_oracle.h"

namespace {

namespace bs = orv::boardsim;
namespace cal = orv::calibration;

const bs::SimCamera& camera() {
  static const bs::SimCamera cam = bs::default_cameras(1280, 720, true, 3)[0];
  return cam;
}

const cv::Mat& picture() {
  static const cv::Mat image = [] {
    bs::RenderOptions options;
    options.noise_sigma = 2.0;
    options.seed = 1;
    return bs::render_view(camera(), bs::Scene{}, options);
  }();
  return image;
}

void calibrate(benchmark::State& state, cal::KeypointSource& source) {
  orv::runtime::ensure_single_threaded_opencv();
  const cv::Mat& image = picture();
  cal::CameraModel m;
  double keypoints_ms = 0;
  for (auto _ : state) {
    cal::auto_calibrate_image(source, m, image);
    keypoints_ms += m.ms_modell;
  }
  state.counters["ms_keypoints"] = keypoints_ms / static_cast<double>(state.iterations());
  state.counters["matched"] = m.kreuzungen_passend;
  state.counters["rms_px"] = m.rms_px;
  if (!m.ok) state.SkipWithError(m.grund.c_str());
}

void BM_AutoCalibrationColour(benchmark::State& state) {
  cal::ColourKeypoints source;
  calibrate(state, source);
}
BENCHMARK(BM_AutoCalibrationColour)->Unit(benchmark::kMillisecond);

void BM_AutoCalibrationNetwork(benchmark::State& state) {
  const orv::testing::ScratchFolder dir("orv-bench-network");
  const auto onnx = dir.path / "board.onnx";
  try {
    bs::KeypointNoise noise;
    noise.sigma_px = 0.3;
    orv::testing::write_keypoint_network(onnx, picture().size(),
                                         orv::testing::detections_of(bs::board_keypoints(camera(), noise)));
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  cal::ModelKeyText key;
  cal::BoardModel network(onnx.string(), key);
  calibrate(state, network);
}
BENCHMARK(BM_AutoCalibrationNetwork)->Unit(benchmark::kMillisecond);

void BM_AutoCalibrationOracle(benchmark::State& state) {
  bs::KeypointNoise noise;
  noise.sigma_px = 0.5;
  noise.dropout = 0.2;
  noise.outliers = 8;
  orv::testing::OracleKeypoints source(camera(), noise);
  calibrate(state, source);
}
BENCHMARK(BM_AutoCalibrationOracle)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
