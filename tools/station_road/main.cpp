// station_road: the station on its built-in default. Renders a round of darts for three virtual
// cameras, starts the cloud double on loopback as the web game, runs orvane-native's recognition
// service on the clips, signs in, starts the board with the renderer's calibration and prints
// each dart as the double's game receives and acknowledges it, with the journal's receipt.
// --window runs the program's window on the display instead (it signs in through its sign-in
// page, starts the board and shows each dart on its play page) until the window is closed;
// --offscreen runs that window without a display and ends after the round; --pictures DIR saves
// the window's play page per dart there; --sign-in-by-hand leaves the sign-in to the user;
// --one-round ends the window on the display after the round, as offscreen.
//
//   station_road [--seed N] [--fps N] [--size WxH] [--keep]
//                [--window | --offscreen] [--pictures DIR] [--sign-in-by-hand] [--one-round]
//                [--stall-dart N [--late-answer-after S | --late-refusal-after S]]
//                [--light FRAME:GAIN]... [--move-camera FRAME:CAMERA:DX:DY]...
// --light: from that frame of the round on the room's light is GAIN times what it was;
// --move-camera: from that frame on camera 1..3's picture is moved by DX, DY pixels (a knocked
// camera). The clips loop, so the room changes back as each round starts again.
// --stall-dart N: the game receives dart N of the first round and never answers it;
// --late-answer-after S: once the game applied a newer revision of that dart (the user's send
// from the review) or the user discarded it, it answers the stalled copy "applied" S seconds
// later; --late-refusal-after S: once the station held that dart for the review, the game
// refuses the stalled copy S seconds later ("rejected", reason "turn_over").
//   station_road --lay-out FOLDER [--seed N] [--fps N] [--size WxH]
// --lay-out only renders the round into FOLDER/cameras, lays out the account's profile in
// FOLDER/data as the window road does and prints the active calibration's start configuration,
// for a road driven from outside (tools/fault_runs).
//   station_road --clips FOLDER [--darts K] [--seed N] [--fps N] [--size WxH]
// --clips renders the same round's clips into FOLDER only; with --darts K only its first K darts
// land and the hand pulls those: a shorter visit of the same round (the fault runs' darts pulled
// after a start).
#include "station_road.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  orv::station_road::Options options;
  bool keep = false;
  bool one_round = false;
  std::string lay_out;
  std::string clips;
  int darts = 0;
  struct RoomStep {
    int frame = 0;
    double light = 1.0;
    int camera = 0;
    int dx = 0, dy = 0;
  };
  std::vector<RoomStep> room;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const bool has_value = i + 1 < argc;
    if (option == "--keep") {
      keep = true;
    } else if (option == "--window") {
      options.window = options.shown = options.until_closed = true;
    } else if (option == "--offscreen") {
      options.window = true;
      options.shown = options.until_closed = false;
    } else if (option == "--one-round") {
      one_round = true;
    } else if (option == "--sign-in-by-hand") {
      options.sign_in = false;
    } else if (option == "--lay-out" && has_value) {
      lay_out = argv[++i];
    } else if (option == "--clips" && has_value) {
      clips = argv[++i];
    } else if (option == "--darts" && has_value) {
      darts = std::atoi(argv[++i]);
      if (darts < 1) options.width = 0;
    } else if (option == "--stall-dart" && has_value) {
      options.stall_dart = std::atoi(argv[++i]);
      if (options.stall_dart < 1 || options.stall_dart > 3) options.width = 0;
    } else if ((option == "--late-answer-after" || option == "--late-refusal-after") && has_value) {
      const int seconds = std::atoi(argv[++i]);
      if (options.late_answer_after || seconds < 0) options.width = 0;
      options.late_answer_after = std::chrono::seconds(seconds);
      options.late_refusal = option == "--late-refusal-after";
    } else if (option == "--light" && has_value) {
      RoomStep step;
      if (std::sscanf(argv[++i], "%d:%lf", &step.frame, &step.light) != 2 || step.frame < 0 || !(step.light > 0.0) ||
          step.light > 10.0) {
        options.width = 0;
      }
      room.push_back(step);
    } else if (option == "--move-camera" && has_value) {
      RoomStep step;
      if (std::sscanf(argv[++i], "%d:%d:%d:%d", &step.frame, &step.camera, &step.dx, &step.dy) != 4 ||
          step.frame < 0 || step.camera < 1 || step.camera > 3) {
        options.width = 0;
      }
      room.push_back(step);
    } else if (option == "--pictures" && has_value) {
      options.pictures = fs::absolute(argv[++i]);
    } else if (option == "--seed" && has_value) {
      options.seed = static_cast<unsigned>(std::atoi(argv[++i]));
    } else if (option == "--fps" && has_value) {
      options.fps = std::atoi(argv[++i]);
    } else if (option == "--size" && has_value) {
      if (std::sscanf(argv[++i], "%dx%d", &options.width, &options.height) != 2) options.width = 0;
    } else {
      options.width = 0;
    }
    if (options.width < 64 || options.height < 64 || options.fps < 5 || options.fps > 120) {
      fmt::print(stderr,
                 "usage: station_road [--seed N] [--fps N (5-120)] [--size WxH] [--keep] [--window | --offscreen]\n"
                 "                    [--pictures DIR] [--sign-in-by-hand] [--one-round]\n"
                 "                    [--stall-dart N (1-3) [--late-answer-after S | --late-refusal-after S]]\n"
                 "                    [--light FRAME:GAIN]... [--move-camera FRAME:CAMERA:DX:DY]...\n"
                 "       station_road --lay-out FOLDER [--seed N] [--fps N] [--size WxH]\n"
                 "       station_road --clips FOLDER [--darts K] [--seed N] [--fps N] [--size WxH]\n");
      return 2;
    }
  }
  if (one_round) options.until_closed = false;
  if (!room.empty()) {
    options.edit_sequence = [room](orv::boardsim::Sequence& sequence) {
      for (const RoomStep& step : room) {
        if (step.camera > 0) {
          orv::boardsim::move_camera(sequence, step.frame, step.camera - 1, {step.dx, step.dy});
        } else {
          orv::boardsim::change_light(sequence, step.frame, step.light);
        }
      }
    };
  }
  if (options.late_answer_after && options.stall_dart == 0) {
    fmt::print(stderr, "--late-answer-after and --late-refusal-after need --stall-dart\n");
    return 2;
  }
  if (!clips.empty()) {
    options.folder = fs::absolute(clips);
    if (orv::core::Status rendered = orv::station_road::render_clips(options, darts); !rendered.ok()) {
      fmt::print(stderr, "Error: {}\n", rendered.error().full());
      return 1;
    }
    return 0;
  }
  if (!lay_out.empty()) {
    options.folder = fs::absolute(lay_out);
    auto config = orv::station_road::lay_out(options);
    if (!config.ok()) {
      fmt::print(stderr, "Error: {}\n", config.error().full());
      return 1;
    }
    fmt::print("{}\n", config->dump());
    return 0;
  }
  std::string pattern = (fs::temp_directory_path() / "orv-station-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    fmt::print(stderr, "Error: cannot create a folder in {}\n", fs::temp_directory_path().string());
    return 1;
  }
  options.folder = pattern;
  options.program = ORV_PROGRAM_PATH;

  auto outcome = orv::station_road::run(options, [](const std::string& line) {
    fmt::print("{}\n", line);
    std::fflush(stdout);
  });
  int status = 0;
  if (!outcome.ok()) {
    fmt::print(stderr, "Error: {}\n", outcome.error().full());
    status = 1;
  } else {
    std::size_t applied = 0, throws = 0;
    for (const auto& delivery : outcome->deliveries) {
      if (delivery.kind != "orv.throw") continue;
      ++throws;
      if (delivery.receipt == "applied") ++applied;
    }
    fmt::print("{} darts rendered, {} throws received by the game, {} applied in the journal; round {}\n",
               outcome->sequence.darts.size(), throws, applied,
               outcome->round_finished ? "finished" : "not finished");
    if (!options.pictures.empty()) {
      fmt::print("{} pictures of the play page in {}\n", outcome->pictures.size(), options.pictures.string());
    }
    // A window the user closed early ends the road without a finished round: that is no failure.
    if (!outcome->round_finished && !options.until_closed) status = 1;
  }
  if (keep) {
    fmt::print("kept {}\n", options.folder.string());
  } else {
    std::error_code ec;
    fs::remove_all(options.folder, ec);
  }
  return status;
}
