// The station's road on its built-in default: a rendered round replayed by three virtual cameras
// into the real program's recognition service (orvane-native --service-stdio), and the cloud
// double on loopback as the web game. The road renders the round, starts the double with its
// test CA, an account and a running game, starts the program pointed at it (ORVANE_CLOUD_HOST,
// ORVANE_CLOUD_CA_FILE, ORV_VIRTUAL_CAMERAS), signs in, starts the board with the renderer's
// calibration as the account's reviewed calibration, and reports each event as the double's game
// receives and acknowledges it, with the receipt the journal records for it.
//
// With `window` the road runs the program's window instead (on the display, or offscreen): the
// road lays out the account's profile as a set-up station has it (the calibration active, the
// terms accepted), the window signs in through its sign-in page (the road hands it the account
// on its standard input) and starts the board on its own, as it does for a user, and shows each
// dart on its play page; with `pictures` the window saves its play page per dart as a PNG.
#pragma once

#include "boardsim.h"
#include "core/error.h"
#include "core/json.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orv::station_road {

struct Delivery;

struct Options {
  unsigned seed = 1;
  int fps = 30;
  int width = 1280;
  int height = 720;
  int lead_in_frames = 0;  // empty-board frames before the first dart; 0: four seconds
  std::filesystem::path folder;   // the road's own folder (clips, data, the double's CA); must exist
  std::filesystem::path program;  // orvane-native, with the library beside it
  // How long after the round's last frame the road waits for the rest of the deliveries.
  std::chrono::seconds grace{90};

  bool window = false;       // the program's window instead of its service alone
  bool shown = false;        // window: on the display; else offscreen
  bool sign_in = true;       // window: the road signs in through the sign-in page; else the user
  bool until_closed = false; // window: run on after the round until the window is closed
  std::filesystem::path pictures;  // window: where the play page's PNGs go; empty: none
  // window: called on every pass of the road's loop with the program's process id, the round's
  // events so far included; returning false closes the window as its close button does.
  std::function<bool(int pid, const std::vector<Delivery>& deliveries)> watch;
  // The round's sequence instead of the rendered round (an empty board, say); unset: a round
  // of the seed. Its clips loop as the round's do.
  std::function<void(boardsim::Sequence&)> edit_sequence;
  // The game stalls on the first round's event `stall_dart` (1-3; 0: none): it receives it and
  // never answers it (cloud_double::AckMode::Stalled).
  int stall_dart = 0;
  // window: once the game applied a newer revision of the stalled dart (the user's "Trotzdem
  // senden") or the user discarded it ("Verwerfen"), it answers the stalled copy "applied" this
  // much later (CloudDouble::answer_stall); with late_refusal, once the station held the dart for
  // the review, it refuses the copy this much later ("rejected", "turn_over"); unset: never.
  std::optional<std::chrono::seconds> late_answer_after;
  bool late_refusal = false;
};

// Lays out the double's account in the data folder `data` as a set-up station has it: the
// program's one-time camera reset done, the three cameras of `start_config` (the renderer's start
// configuration of the clips) and their mode saved as the camera selection, the renderer's
// calibration made with them saved and active, the terms accepted (without sharing).
core::Status prepare_profile(const std::filesystem::path& data, const core::json::Json& start_config);

// Renders the round of `options` into options.folder/cameras and lays out the double's account
// in options.folder/data as prepare_profile does, for a road driven from outside; returns the
// start configuration of the account's active calibration.
core::Result<core::json::Json> lay_out(const Options& options);

// Renders the round of `options` into options.folder as lay_out does, without a profile: with
// `darts` > 0 only its first `darts` darts land and the hand pulls those (the frames before the
// first dart left out are the round's own). For clips that show another visit of the same round.
core::Status render_clips(const Options& options, int darts);

// The account of the cloud double.
inline constexpr const char* kUser = "demo";
inline constexpr const char* kPassword = "demo";

// When each stage of a throw's road was done, in seconds on the steady clock (the cameras'
// clock); unset where the stage left no trace. Traced on the service road only.
struct RoadTimes {
  std::optional<double> detected;  // the DETECTION reply: its frames' capture time + capture_to_result_ms
  std::optional<double> inbox_stored;  // its packet first seen in the recognition inbox
  std::optional<double> built;         // the service built the throw (the envelope's "ts")
  std::optional<double> recorded;      // the journal's record (queued_ms)
  std::optional<double> sent;          // the board socket's first send (first_send_ms)
  double acknowledged = 0.0;           // the game's acknowledgement
  std::optional<double> receipt;       // the journal's receipt (ack_ms)
  std::optional<double> durable_inbox_ms;  // the inbox store's own duration, as the packet reports it
};

// One event as the game received it.
struct Delivery {
  double at_s = 0.0;  // when the game answered it, in seconds since the start was sent
  std::string kind;   // "orv.throw", "orv.throw.correction", "orv.takeout"
  core::json::Json envelope;
  std::string ack;     // the game's acknowledgement
  std::vector<std::string> problems;  // what the game's checks found
  std::string receipt;  // the journal's receipt once final, else "pending" or "missing"
  std::optional<std::int64_t> record_to_receipt_ms;  // the journal's ack time − its record time
  std::string line;     // as printed
  std::optional<RoadTimes> road;  // throws and corrections on the service road
};

struct Outcome {
  boardsim::Sequence sequence;
  std::vector<Delivery> deliveries;
  bool round_finished = false;  // the finished takeout was acknowledged and its receipt recorded
  // How long the start took: the cameras' clock begins between the start's sending and its reply.
  double start_s = 0.0;
  // When the cameras showed the clips' first frame, in seconds on the steady clock (the clips'
  // frame k shows at camera_origin_s + k / fps); service road only, unset when unknown.
  std::optional<double> camera_origin_s;
  // The play page's pictures the window saved ("round-R-dart-N.png"), in the order they came.
  std::vector<std::filesystem::path> pictures;
};

// Runs the road once; `print` gets every line as it happens. Errors: a step that failed (render,
// double, program start, sign-in, board start), with the program's standard error.
core::Result<Outcome> run(const Options& options, const std::function<void(const std::string&)>& print);

}  // namespace orv::station_road
