// Synthetic scenes and MJPG clips for virtual cameras. Deterministic: the same spec gives the
// same pixels.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace orv::testclips {

enum class Scene {
  Board,     // a dart-board-like target with a slowly moving marker and a frame counter bar
  Black,     // all-zero frames
  Still,     // one fixed textured picture for every frame
  Changing,  // a new random texture every frame
};

struct ClipSpec {
  int width = 1280;
  int height = 720;
  double fps = 30.0;
  int frames = 60;
  Scene scene = Scene::Board;
  int camera = 0;  // varies the board's viewpoint
  unsigned seed = 1;
};

// Frame `index` of the scene.
cv::Mat render_frame(const ClipSpec& spec, int index);

// Writes the clip as MJPG in an AVI container (MjpegAviWriter: fixed quality, so the same spec
// gives the same bytes, and every frame decodes whole). False when it cannot be written.
bool write_clip(const std::string& path, const ClipSpec& spec);

// Every frame of an MJPG clip as a camera's reader decodes it: each packet as a JPEG picture.
std::vector<cv::Mat> jpeg_frames(const std::string& path);

// Overwrites the start-of-image marker of MJPG frame `index` in the file, so that its packet no
// longer decodes as a JPEG picture (in a JPEG the marker occurs nowhere else). False when the
// file cannot be changed or has fewer frames.
bool damage_jpeg_frame(const std::string& path, int index);

}  // namespace orv::testclips
