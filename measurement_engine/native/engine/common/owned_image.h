// Images a component owns and reuses: a buffer is written only while no one else holds it
// (published frames are shared read-only by reference counting), and its memory is kept from
// one use to the next, so a steady stream of frames allocates nothing. Any thread may call
// these on images it owns.
#pragma once

#include <opencv2/core.hpp>

namespace orv::runtime {

// Whether `image` has its own reference-counted buffer that no other image shares. The count
// is read as OpenCV writes it, atomically: once it is 1 nobody else can raise it, and the
// acquire pairs with the release of the last other holder, so its reads of the pixels are done.
inline bool solely_held(const cv::Mat& image) {
  return image.u != nullptr && __atomic_load_n(&image.u->refcount, __ATOMIC_ACQUIRE) == 1 &&
         image.isContinuous();
}

// Makes `image` a rows x cols image of `type` that no one else holds: its memory is reused when
// it already is one (the pixels are then the old ones), else a new buffer is allocated.
inline void make_owned(cv::Mat& image, int rows, int cols, int type) {
  if (!(solely_held(image) && image.rows == rows && image.cols == cols && image.type() == type)) {
    image = cv::Mat(rows, cols, type);
  }
}

// Makes `image` solely held without changing its pixels (copy on write); an empty image or one
// of another size or type becomes a zero image of rows x cols.
inline void detach(cv::Mat& image, int rows, int cols, int type) {
  if (image.rows != rows || image.cols != cols || image.type() != type) {
    image = cv::Mat::zeros(rows, cols, type);
  } else if (!solely_held(image)) {
    image = image.clone();
  }
}

// Copies `source` into `target`, reusing target's memory when it is solely held and fits.
inline void copy_owned(const cv::Mat& source, cv::Mat& target) {
  if (source.empty()) {
    target.release();
    return;
  }
  if (target.data == source.data) target.release();  // never copy a buffer onto itself
  make_owned(target, source.rows, source.cols, source.type());
  source.copyTo(target);
}

// Keeps `source` in `target`: by reference when it has a reference-counted buffer (an image of
// the library's own, which by the library's rule is never written once shared), else as a
// copy into target's own memory (a caller's buffer, valid only during the call).
inline void keep_image(const cv::Mat& source, cv::Mat& target) {
  if (source.u != nullptr) {
    target = source;
  } else {
    copy_owned(source, target);
  }
}

}  // namespace orv::runtime
