// Image files by UTF-8 path. Linux paths are bytes, so one road serves every path; files are
// read and encoded in memory so that a failure never throws.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace orv::runtime {

// Decodes the file with OpenCV's decoder flags (cv::IMREAD_COLOR for 8-bit BGR). An unreadable
// or undecodable file gives an empty image.
cv::Mat read_image_file(const std::string& path, int flags);

// Encodes by the file name's extension with OpenCV's encoder parameters and writes it through
// a temporary file renamed over the target: complete or untouched, and a symlink at the target
// is replaced rather than written through. False when encoding or writing fails.
bool write_image_file(const std::string& path, const cv::Mat& image,
                      const std::vector<int>& params = {});

// The extension of the path's last component from its last '.', anything from a ':' on
// ignored; empty when the '.' is the component's first character or for "." and "..".
std::string image_extension(const std::string& path);

}  // namespace orv::runtime
