/*
 * Draws the diagnostic pictures of one scoring event from three camera images, the board
 * calibrations and the JSON result. Two images are compared by grey difference, median filter and
 * threshold, and the resulting 0/255 mask chooses the pixels to colour. Board coordinates are
 * millimetres with y pointing down; a homography H takes them to image pixels, and its inverse
 * gives the flat board view. The synthetic board is drawn once at a fixed scale and warped into
 * each camera, so drawing and warp must agree on that scale. Missing images or calibrations leave
 * out panels or whole pictures, while malformed JSON can throw.
 */
#include "reports/event_images.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "common/matrix_json.h"

namespace orv::reports {
namespace {

using nlohmann::json;

const cv::Scalar kBackground(18, 16, 12);
const cv::Scalar kCaption(240, 240, 240);
const cv::Scalar kLabel(0, 230, 255);
constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
// Segment index to printed number, clockwise from the top: index 0 is 20, and index 5, a quarter
// turn on, is 6. classify_board_point counts segments the same way.
constexpr int kSegmentNumbers[20] = {20, 1,  18, 4,  13, 6,  10, 15, 2,  17,
                                     3,  19, 7,  16, 8,  11, 14, 9,  12, 5};
// Outer limits of rings 0 to 5 in millimetres, ascending. Six values must stay here, because
// shorter lists are filled up from this one by index.
const std::vector<double> kDefaultRadii = {6.35, 15.9, 97.0, 107.0, 160.0, 170.0};

std::string camera_label(std::size_t i) { return "CAM_" + std::to_string(i + 1); }

std::string cut(std::string text, std::size_t limit = 199) {
  if (text.size() > limit) text.resize(limit);
  return text;
}

void put_text(cv::Mat& image, const std::string& text, cv::Point at, double scale,
              const cv::Scalar& colour, int thickness) {
  cv::putText(image, text, at, kFont, scale, colour, thickness, cv::LINE_AA);
}

cv::Mat to_grey(const cv::Mat& image) { return to_grey_picture(image); }

// Returns a reference into result, or to a shared empty array when the key is missing, so result
// must outlive its use. Entries of another type throw instead of passing as an empty event.
const json& entries_of(const json& result) {
  static const json kEmpty = json::array();
  auto it = result.find("entries");
  if (it == result.end()) return kEmpty;
  if (!it->is_array()) throw std::runtime_error("REPORT_ENTRIES_NOT_ARRAY");
  return *it;
}

// A missing key, a non-object or a value of another type gives an empty string, never an
// exception.
std::string text_at(const json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_at(const json& object, const char* key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// A present selected_field wins even when it is null or not text, which gives an empty label;
// nominal_field is read only when that key is absent.
std::string field_label(const json& entry) {
  const json field = entry.is_object() ? entry.value("field", json::object()) : json::object();
  if (field.is_object() && field.contains("selected_field"))
    return text_at(field, "selected_field");
  return text_at(field, "nominal_field");
}

// The dart label of the captions: the newest entry's field of a resolved candidate.
std::string dart_label(const json& result) {
  const json& entries = entries_of(result);
  if (text_at(result, "status") != "DART_CANDIDATE" || entries.empty()) return {};
  const json& last = entries.back();
  if (flag_at(last, "unresolved_score")) return {};
  return field_label(last);
}

cv::Point2d point_of(const json& value) {
  return {value.at(0).get<double>(), value.at(1).get<double>()};
}

// False means no position and leaves out untouched. Only a missing or non-array value counts as
// that; an array that is too short or holds no numbers throws from point_of.
bool board_xy(const json& entry, cv::Point2d& out) {
  if (!entry.is_object()) return false;
  auto it = entry.find("board_xy_nominal_mm");
  if (it == entry.end() || !it->is_array()) return false;
  out = point_of(*it);
  return true;
}

cv::Matx33d to_matx(const orv::runtime::Matrix33& m) {
  return cv::Matx33d(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
}

// Needed before H is inverted or used for a warp: a NaN or infinite element fails first, then a
// determinant so small that H has no usable inverse.
bool usable_homography(const cv::Matx33d& H) {
  for (int i = 0; i < 9; ++i) {
    if (!std::isfinite(H.val[i])) return false;
  }
  return std::abs(cv::determinant(H)) >= 1e-12;
}

// The three board-to-image matrices, or none when the calibrations are not three.
std::vector<cv::Matx33d> homographies(const json& calibrations) {
  // The result is either empty or exactly three long, so callers that test for empty may index it
  // with camera numbers 0 to 2.
  if (!calibrations.is_array() || calibrations.size() != 3) return {};
  std::vector<cv::Matx33d> all;
  for (const json& c : calibrations) all.push_back(to_matx(orv::runtime::matrix33_from_json(c)));
  return all;
}

const cv::Mat& at_or_none(const std::vector<cv::Mat>& images, std::size_t i) {
  static const cv::Mat kNone;
  return i < images.size() ? images[i] : kNone;
}

cv::Point to_pixel(const cv::Matx33d& H, double x, double y) {
  const cv::Vec3d p = H * cv::Vec3d(x, y, 1.0);
  return {static_cast<int>(std::lround(p[0] / p[2])), static_cast<int>(std::lround(p[1] / p[2]))};
}

// The pixels of a BGR picture where the mask is set, in row order (one row of them), and their
// way back.
cv::Mat pixels_under(const cv::Mat& image, const cv::Mat& mask) {
  // At least one column, so that an empty mask still yields a valid row; that spare pixel is never
  // read back. The mask must have the image's size.
  cv::Mat kept(1, std::max(1, cv::countNonZero(mask)), CV_8UC3);
  auto* out = kept.ptr<cv::Vec3b>(0);
  for (int y = 0; y < mask.rows; ++y) {
    const auto* m = mask.ptr<std::uint8_t>(y);
    const auto* p = image.ptr<cv::Vec3b>(y);
    for (int x = 0; x < mask.cols; ++x) {
      if (m[x] != 0) *out++ = p[x];
    }
  }
  return kept;
}

// Reverses pixels_under by consuming kept in the same row order, so it needs the same, unchanged
// mask; otherwise colours land on the wrong pixels.
void put_pixels_back(cv::Mat& image, const cv::Mat& mask, const cv::Mat& kept) {
  const auto* in = kept.ptr<cv::Vec3b>(0);
  for (int y = 0; y < mask.rows; ++y) {
    const auto* m = mask.ptr<std::uint8_t>(y);
    auto* p = image.ptr<cv::Vec3b>(y);
    for (int x = 0; x < mask.cols; ++x) {
      if (m[x] != 0) p[x] = *in++;
    }
  }
}

}  // namespace

cv::Mat area_resize(const cv::Mat& image, cv::Size size) {
  cv::Mat out;
  cv::resize(image, out, size, 0, 0, cv::INTER_AREA);
  return out;
}

// A one-channel image comes back as another header on the same pixels, so the result must not be
// written to; a BGR image gets a fresh buffer.
cv::Mat to_grey_picture(const cv::Mat& image) {
  if (image.channels() == 1) return image;
  cv::Mat grey;
  cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
  return grey;
}

std::vector<double> ring_radii_from(const json& metadata) {
  std::vector<double> radii;
  if (metadata.is_object()) {
    auto it = metadata.find("ring_radii");
    if (it != metadata.end() && it->is_array()) {
      for (const json& r : *it) {
        if (r.is_number()) radii.push_back(r.get<double>());
      }
    }
  }
  // Fewer than six numbers discard the whole list, not just the gaps: five valid radii still give
  // the defaults. Longer lists are kept in full.
  if (radii.size() < 6) radii = kDefaultRadii;
  return radii;
}

// Example with the default radii: (100, 0) lies right of the centre, so degrees is 90, (90 + 369)
// mod 360 is 99, and 99 / 18 gives segment 5, the number 6. Its distance of 100 is not below 97
// but is below 107, so ring is 3. Limits are exclusive: a point exactly on a radius belongs to the
// next ring out. Ring 6 ends at 225, and 7 is everything beyond.
BoardPointClass classify_board_point(double x, double y, const std::vector<double>& radii) {
  auto radius = [&](std::size_t k) { return k < radii.size() ? radii[k] : kDefaultRadii[k]; };
  const double degrees = std::atan2(x, -y) * 180.0 / M_PI;
  BoardPointClass c;
  // The 9 degrees centre segment 0 on the vertical; the 360 keeps the operand positive, as atan2
  // goes down to -180.
  c.segment = static_cast<int>(std::fmod(degrees + 360.0 + 9.0, 360.0) / 18.0) % 20;
  const double d = std::hypot(x, y);
  c.ring = 7;
  for (int k = 0; k < 6; ++k) {
    if (d < radius(static_cast<std::size_t>(k))) {
      c.ring = k;
      return c;
    }
  }
  if (d < 225.0) c.ring = 6;
  return c;
}

// An empty result means the images cannot be compared, unlike an all-zero mask, which means no
// change. Callers must test for it, since OpenCV takes an empty mask as no mask and would paint
// everything.
cv::Mat change_mask(const cv::Mat& a, const cv::Mat& b) {
  if (a.empty() || b.empty() || a.size() != b.size()) return {};
  cv::Mat diff;
  cv::absdiff(to_grey(a), to_grey(b), diff);
  cv::medianBlur(diff, diff, 5);
  cv::threshold(diff, diff, 16, 255, cv::THRESH_BINARY);
  return diff;
}

// Unlike change_mask, an unusable other image gives a full-size zero mask, so event_diff_image can
// subtract and paint without a test. The threshold is higher too: a difference of 25 is the first
// to count, against 17 there.
cv::Mat moved_mask(const cv::Mat& current_grey, const cv::Mat& current, const cv::Mat& other) {
  if (other.empty() || other.size() != current.size()) {
    return cv::Mat::zeros(current.size(), CV_8UC1);
  }
  cv::Mat diff;
  cv::absdiff(current_grey, to_grey(other), diff);
  cv::medianBlur(diff, diff, 5);
  cv::threshold(diff, diff, 24, 255, cv::THRESH_BINARY);
  return diff;
}

// moved is the change since the previous image, before the change since the reference. What
// differs only from the reference was already there, moved regions near the point are the new
// dart, and the rest just moved. A negative point means no position, so nothing turns green.
cv::Mat event_diff_image(const cv::Mat& current, const cv::Mat& previous, const cv::Mat& reference,
                         cv::Point2d point) {
  cv::Mat grey = to_grey(current);
  cv::Mat moved = moved_mask(grey, current, previous);
  cv::Mat before = moved_mask(grey, current, reference);

  // The new dart: the 8-connected motion regions that reach into a small square around the
  // point, filled one region at a time into a mask with a one-pixel border.
  cv::Mat regions = cv::Mat::zeros(current.rows + 2, current.cols + 2, CV_8UC1);
  if (point.x >= 0 && point.y >= 0) {
    const int u = static_cast<int>(point.x);
    const int v = static_cast<int>(point.y);
    // The search square grows with the picture: 1080 rows give 18 pixels either way, 240 rows the
    // minimum of 6. Clamping it to the image keeps the pixel reads in range.
    const int r = std::max(6, current.rows / 60);
    const int x0 = std::max(0, u - r), y0 = std::max(0, v - r);
    const int x1 = std::min(current.cols - 1, u + r), y1 = std::min(current.rows - 1, v + r);
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        if (moved.at<std::uint8_t>(y, x) == 0 || regions.at<std::uint8_t>(y + 1, x + 1) != 0) continue;
        // MASK_ONLY leaves moved intact for the subtraction below, and 255 << 8 sets the value
        // written into regions. Filled pixels fail the test above, so each region is flooded once.
        cv::floodFill(moved, regions, {x, y}, cv::Scalar(), nullptr, cv::Scalar(), cv::Scalar(),
                      8 | cv::FLOODFILL_MASK_ONLY | (255 << 8));
      }
    }
  }
  const cv::Mat new_dart = regions(cv::Rect(1, 1, current.cols, current.rows));

  cv::Mat out;
  cv::cvtColor(grey, out, cv::COLOR_GRAY2BGR);
  grey.release();
  out.convertTo(out, -1, 0.6);
  // The masks hold 0 and 255 only, and the new dart lies within what moved: a difference of
  // masks is the one and not the other.
  cv::subtract(before, moved, before);
  out.setTo(cv::Scalar(0, 210, 255), before);
  before.release();
  cv::subtract(moved, new_dart, moved);
  out.setTo(cv::Scalar(40, 40, 230), moved);
  out.setTo(cv::Scalar(60, 220, 60), new_dart);
  return out;
}

// radii must ascend, as the segment lines run from the second to the last. Their angles of 9 + 18k
// degrees from the x axis match classify_board_point's segment borders, because a quarter turn is
// five whole segments.
void draw_board_grid(cv::Mat& image, const cv::Matx33d& H, const cv::Scalar& colour,
                     const std::vector<double>& radii) {
  for (double r : radii) {
    std::vector<cv::Point> ring;
    for (int deg = 0; deg < 360; deg += 2) {
      const double t = deg * M_PI / 180.0;
      ring.push_back(to_pixel(H, r * std::cos(t), r * std::sin(t)));
    }
    cv::polylines(image, ring, true, colour, 1, cv::LINE_AA);
  }
  const double r_in = radii.size() >= 2 ? radii[1] : 16.0;
  const double r_out = radii.empty() ? 170.0 : radii.back();
  for (int k = 0; k < 20; ++k) {
    const double a = (9.0 + 18.0 * k) * M_PI / 180.0;
    cv::line(image, to_pixel(H, r_in * std::cos(a), r_in * std::sin(a)),
             to_pixel(H, r_out * std::cos(a), r_out * std::sin(a)), colour, 1, cv::LINE_AA);
  }
}

// The view spans 400 mm: at size 270 the scale is 0.675 pixels per mm and the centre is 135. S
// takes board to view and H's inverse takes image to board, so their product is the
// source-to-target matrix warpPerspective expects. An empty image or unusable H gives plain
// background without a grid.
cv::Mat warp_to_board_view(const cv::Mat& image, const cv::Matx33d& H, int size,
                           const std::vector<double>& radii) {
  cv::Mat view(size, size, CV_8UC3, kBackground);
  if (image.empty() || !usable_homography(H)) return view;
  const double s = size / 400.0;
  const cv::Matx33d S(s, 0, size / 2.0, 0, s, size / 2.0, 0, 0, 1);
  cv::warpPerspective(image, view, S * H.inv(), view.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                      kBackground);
  draw_board_grid(view, S, cv::Scalar(60, 60, 255), radii);
  return view;
}

// Draws two pixels per millimetre around (460, 460), a scale that draw_board_overlay undoes and
// must share. The point's field is marked; a NaN coordinate or a point in ring 6 or 7 marks
// nothing.
cv::Mat draw_board_picture(const std::vector<double>& radii, cv::Point2d board_point) {
  std::vector<double> six(radii.begin(), radii.begin() + std::min<std::size_t>(radii.size(), 6));
  for (std::size_t k = six.size(); k < 6; ++k) six.push_back(kDefaultRadii[k]);

  const bool highlight = std::isfinite(board_point.x) && std::isfinite(board_point.y);
  BoardPointClass target{-1, -1};
  if (highlight) target = classify_board_point(board_point.x, board_point.y, six);
  const cv::Vec3b ring_red(70, 70, 225), ring_green(90, 175, 80);
  const cv::Vec3b dark(28, 28, 28), light(220, 240, 245), surround(38, 38, 38);
  const cv::Vec3b marked(40, 170, 245);

  cv::Mat picture(920, 920, CV_8UC3, cv::Scalar(0, 0, 0));
  for (int py = 0; py < picture.rows; ++py) {
    cv::Vec3b* row = picture.ptr<cv::Vec3b>(py);
    for (int px = 0; px < picture.cols; ++px) {
      const BoardPointClass c = classify_board_point((px - 460) / 2.0, (py - 460) / 2.0, six);
      const bool even = c.segment % 2 == 0;
      cv::Vec3b colour(0, 0, 0);
      switch (c.ring) {
        case 0:
          colour = ring_red;
          break;
        case 1:
          colour = ring_green;
          break;
        case 2:
        case 4:
          colour = even ? dark : light;
          break;
        case 3:
        case 5:
          colour = even ? ring_red : ring_green;
          break;
        case 6:
          colour = surround;
          break;
        default:
          // Moves on to the next pixel without the write below, so everything beyond 225 mm stays
          // black.
          continue;
      }
      if (highlight && target.ring < 6 && c.ring == target.ring && c.segment == target.segment) {
        colour = marked;
      }
      row[px] = colour;
    }
  }
  draw_board_grid(picture, cv::Matx33d(2, 0, 460, 0, 2, 460, 0, 0, 1), cv::Scalar(150, 150, 150),
                  six);
  // Numbers sit halfway between the outer ring and 225: for a radius of 170 that is 197.5, so the
  // 20 is centred at (460, 65).
  const double R = (six[5] + 225.0) / 2.0;
  for (int k = 0; k < 20; ++k) {
    const double a = 18.0 * k * M_PI / 180.0;
    const double x = 460 + 2 * R * std::sin(a), y = 460 - 2 * R * std::cos(a);
    const std::string number = std::to_string(kSegmentNumbers[k]);
    int baseline = 0;
    const cv::Size text = cv::getTextSize(number, kFont, 1.1, 2, &baseline);
    put_text(picture, number,
             {static_cast<int>(std::lround(x - text.width / 2.0)),
              static_cast<int>(std::lround(y + text.height / 2.0))},
             1.1, cv::Scalar(235, 235, 235), 2);
  }
  return picture;
}

// to_board reverses the picture's scale, column 660 becoming 0.5 × 660 - 230 = 100 mm, and H then
// takes millimetres to camera pixels. An unusable H leaves the overlay black.
cv::Mat draw_board_overlay(cv::Size size, const cv::Matx33d& H, const cv::Mat& board_picture) {
  cv::Mat out(size, CV_8UC3, cv::Scalar(0, 0, 0));
  if (!usable_homography(H)) return out;
  const cv::Matx33d to_board(0.5, 0, -230, 0, 0.5, -230, 0, 0, 1);
  cv::warpPerspective(board_picture, out, H * to_board, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                      cv::Scalar(0, 0, 0));
  return out;
}

// Throws when result has no dart_3d or that has no overlay, so callers must check first. A caption
// strip of 34 rows tops three 480 × 270 panels; a camera without an image keeps plain background.
cv::Mat draw_dart_3d_overlay(const std::vector<cv::Mat>& images, const json& result) {
  cv::Mat canvas(304, 1440, CV_8UC3, kBackground);
  const json& dart_3d = result.at("dart_3d");
  const json& overlay = dart_3d.at("overlay");
  const double ws = result.value("working_scale", 1.0);
  const json cameras = overlay.value("cameras", json::object());
  for (std::size_t i = 0; i < images.size() && i < 3; ++i) {
    const cv::Mat& image = images[i];
    if (image.empty()) continue;
    cv::Mat panel = area_resize(image, {480, 270});
    // Overlay points refer to the image scaled by working_scale: 1920 columns at 0.5 make 960, so
    // sx is 0.5 and x = 400 lands at 200.
    const double sx = 480.0 / (image.cols * ws), sy = 270.0 / (image.rows * ws);
    auto scaled = [&](const json& p) {
      const cv::Point2d q = point_of(p);
      return cv::Point(static_cast<int>(std::lround(q.x * sx)),
                       static_cast<int>(std::lround(q.y * sy)));
    };
    const std::string label = camera_label(i);
    if (cameras.is_object() && cameras.contains(label)) {
      const json& cam = cameras[label];
      const cv::Point base = scaled(cam.at("base"));
      cv::line(panel, base, scaled(cam.at("top")), cv::Scalar(255, 220, 0), 2, cv::LINE_AA);
      cv::circle(panel, base, 6, cv::Scalar(80, 220, 80), 2, cv::LINE_AA);
      if (cam.contains("tip")) {
        const double h = cam.value("tip_height_mm", 0.0);
        const cv::Scalar colour =
            std::abs(h) > 15 ? cv::Scalar(60, 60, 255) : cv::Scalar(80, 220, 80);
        const cv::Point tip = scaled(cam.at("tip"));
        cv::circle(panel, tip, 4, colour, cv::FILLED, cv::LINE_AA);
        put_text(panel, cut(fmt::format("Spitze {:+.0f} mm", h), 63), tip + cv::Point(8, -8), 0.5,
                 colour, 1);
      }
    }
    put_text(panel, label, {8, 20}, 0.55, kLabel, 1);
    panel.copyTo(canvas(cv::Rect(480 * static_cast<int>(i), 34, 480, 270)));
  }
  std::string caption;
  const double tilt = overlay.value("tilt_deg", 0.0);
  if (text_at(overlay, "kind") == "single_view") {
    caption = fmt::format(
        "3D-Pfeil: nur {} traegt den Wurf - Stab mit zweiter Kamera, Neigung {:.0f} Grad {}",
        text_at(overlay, "camera"), tilt,
        text_at(result, "reason") == "DART_3D_TIP_ABOVE_BOARD"
            ? "- Spitze in der Luft, nicht gewertet"
            : "");
  } else {
    const json rod = dart_3d.value("rod", json::object());
    const int count = rod.is_object() ? rod.value("cameras", 0) : 0;
    const std::string label = dart_label(result);
    caption = fmt::format("3D-Pfeil: {} Kameras, Neigung {:.0f} Grad{}{}", count, tilt,
                          label.empty() ? "" : "  ->  ", label);
  }
  put_text(canvas, cut(caption), {10, 23}, 0.6, kCaption, 1);
  return canvas;
}

// Each camera gets a 480-wide column with the change picture above the flat board view: 34 + 270 +
// 270 = 574 rows with the caption. Without three calibrations only the change pictures are drawn.
cv::Mat draw_event_view(const PictureInputs& inputs, const std::vector<cv::Mat>& images,
                        const json& result) {
  cv::Mat canvas(574, 1440, CV_8UC3, kBackground);
  const json& entries = entries_of(result);
  const std::string status = text_at(result, "status");
  const bool candidate = status == "DART_CANDIDATE" && !entries.empty();
  const std::vector<cv::Matx33d> hs = homographies(inputs.calibrations);
  for (std::size_t i = 0; i < images.size() && i < 3; ++i) {
    const cv::Mat& image = images[i];
    if (image.empty()) continue;
    const int x = 480 * static_cast<int>(i);
    // Stays negative without a candidate or a position, which tells event_diff_image to mark no
    // new dart.
    cv::Point2d point(-1, -1);
    cv::Point2d xy;
    if (candidate && !hs.empty() && board_xy(entries.back(), xy)) {
      const cv::Vec3d p = hs[i] * cv::Vec3d(xy.x, xy.y, 1.0);
      point = {p[0] / p[2], p[1] / p[2]};
    }
    // The difference is taken at full size, where the projected point is valid, and only the
    // result is shrunk.
    cv::Mat panel = area_resize(event_diff_image(image, at_or_none(inputs.previous_images, i),
                                                 at_or_none(inputs.references, i), point),
                                {480, 270});
    put_text(panel, camera_label(i), {8, 20}, 0.55, kLabel, 1);
    panel.copyTo(canvas(cv::Rect(x, 34, 480, 270)));
    if (hs.empty()) continue;
    cv::Mat view = warp_to_board_view(image, hs[i], 270, inputs.ring_radii);
    for (std::size_t k = 0; k < entries.size(); ++k) {
      if (!board_xy(entries[k], xy)) continue;
      const bool newest = candidate && k + 1 == entries.size();
      // 0.675 and 135 repeat warp_to_board_view's scale and centre for size 270 and must change
      // with it: x = 40 mm gives 27 + 135 = 162.
      cv::circle(view,
                 {static_cast<int>(std::lround(0.675 * xy.x + 135)),
                  static_cast<int>(std::lround(0.675 * xy.y + 135))},
                 5, newest ? cv::Scalar(60, 220, 60) : cv::Scalar(0, 210, 255), 2, cv::LINE_AA);
    }
    view.copyTo(canvas(cv::Rect(x + 105, 304, 270, 270)));
  }
  const std::string label = dart_label(result);
  put_text(
      canvas,
      cut(fmt::format("{} {}{}{}   gray=still  red=moved  yellow=darts before  green=new dart",
                      status, text_at(result, "reason"), label.empty() ? "" : "  ->  ", label)),
      {10, 23}, 0.55, kCaption, 1);
  return canvas;
}

// Hands out image, dart, diff and motion in that order, or nothing at all unless there are three
// images and three calibrations. The canvases are let go after their call, so take must keep a
// cv::Mat or a copy if it needs the pixels later.
void draw_dump_images(const PictureInputs& inputs, const std::vector<cv::Mat>& images, const json& result,
                      const std::function<void(const std::string&, const cv::Mat&)>& take) {
  if (images.size() != 3) return;
  const std::vector<cv::Matx33d> hs = homographies(inputs.calibrations);
  if (hs.empty()) return;

  const json& entries = entries_of(result);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN stands for no position, so draw_board_picture marks no field; a bouncer keeps it even when
  // it has coordinates.
  cv::Point2d point(nan, nan);
  std::string label;
  if (!entries.empty()) {
    const json& last = entries.back();
    cv::Point2d xy;
    if (!flag_at(last, "bouncer") && board_xy(last, xy)) point = xy;
    label = flag_at(last, "unresolved_score") ? "UNKLAR"
            : flag_at(last, "bouncer")        ? "BOUNCER"
                                              : field_label(last);
  }
  // What a camera's change is measured against: its previous image of the same size, else its
  // reference; and its baseline of the same size, else its reference.
  const auto from_previous = [&](std::size_t i) {
    const cv::Mat& previous = at_or_none(inputs.previous_images, i);
    return !previous.empty() && previous.size() == images[i].size();
  };
  const auto before_of = [&](std::size_t i) -> const cv::Mat& {
    return from_previous(i) ? inputs.previous_images[i] : at_or_none(inputs.references, i);
  };
  const auto base_of = [&](std::size_t i) -> const cv::Mat& {
    const cv::Mat& baseline = at_or_none(inputs.baseline_images, i);
    return !baseline.empty() && baseline.size() == images[i].size() ? baseline
                                                                     : at_or_none(inputs.references, i);
  };

  // Each camera's image before (above) and now (below).
  {
    cv::Mat image_canvas = cv::Mat::zeros(720, 1920, CV_8UC3);
    for (std::size_t i = 0; i < 3; ++i) {
      const cv::Mat& image = images[i];
      if (image.empty()) continue;
      const int x = 640 * static_cast<int>(i);
      const cv::Mat& panel = at_or_none(inputs.previous_panels, i);
      // The prepared panel replaces the previous image only when that image is the one compared
      // against; it must already be 640 × 360.
      if (from_previous(i) && !panel.empty()) {
        panel.copyTo(image_canvas(cv::Rect(x, 0, 640, 360)));
      } else if (const cv::Mat& before = before_of(i); !before.empty()) {
        area_resize(before, kDumpPanelSize).copyTo(image_canvas(cv::Rect(x, 0, 640, 360)));
      }
      area_resize(image, kDumpPanelSize).copyTo(image_canvas(cv::Rect(x, 360, 640, 360)));
    }
    take("image", image_canvas);
  }

  const cv::Scalar changed(60, 230, 60);
  cv::Mat dart_canvas = cv::Mat::zeros(360, 1920, CV_8UC3);
  cv::Mat diff_canvas = cv::Mat::zeros(360, 1920, CV_8UC3);
  cv::Mat motion_canvas = cv::Mat::zeros(180, 960, CV_8UC3);
  {
    // The same board for the three cameras: drawn once, warped into each.
    const cv::Mat board_picture = draw_board_picture(inputs.ring_radii, point);
    for (std::size_t i = 0; i < 3; ++i) {
      const cv::Mat& image = images[i];
      if (image.empty()) continue;
      const int x = 640 * static_cast<int>(i);
      // The camera's three pictures start from the board, one after the other in one buffer:
      // what changed since the baseline in green (the board's pixels under it kept aside and put
      // back), what changed since the image before in green, then the camera's own pixels there
      // (which cover all that green) with a box round the largest change.
      cv::Mat work = draw_board_overlay(image.size(), hs[i], board_picture);
      const cv::Mat base_change = change_mask(base_of(i), image);
      const cv::Mat under = base_change.empty() ? cv::Mat() : pixels_under(work, base_change);
      if (!base_change.empty()) work.setTo(changed, base_change);
      area_resize(work, {320, 180}).copyTo(motion_canvas(cv::Rect(320 * static_cast<int>(i), 0, 320, 180)));
      if (!base_change.empty()) put_pixels_back(work, base_change, under);

      cv::Mat change = change_mask(before_of(i), image);
      // A zero mask is needed here, because setTo and copyTo below would take an empty one as the
      // whole picture.
      if (change.empty()) change = cv::Mat::zeros(image.size(), CV_8UC1);
      // Widens each change by two pixels, which also joins nearby fragments before the contours
      // are searched.
      cv::dilate(change, change, cv::getStructuringElement(cv::MORPH_ELLIPSE, {5, 5}));
      work.setTo(changed, change);
      area_resize(work, kDumpPanelSize).copyTo(diff_canvas(cv::Rect(x, 0, 640, 360)));
      image.copyTo(work, change);
      std::vector<std::vector<cv::Point>> contours;
      cv::findContours(change, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
      double best_area = 0.0;
      int best = -1;
      for (std::size_t k = 0; k < contours.size(); ++k) {
        const double area = cv::contourArea(contours[k]);
        if (area > best_area) {
          best_area = area;
          best = static_cast<int>(k);
        }
      }
      if (best >= 0) {
        cv::rectangle(work, cv::boundingRect(contours[best]), cv::Scalar(160, 60, 40), 2, cv::LINE_8);
      }
      cv::Mat dart = area_resize(work, kDumpPanelSize);
      put_text(dart, camera_label(i), {8, 22}, 0.6, kLabel, 1);
      dart.copyTo(dart_canvas(cv::Rect(x, 0, 640, 360)));
    }
  }
  // Drawn after the loop, because copying in the third camera's panel, which starts at column
  // 1280, would overwrite it.
  if (!label.empty()) put_text(dart_canvas, label, {1770, 40}, 1.1, cv::Scalar(40, 170, 245), 2);
  take("dart", dart_canvas);
  dart_canvas.release();
  take("diff", diff_canvas);
  diff_canvas.release();
  take("motion", motion_canvas);
}

std::vector<std::pair<std::string, cv::Mat>> draw_dump_images(const PictureInputs& inputs,
                                                              const std::vector<cv::Mat>& images,
                                                              const json& result) {
  std::vector<std::pair<std::string, cv::Mat>> all;
  // The stored images share the canvas pixels by reference count, so the release after a call
  // frees nothing that the list still holds.
  draw_dump_images(inputs, images, result,
                   [&all](const std::string& name, const cv::Mat& picture) { all.emplace_back(name, picture); });
  return all;
}

}  // namespace orv::reports
