/*
 * Fetches camera pictures from the service on the worker and posts them to the window. Each run
 * tries the single preview first, then the three-camera grid, and both share one in-flight flag. A
 * single picture just posted therefore holds the grid back until the window has cleared the flag;
 * the grid's timestamp stays untouched, so it remains due on the next run.
 */
#include "ui_controller/previews.h"

#include "ui_controller/status_updates.h"

#include <algorithm>
#include <cmath>

namespace orv::ui_controller {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kBoardViewSize = 360;

// The pixels move into a shared constant buffer, so copies of the Picture do not copy them. The
// size is not checked against the buffer here.
Picture picture_of(std::vector<std::uint8_t> rgb, std::uint32_t width, std::uint32_t height) {
  return Picture{static_cast<int>(width), static_cast<int>(height),
                 std::make_shared<const std::vector<std::uint8_t>>(std::move(rgb)), nullptr};
}

void single_preview(WorkerState& state, const WorkerEnv& env) {
  WorkerContext& c = state.context;
  // Waits three times the last fetch, but at least 1/15 s: a 40 ms fetch gives 120 ms, a 10 ms
  // fetch about 67 ms.
  const std::chrono::nanoseconds interval =
      std::max<std::chrono::nanoseconds>(3 * state.last_single_fetch, std::chrono::nanoseconds(1'000'000'000 / 15));
  if (c.preview_camera < 0 || c.preview_frozen || !c.board_running || env.now() - c.last_preview_fetch < interval ||
      state.preview_in_flight->load()) {
    return;
  }
  c.last_preview_fetch = env.now();
  const auto camera = static_cast<std::uint32_t>(c.preview_camera);
  const bool held = c.preview_hold;
  // A held picture is the camera's whole frame (the library gives its original capture only at
  // that size); the live one the quarter picture, at most 960 × 720.
  const PreviewSize size = held ? (c.frame_size.width > 0 && c.frame_size.height > 0
                                       ? c.frame_size
                                       : PreviewSize{4 * c.preview_size.width, 4 * c.preview_size.height})
                                : single_preview_size(c.preview_size);
  core::Result<service::Bytes> fetched = held ? c.service->full_preview(camera, size.width, size.height)
                                              : c.service->scaled_preview(camera, size.width, size.height);
  // Measured before the result is checked, so slow failures also space out the next attempts.
  state.last_single_fetch = env.now() - c.last_preview_fetch;
  if (!fetched.ok()) {
    env.post([](WindowView& view) { ui_status::no_current_image(view); });
    return;
  }
  // Reached only after a successful fetch: a failed held picture keeps its request and is tried
  // again, while a successful one freezes the preview.
  c.preview_frozen = c.preview_hold;
  c.preview_hold = false;
  state.preview_in_flight->store(true);
  ui_status::PreviewImage preview{picture_of(std::move(fetched).value(), size.width, size.height),
                                  static_cast<int>(camera), held, state.preview_in_flight};
  env.post([preview = std::move(preview)](WindowView& view) { ui_status::preview_image(view, preview); });
}

}  // namespace

PreviewSize single_preview_size(PreviewSize quarter) {
  if (quarter.width == 0 || quarter.height == 0) return quarter;
  // 1280 × 720 gives min(0.75, 1, 1) = 0.75, so 960 × 540; 640 × 480 stays as it is.
  const double scale = std::min({960.0 / quarter.width, 720.0 / quarter.height, 1.0});
  return {static_cast<std::uint32_t>(std::lround(quarter.width * scale)),
          static_cast<std::uint32_t>(std::lround(quarter.height * scale))};
}

std::array<std::optional<Picture>, 3> camera_previews(service_client::ServiceClient& service, PreviewSize size) {
  std::array<std::optional<Picture>, 3> pictures;
  // Read once, so the fetch and the size given to its picture agree even if the setting changes
  // during the loop.
  const bool board_view = BOARD_VIEW_ENABLED.load();
  for (std::uint32_t camera = 0; camera < 3; ++camera) {
    core::Result<service::Bytes> fetched = board_view ? service.board_preview(camera, kBoardViewSize)
                                                      : service.preview(camera, size.width, size.height);
    if (!fetched.ok()) continue;
    pictures[camera] = board_view ? picture_of(std::move(fetched).value(), kBoardViewSize, kBoardViewSize)
                                  : picture_of(std::move(fetched).value(), size.width, size.height);
  }
  return pictures;
}

bool run_previews(WorkerState& state, const WorkerEnv& env) {
  WorkerContext& c = state.context;
  if (!c.board_running || !c.service) return true;
  single_preview(state, env);

  const auto grid_interval = c.preview_camera >= 0 ? 250ms : 150ms;
  if (!PREVIEW_VISIBLE.load() || env.now() - state.last_grid_preview_at < grid_interval) return true;
  // Claims the flag last, because an early return after this would leave it set with no post to
  // clear it.
  if (state.preview_in_flight->exchange(true)) return true;
  state.last_grid_preview_at = env.now();
  ui_status::CameraImages images{camera_previews(*c.service, c.preview_size), state.preview_in_flight};
  env.post([images = std::move(images)](WindowView& view) { ui_status::camera_images(view, images); });
  if (env.window && !env.window->accepting()) {
    state.preview_in_flight->store(false);
    return false;
  }
  return true;
}

}  // namespace orv::ui_controller
