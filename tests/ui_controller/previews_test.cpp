// Camera pictures while the cameras run: the preview dialog's single camera with its pace and
// its held picture, the three-camera grid, and the one picture that may wait in the window.
#include "ui_controller/previews.h"

#include "scripted_service.h"
#include "support/temp_folder.h"
#include "ui_test_support.h"

#include <gtest/gtest.h>

namespace orv::ui_controller {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedService;

// Runs preview fetches against a scripted service and the fixture's own clock. run_previews asks
// the service and posts to the window, and shown() lets the window take what was posted, so most
// tests alternate the two calls.
class UiPreviews : public ::testing::Test, public testing::WorkerFixture {
 protected:
  void SetUp() override {
    auto client = service_.start(data_.path(), clock);
    // A fatal failure here leaves SetUp before value() is reached, and gtest then skips the test
    // body.
    ASSERT_TRUE(client.ok());
    context.service.emplace(std::move(client).value());
    context.board_running = true;
    context.preview_size = {480, 270};
  }
  // Both flags are global and outlive the fixture. Left set, they would make the grid fetch in a
  // later test that expects no picture on screen.
  void TearDown() override {
    PREVIEW_VISIBLE.store(false);
    BOARD_VIEW_ENABLED.store(false);
  }
  // Returns the preview requests in the order they were made, so an index picks out one fetch.
  std::vector<Json> previews() const {
    std::vector<Json> out;
    for (const Json& r : service_.requests()) {
      if (r["command"] == "preview") out.push_back(r);
    }
    return out;
  }

  testing::TempFolder data_{"orv-ui-previews"};
  std::chrono::milliseconds fetch_takes_{0};
  // Camera numbers in requests count from 0, so -1 matches none of them and every fetch succeeds
  // by default.
  std::atomic<int> failing_camera_{-1};
  // The script reads fetch_takes_ and failing_camera_, so both are declared before the service and
  // are destroyed after it.
  ScriptedService service_{[this](const Json& request) {
    ScriptedService::Answer answer;
    if (request["command"] != "preview") return answer;
    // Only the test clock moves, so a slow fetch costs no real time.
    clock.advance(fetch_takes_);
    if (request["camera"] == failing_camera_.load()) {
      answer.error = "PREVIEW_NOT_READY";
      return answer;
    }
    // Three bytes per pixel: 480 x 270 gives 388800 bytes.
    const std::size_t bytes = request["width"].get<std::size_t>() * request["height"].get<std::size_t>() * 3;
    answer.picture = service::Bytes(bytes, static_cast<std::uint8_t>(request["camera"].get<int>() + 1));
    return answer;
  }};
};

TEST_F(UiPreviews, TheSinglePreviewFitsNineSixtyBySevenTwentyWithoutUpscaling) {
  EXPECT_EQ(single_preview_size({480, 270}), (PreviewSize{480, 270}));
  EXPECT_EQ(single_preview_size({1280, 960}), (PreviewSize{960, 720}));
  // Width is the tighter limit: 960 / 1000 = 0.96, and 600 x 0.96 = 576.
  EXPECT_EQ(single_preview_size({1000, 600}), (PreviewSize{960, 576}));
  EXPECT_EQ(single_preview_size({0, 0}), (PreviewSize{0, 0}));
}

TEST_F(UiPreviews, TheDialogsPictureIsPacedByItsFetchTime) {
  context.preview_camera = 1;
  window->view.set("preview_camera", 1);
  clock.advance(1s);
  fetch_takes_ = 100ms;
  ASSERT_TRUE(run_previews(state, env));
  ASSERT_EQ(previews().size(), 1u);
  EXPECT_EQ(previews()[0]["width"], 480);
  EXPECT_EQ(previews()[0]["scaled"], true);
  // The flag stays set until the window has taken the picture. That blocks the next fetch below,
  // although a full second has passed.
  EXPECT_TRUE(state.preview_in_flight->load());
  clock.advance(1s);
  run_previews(state, env);
  EXPECT_EQ(previews().size(), 1u) << "nothing while the picture waits in the window";
  EXPECT_TRUE(shown().flag("preview_image_ready"));
  EXPECT_EQ(window->view.text("preview_text"), "480 × 270 · Livebild aus Originalaufnahme · bis 15 FPS");
  EXPECT_FALSE(state.preview_in_flight->load());

  fetch_takes_ = 0ms;
  run_previews(state, env);  // 1 s since the last fetch
  shown();
  ASSERT_EQ(previews().size(), 2u);
  fetch_takes_ = 100ms;
  clock.advance(1s);
  run_previews(state, env);  // this fetch takes 100 ms
  // Taking the picture clears the in-flight flag. Without this the check at 299 ms would pass
  // because a picture still waits, not because of the pace.
  shown();
  ASSERT_EQ(previews().size(), 3u);
  // The pace follows the fetch already made: 100 ms x 3 = 300 ms from its start, of which the
  // fetch itself used 100.
  fetch_takes_ = 0ms;
  clock.advance(199ms);  // 299 ms since that fetch began
  run_previews(state, env);
  EXPECT_EQ(previews().size(), 3u);
  clock.advance(1ms);
  run_previews(state, env);
  EXPECT_EQ(previews().size(), 4u) << "three times the fetch time";
}

TEST_F(UiPreviews, AHeldPictureComesFromTheFullFrameAndFreezesTheDialog) {
  context.preview_camera = 0;
  context.preview_hold = true;
  window->view.set("preview_camera", 0);
  clock.advance(1s);
  run_previews(state, env);
  ASSERT_EQ(previews().size(), 1u);
  EXPECT_EQ(previews()[0]["full"], true);
  // The whole frame: four times the quarter picture while the frame's size is not known.
  EXPECT_EQ(previews()[0]["width"], 1920);
  EXPECT_EQ(previews()[0]["height"], 1080);
  EXPECT_EQ(shown().text("preview_text"), "1920 × 1080 · Originalaufnahme · Standbild");
  EXPECT_TRUE(context.preview_frozen);
  EXPECT_FALSE(context.preview_hold);

  // One held picture plus three grid pictures makes four requests. The dialog's live requests
  // carry "scaled", so its absence shows that the dialog fetched nothing.
  PREVIEW_VISIBLE.store(true);
  clock.advance(1s);
  run_previews(state, env);
  shown();
  EXPECT_EQ(previews().size(), 4u) << "the grid goes on, the dialog keeps its picture";
  for (std::size_t i = 1; i < 4; ++i) EXPECT_FALSE(previews()[i].contains("scaled")) << i;
}

// The library gives the original capture only at the cameras' whole frame: a known frame size
// is asked for as it is.
TEST_F(UiPreviews, AHeldPictureTakesTheKnownFrameSize) {
  context.preview_camera = 1;
  context.preview_hold = true;
  // Not a multiple of the 480 x 270 preview, so the fourfold fallback of 1920 x 1080 cannot pass
  // by accident.
  context.frame_size = {1366, 768};
  window->view.set("preview_camera", 1);
  clock.advance(1s);
  run_previews(state, env);
  ASSERT_EQ(previews().size(), 1u);
  EXPECT_EQ(previews()[0]["width"], 1366);
  EXPECT_EQ(previews()[0]["height"], 768);
  EXPECT_EQ(shown().text("preview_text"), "1366 × 768 · Originalaufnahme · Standbild");
}

TEST_F(UiPreviews, AFailedFetchSaysSo) {
  context.preview_camera = 2;
  failing_camera_ = 2;
  clock.advance(1s);
  run_previews(state, env);
  EXPECT_EQ(shown().text("preview_text"), "Kein aktuelles Bild. Kamera und Verbindung prüfen.");
  // A failure must release the flag too, or no further picture would be fetched.
  EXPECT_FALSE(state.preview_in_flight->load());
}

TEST_F(UiPreviews, TheGridRefreshesOnlyWhilePicturesAreOnScreen) {
  clock.advance(1s);
  run_previews(state, env);
  EXPECT_TRUE(previews().empty()) << "no picture visible";

  // The clock has not moved since the run above, so a run with nothing visible does not use up the
  // grid's interval.
  PREVIEW_VISIBLE.store(true);
  failing_camera_ = 1;
  // The old picture is 2 pixels wide and a fetched one 480, so the width tells which one is shown.
  window->view.set("camera_image_2", testing::picture(2, 2, 9));
  run_previews(state, env);
  ASSERT_EQ(previews().size(), 3u);
  for (const Json& p : previews()) EXPECT_EQ(p["width"], 480);
  RecordingView& v = shown();
  EXPECT_TRUE(v.flag("camera_1_live"));
  EXPECT_FALSE(v.flag("camera_2_live"));
  EXPECT_EQ(v.picture("camera_image_2").width, 2) << "the last picture stays";
  EXPECT_EQ(v.picture("camera_image_3").width, 480);

  clock.advance(149ms);
  run_previews(state, env);
  EXPECT_EQ(previews().size(), 3u);
  // Completes 150 ms since the last grid fetch, the moment the next one is due.
  clock.advance(1ms);
  BOARD_VIEW_ENABLED.store(true);
  run_previews(state, env);
  ASSERT_EQ(previews().size(), 6u);
  // Index 3 is the first request of the second round of three.
  EXPECT_EQ(previews()[3]["board"], true);
  EXPECT_EQ(previews()[3]["width"], 360);
  EXPECT_EQ(shown().picture("camera_image_1").width, 360);
}

TEST_F(UiPreviews, AWindowThatTakesNoMorePostsEndsTheWorker) {
  PREVIEW_VISIBLE.store(true);
  // A closed window never takes the picture, so run_previews has to clear the flag itself and
  // report the end by returning false.
  window->close();
  clock.advance(1s);
  EXPECT_FALSE(run_previews(state, env));
  EXPECT_FALSE(state.preview_in_flight->load());
}

}  // namespace
}  // namespace orv::ui_controller
