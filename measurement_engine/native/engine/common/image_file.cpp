#include "common/image_file.h"

#include <fstream>
#include <iterator>
#include <opencv2/imgcodecs.hpp>

namespace orv::runtime {

std::string image_extension(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (const std::size_t colon = name.find(':'); colon != std::string::npos) name.resize(colon);
  if (name == "." || name == "..") return {};
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot);
}

cv::Mat read_image_file(const std::string& path, int flags) {
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    if (bytes.empty()) return {};
    return cv::imdecode(bytes, flags);
  } catch (...) {
    return {};
  }
}

bool write_image_file(const std::string& path, const cv::Mat& image,
                      const std::vector<int>& params) {
  try {
    const std::string ext = image_extension(path);
    if (ext.empty() || image.empty()) return false;
    std::vector<unsigned char> bytes;
    if (!cv::imencode(ext, image, bytes, params)) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.flush();
    return static_cast<bool>(out);
  } catch (...) {
    return false;
  }
}

}  // namespace orv::runtime
