// round_reports: writes the round reports of a rendered round as the library records them.
//
//   round_reports --out DIR --session TEXT [--seed N] [--size WxH]
//
// Renders a round of three darts and a takeout (tools/boardsim), feeds the three camera slots of
// the library's runtime with the pictures, frame f captured at exactly f / 30 s on the runtime's
// own clock, polls once per frame and lets the runtime's recorder write its segment folder into
// DIR (the runtime's "report_folder", with "evidence_session" TEXT). Nothing depends on how fast
// the machine is. Prints one JSON object: seed, width, height, the segment folders and, per
// DART_CANDIDATE decision in order, the reply's result. Status 1 with the reason on failure.
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "boardsim.h"
#include "capture/camera_open.h"
#include "capture/camera_slot.h"
#include "runtime/runtime.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace sim = orv::boardsim;

constexpr double kT0 = 100.0;       // capture time of frame 0, s
constexpr double kPollLag = 0.005;  // the poll runs 5 ms after the capture
constexpr int kStartupFrames = 4;   // the slots' start-up check finishes with frame 4

json matrix_json(const cv::Matx33d& h) {
  return {{h(0, 0), h(0, 1), h(0, 2)}, {h(1, 0), h(1, 1), h(1, 2)}, {h(2, 0), h(2, 1), h(2, 2)}};
}

void set_slots(bool running) {
  for (int c = 0; c < 3; ++c) {
    orv::capture::reset_for_open(*orv::capture::slot_at(c), 1400, 30);
    std::lock_guard<std::mutex> lock(orv::capture::slot_at(c)->mutex);
    orv::capture::slot_at(c)->running = running;
    orv::capture::slot_at(c)->opened = running;
  }
}

void set_startup_ready(bool ready) {
  for (int c = 0; c < 3; ++c) {
    std::lock_guard<std::mutex> lock(orv::capture::slot_at(c)->mutex);
    orv::capture::slot_at(c)->classic_startup_ready = ready;
  }
}

int fail(const std::string& reason) {
  std::cerr << "round_reports: " << reason << "\n";
  return 1;
}

int run(const fs::path& out, const std::string& session, unsigned seed, int width, int height) {
#if defined(__SANITIZE_THREAD__)
  // The renderer's parallel loops run on TBB, whose synchronisation ThreadSanitizer cannot see.
  cv::setNumThreads(1);
#endif
  sim::SequenceOptions options;
  options.width = width;
  options.height = height;
  options.lead_in_frames = 40;
  const sim::Sequence sequence = sim::make_sequence(sim::SequenceKind::Round, seed, options);

  char pattern[] = "/tmp/orv-round-reports-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return fail("mkdtemp");
  const fs::path references_folder = pattern;
  json references = json::array(), calibrations = json::array();
  for (int c = 0; c < 3; ++c) {
    const fs::path reference = references_folder / ("empty-" + std::to_string(c + 1) + ".png");
    if (!cv::imwrite(reference.string(), sim::render_frame(sequence, 0, c)))
      return fail("cannot write " + reference.string());
    references.push_back(reference.string());
    calibrations.push_back(matrix_json(sim::board_to_image(sequence.cameras[static_cast<std::size_t>(c)])));
  }
  const json config = {{"devices", {"fed-1", "fed-2", "fed-3"}},
                       {"width", width},
                       {"height", height},
                       {"fps", 30},
                       {"references", references},
                       {"calibrations", calibrations},
                       {"evidence_session", session},
                       {"report_folder", out.string()}};

  set_slots(true);
  double now_s = kT0 - 1.0;
  json darts = json::array();
  {
    orv::runtime::Runtime runtime;
    runtime.clock = [&now_s] { return now_s; };
    runtime.open_cameras = [](orv::runtime::Runtime&, const json&, const std::string&) {};
    runtime.width = width;
    runtime.height = height;
    runtime.fps = 30;
    runtime.reset_frame_rate_estimate();
    set_startup_ready(false);
    const json started = json::parse(runtime.call(json({{"command", "start"}, {"config", config}}).dump().c_str()));
    if (started.value("status", "") != "CAPTURE_STARTED") return fail("start: " + started.dump());
    const int frames = static_cast<int>(sequence.frames.size());
    for (int f = 0; f < frames; ++f) {
      const double captured = kT0 + f / 30.0;
      for (int c = 0; c < 3; ++c) {
        orv::capture::slot_at(c)->publish_frame(sim::render_frame(sequence, f, c), captured * 1000.0 - 1.0,
                                                captured * 1000.0);
      }
      if (f == kStartupFrames) set_startup_ready(true);
      now_s = captured + kPollLag;
      const json reply = json::parse(runtime.call(R"({"command":"poll"})"));
      if (reply.value("status", "") == "DETECTION" && reply.contains("result") &&
          reply["result"].value("status", "") == "DART_CANDIDATE") {
        darts.push_back(reply["result"]);
      }
    }
    // The writer runs at a low priority: give it all the time it needs.
    if (!runtime.report_recorder.stop(std::chrono::minutes(10))) return fail("the report writer did not finish");
  }
  set_slots(false);
  std::error_code ignored;
  fs::remove_all(references_folder, ignored);

  json segments = json::array();
  for (const auto& entry : fs::directory_iterator(out)) {
    if (entry.is_directory() && entry.path().filename().string().rfind("orv-", 0) == 0) {
      segments.push_back(entry.path().string());
    }
  }
  std::cout
      << json({{"seed", seed}, {"width", width}, {"height", height}, {"segments", segments}, {"darts", darts}}).dump()
      << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path out;
  std::string session;
  unsigned seed = 3;
  int width = 1280, height = 720;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--out")
      out = value;
    else if (key == "--session")
      session = value;
    else if (key == "--seed")
      seed = static_cast<unsigned>(std::stoul(value));
    else if (key == "--size") {
      if (std::sscanf(value.c_str(), "%dx%d", &width, &height) != 2) return fail("--size WxH");
    } else {
      return fail("unknown option " + key);
    }
  }
  if (out.empty() || session.empty())
    return fail("usage: round_reports --out DIR --session TEXT [--seed N] [--size WxH]");
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) return fail("cannot create " + out.string() + ": " + ec.message());
  try {
    return run(out, session, seed, width, height);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
