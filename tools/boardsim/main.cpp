// boardsim: writes a board scene as three MJPG videos with its ground truth.
//
//   boardsim --out FOLDER [--sequence NAME] [--seed N] [--fps N] [--size WxH] [--distortion]
//            [--png] [--clean] [--jitter PX] [--hand-rest FRAMES]
//            [--light FRAME:GAIN]... [--move-camera FRAME:CAMERA:DX:DY]...
//   boardsim --list
// --light: from that frame on the room's light is GAIN times what it was; --move-camera: from
// that frame on camera 1..3's picture is moved by DX, DY pixels (a knocked camera).
#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "boardsim.h"

namespace {

// Succeeds only when the whole text is one number: "12x" stops early and fails, and so do empty
// text, a leading space and a leading plus sign.
template <typename T>
bool parse_number(std::string_view text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Splits at the first x, as in "1280x720". The width may already be written when the height fails;
// main then leaves through usage().
bool parse_size(std::string_view text, int& width, int& height) {
  const std::size_t x = text.find('x');
  return x != std::string_view::npos && parse_number(text.substr(0, x), width) &&
         parse_number(text.substr(x + 1), height);
}

// "a:b:c" into its parts.
std::vector<std::string_view> fields(std::string_view text) {
  // Empty parts are kept: "3:" gives "3" and "", and the empty one is later refused by
  // parse_number. Text without a colon comes back as a single part. The views point into the
  // argument text.
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    const std::size_t colon = text.find(':', at);
    out.push_back(text.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at));
    if (colon == std::string_view::npos) return out;
    at = colon + 1;
  }
}

struct LightStep {
  int frame = 0;
  double gain = 1.0;
};

struct CameraMove {
  int frame = 0;
  int camera = 1;
  int dx = 0, dy = 0;
};

// The gain must lie strictly between 0 and 10. A parsed NaN or infinity fails these comparisons as
// well.
bool parse_light(std::string_view text, LightStep& step) {
  const auto f = fields(text);
  return f.size() == 2 && parse_number(f[0], step.frame) && step.frame >= 0 && parse_number(f[1], step.gain) &&
         step.gain > 0.0 && step.gain < 10.0;
}

// Cameras count from 1 here; main subtracts 1 before calling move_camera.
bool parse_move(std::string_view text, CameraMove& move) {
  const auto f = fields(text);
  return f.size() == 4 && parse_number(f[0], move.frame) && move.frame >= 0 && parse_number(f[1], move.camera) &&
         move.camera >= 1 && move.camera <= 3 && parse_number(f[2], move.dx) && parse_number(f[3], move.dy);
}

// Exit code 2 stands for a bad command line, as it does for an unknown sequence or size in main; a
// failure while making or writing the scene gives 1.
int usage() {
  std::fputs(
      "usage: boardsim --out FOLDER [--sequence NAME] [--seed N] [--fps N] [--size WxH]\n"
      "                [--distortion] [--png] [--clean] [--jitter PX] [--hand-rest FRAMES]\n"
      "                [--light FRAME:GAIN]... [--move-camera FRAME:CAMERA:DX:DY]...\n"
      "       boardsim --list\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  namespace bs = orv::boardsim;
  std::string out;
  std::string sequence = "round";
  unsigned seed = 1;
  bs::SequenceOptions options;
  bs::WriteOptions write;
  std::vector<LightStep> lights;
  std::vector<CameraMove> moves;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option that needs a value but comes last fails its test below and falls through to the
    // "unknown or incomplete" branch.
    const bool has_value = i + 1 < argc;
    // Acts at once: options after it are not read, and --out is not needed.
    if (arg == "--list") {
      for (const std::string& name : bs::sequence_names()) fmt::print("{}\n", name);
      return 0;
    } else if (arg == "--distortion") {
      options.distortion = true;
    } else if (arg == "--png") {
      write.png = true;
    } else if (arg == "--clean") {
      options.clean = true;
    } else if (arg == "--out" && has_value) {
      out = argv[++i];
    } else if (arg == "--sequence" && has_value) {
      sequence = argv[++i];
    } else if (arg == "--jitter" && has_value) {
      if (!parse_number(std::string_view(argv[++i]), options.jitter_px)) return usage();
    } else if (arg == "--hand-rest" && has_value) {
      if (!parse_number(std::string_view(argv[++i]), options.hand_rest_frames)) return usage();
    } else if (arg == "--light" && has_value) {
      // The new element is filled in place, so repeated options pile up in command-line order. A
      // failed parse leaves a half-filled element behind, which does not matter because the
      // program ends.
      if (!parse_light(argv[++i], lights.emplace_back())) return usage();
    } else if (arg == "--move-camera" && has_value) {
      if (!parse_move(argv[++i], moves.emplace_back())) return usage();
    } else if (arg == "--seed" && has_value) {
      if (!parse_number(std::string_view(argv[++i]), seed)) return usage();
    } else if (arg == "--fps" && has_value) {
      if (!parse_number(std::string_view(argv[++i]), write.fps)) return usage();
    } else if (arg == "--size" && has_value) {
      if (!parse_size(argv[++i], options.width, options.height)) return usage();
    } else {
      fmt::print(stderr, "unknown or incomplete option {}\n", arg);
      return usage();
    }
  }
  if (out.empty()) return usage();
  const auto kind = bs::sequence_kind(sequence);
  if (!kind) {
    fmt::print(stderr, "unknown sequence {} (boardsim --list names them)\n", sequence);
    return 2;
  }
  // For example, 1280x720 passes, while 1920x1080 is refused because 1080 leaves 8 over a multiple
  // of 16.
  if (options.width <= 0 || options.height <= 0 || options.width % 16 != 0 ||
      options.height % 16 != 0 || options.width > 7680 || options.height > 4320) {
    fmt::print(stderr, "--size {}x{}: both sides must be multiples of 16, at most 7680x4320\n",
               options.width, options.height);
    return 2;
  }

  const auto start = std::chrono::steady_clock::now();
  bs::Sequence seq;
  std::string error;
  try {
    seq = bs::make_sequence(*kind, seed, options);
    // The scene has to exist before it can be altered. Light steps go first, then camera moves,
    // both in command-line order.
    for (const LightStep& step : lights) bs::change_light(seq, step.frame, step.gain);
    for (const CameraMove& move : moves) bs::move_camera(seq, move.frame, move.camera - 1, {move.dx, move.dy});
    // Failure reaches the check below in two ways, as a returned message or as an exception's
    // text. An empty string means success.
    error = bs::write_sequence(out, seq, write);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) {
    fmt::print(stderr, "boardsim: {}\n", error);
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fmt::print("{}: {} frames x 3 cameras, {} darts, written to {} in {:.1f} s\n", seq.name,
             seq.frames.size(), seq.darts.size(), out, seconds);
  return 0;
}
