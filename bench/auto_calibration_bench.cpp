// Time of one automatic calibration of a 1280x720 picture, per keypoint source:
// - colour: the board's colour patches (no model file), on a rendered board with sensor noise;
// - network: a keypoint network read from an ONNX file (a tiny one with a fixed output, written
//   at start by tools/keypoint_onnx: letterbox, blob, forward pass, decoding and suppression are
//   real, the inference of a trained network is not);
// - oracle: the renderer's own keypoints, so the pipeline alone (bull, starts, solves,
//   orientation, rating).
// Counters: ms_keypoints (the source's part), matched crossings, rms_px.
//
// Boards (colour and oracle sources, with and without lens distortion): one iteration calibrates
// twelve rendered boards (four camera sets of three poses each) and rates each result against the
// renderer's camera: truth_px is the RMS pixel distance of the 100 wire crossings projected by the
// result and by the truth (for the colour source up to turns by an even number of segments, which
// colours cannot tell), farthest_crossing_px the largest single distance. A result more than
// 3 px off (RMS) is counted as wrong.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "boardsim.h"
#include "calibration/auto_calibration.h"
#include "calibration/board_geometry.h"
#include "calibration/board_network.h"
#include "calibration/board_orientation.h"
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

// The RMS and the largest pixel distance of the crossings projected by the result and by the
// truth; with `even_turns` at the best of the turns of the board by 0, 2, ..., 18 segments.
struct TruthDistance {
  double rms = 1e18;
  double worst = 1e18;
};
TruthDistance truth_px(const cal::CameraModel& m, const bs::SimCamera& truth, bool even_turns) {
  TruthDistance best;
  for (int k = 0; k < (even_turns ? 20 : 1); k += 2) {
    cal::CameraModel turned = m;
    turned.rvec = m.rvec.clone();
    cal::rotate_rvec_by_segments(turned.rvec, k);
    double sum = 0.0, worst = 0.0;
    const auto points = bs::crossing_points();
    for (const cv::Point3d& p : points) {
      const cv::Point2d d = cal::project_model_point(turned, {p.x, p.y}) - bs::project(truth, p);
      sum += d.dot(d);
      worst = std::max(worst, std::sqrt(d.dot(d)));
    }
    const double rms = std::sqrt(sum / static_cast<double>(points.size()));
    if (rms < best.rms) best = {rms, worst};
  }
  return best;
}

enum class Source { Colour, Oracle };

void calibrate_boards(benchmark::State& state, Source kind, bool distortion) {
  orv::runtime::ensure_single_threaded_opencv();
  struct Board {
    bs::SimCamera camera;
    cv::Mat image;
  };
  std::vector<Board> boards;
  for (int set = 1; set <= 4; ++set) {
    for (const bs::SimCamera& cam : bs::default_cameras(1280, 720, distortion, set)) {
      bs::RenderOptions options;
      options.noise_sigma = 2.0;
      options.seed = static_cast<unsigned>(set);
      boards.push_back({cam, bs::render_view(cam, bs::Scene{}, options)});
    }
  }
  double worst = 0, sum = 0, rms = 0, farthest = 0;
  int wrong = 0, failed = 0, fewest = 1 << 30;
  for (auto _ : state) {
    worst = sum = rms = farthest = 0;
    wrong = failed = 0;
    fewest = 1 << 30;
    for (std::size_t i = 0; i < boards.size(); ++i) {
      cal::CameraModel m;
      if (kind == Source::Colour) {
        cal::ColourKeypoints source;
        cal::auto_calibrate_image(source, m, boards[i].image);
      } else {
        bs::KeypointNoise noise;
        noise.sigma_px = 0.5;
        noise.dropout = 0.2;
        noise.outliers = 8;
        noise.seed = static_cast<unsigned>(i + 1);
        orv::testing::OracleKeypoints source(boards[i].camera, noise);
        cal::auto_calibrate_image(source, m, boards[i].image);
      }
      if (!m.ok) {
        ++failed;
        continue;
      }
      const TruthDistance distance = truth_px(m, boards[i].camera, kind == Source::Colour);
      const double off = distance.rms;
      worst = std::max(worst, off);
      farthest = std::max(farthest, distance.worst);
      sum += off;
      rms = std::max(rms, m.rms_px);
      fewest = std::min(fewest, m.kreuzungen_passend);
      if (off > 3.0) ++wrong;
    }
  }
  state.counters["boards"] = static_cast<double>(boards.size());
  state.counters["failed"] = failed;
  state.counters["wrong"] = wrong;
  state.counters["worst_truth_px"] = worst;
  state.counters["farthest_crossing_px"] = farthest;
  state.counters["mean_truth_px"] = sum / std::max<double>(1.0, static_cast<double>(boards.size()) - failed);
  state.counters["worst_rms_px"] = rms;
  state.counters["fewest_matched"] = fewest == (1 << 30) ? 0 : fewest;
}

void BM_BoardsColour(benchmark::State& state) { calibrate_boards(state, Source::Colour, state.range(0) != 0); }
BENCHMARK(BM_BoardsColour)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_BoardsOracle(benchmark::State& state) { calibrate_boards(state, Source::Oracle, state.range(0) != 0); }
BENCHMARK(BM_BoardsOracle)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
