// StartupHistogram: a sparse histogram over the 2^24 exact BGR colours, used by a camera's
// start-up check to compare successive frames. Not thread-safe; owned by one check at a time.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace orv::classic {

class StartupHistogram {
 public:
  // Most distinct colours one histogram may hold (bounds memory for noisy, large frames).
  static constexpr std::size_t kMaxColours = std::size_t{1} << 20;

  // Adds the pixels of an 8-bit 3-channel image; without accumulate the histogram is cleared
  // first. Throws cv::Exception for another image type. Returns false when the colour limit
  // was reached; the histogram then holds the colours that fitted.
  bool build(const cv::Mat& image, bool accumulate);

  // Doubles the table (8192 entries when empty) and reinserts every colour.
  void rehash();

  // Frees the table and the used list; total and sum of squares become 0.
  void release_storage();

  // OpenCV's correlation measure between two histograms over 2^24 bins.
  static double correlation(const StartupHistogram& a, const StartupHistogram& b);

  double total() const { return total_; }
  double sum_squares() const { return sum_squares_; }
  std::size_t colours() const { return used_.size(); }
  std::uint32_t count_of(std::uint8_t b, std::uint8_t g, std::uint8_t r) const;
  // Bytes held: 8 per table entry plus 4 per reserved used-list entry.
  std::uint64_t storage_bytes() const;
  std::size_t table_size() const { return table_.size(); }
  std::size_t used_capacity() const { return used_.capacity(); }

 private:
  struct Entry {
    std::uint32_t key = 0;  // 0 marks a free entry
    std::uint32_t count = 0;
  };
  std::size_t find_slot(std::uint32_t key) const;

  std::vector<Entry> table_;
  std::vector<std::uint32_t> used_;  // occupied indices, in the order first filled
  double total_ = 0.0;
  double sum_squares_ = 0.0;
};

}  // namespace orv::classic
