/*
 * Counts how often each exact colour occurs in one or more frames and scores how alike two such
 * counts are. build() packs a pixel into a key and counts it in an open-addressed hash table,
 * while used_ remembers the filled entries so that clearing, summing and comparing can skip the
 * free ones. build() also leaves total_ and sum_squares_ ready for correlation(), which then needs
 * only the colours both sides share.
 */
#include "capture/startup_histogram.h"

#include <cmath>

namespace orv::classic {
namespace {

std::uint32_t mix(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

constexpr double kInverseBins = 5.960464477539063e-08;  // 1 / 2^24

}  // namespace

// Linear probing from the hashed position. The mask needs a non-empty table whose size is a power
// of two, and the loop ends because build() keeps at least half of the entries free.
std::size_t StartupHistogram::find_slot(std::uint32_t key) const {
  const std::size_t mask = table_.size() - 1;
  std::size_t index = mix(key) & mask;
  while (table_[index].key != 0 && table_[index].key != key) index = (index + 1) & mask;
  return index;
}

std::uint32_t StartupHistogram::count_of(std::uint8_t b, std::uint8_t g, std::uint8_t r) const {
  if (table_.empty()) return 0;
  // Adding 1 keeps black apart from the free marker 0: black becomes key 1 and white 0x1000000.
  const std::uint32_t key = (std::uint32_t{b} << 16 | std::uint32_t{g} << 8 | r) + 1;
  const Entry& e = table_[find_slot(key)];
  return e.key == key ? e.count : 0;
}

std::uint64_t StartupHistogram::storage_bytes() const {
  return 8 * static_cast<std::uint64_t>(table_.size()) +
         4 * static_cast<std::uint64_t>(used_.capacity());
}

void StartupHistogram::rehash() {
  std::vector<Entry> old = std::move(table_);
  std::vector<std::uint32_t> old_used = std::move(used_);
  table_.assign(old.empty() ? 8192 : old.size() * 2, Entry{});
  used_.clear();
  used_.reserve(old_used.size());
  for (std::uint32_t index : old_used) {
    const Entry& e = old[index];
    const std::size_t slot = find_slot(e.key);
    table_[slot] = e;
    used_.push_back(static_cast<std::uint32_t>(slot));
  }
}

void StartupHistogram::release_storage() {
  std::vector<Entry>().swap(table_);
  std::vector<std::uint32_t>().swap(used_);
  total_ = 0.0;
  sum_squares_ = 0.0;
}

bool StartupHistogram::build(const cv::Mat& image, bool accumulate) {
  if (image.type() != CV_8UC3 || image.empty()) {
    cv::error(cv::Error::StsAssert, "image.type()==CV_8UC3&&!image.empty()",
              "orv::classic::StartupHistogram::build", "startup_histogram", __LINE__);
  }
  if (!accumulate) {
    // Wiping just the filled entries leaves the table at its grown size for the next frame.
    for (std::uint32_t index : used_) table_[index] = Entry{};
    used_.clear();
    total_ = 0.0;
  }
  total_ += static_cast<double>(image.total());
  sum_squares_ = 0.0;
  if (table_.empty()) table_.assign(8192, Entry{});

  bool complete = true;
  for (int y = 0; y < image.rows && complete; ++y) {
    const std::uint8_t* p = image.ptr<std::uint8_t>(y);
    for (int x = 0; x < image.cols; ++x, p += 3) {
      const std::uint32_t key =
          (std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]) + 1;
      std::size_t slot = find_slot(key);
      if (table_[slot].key == 0) {
        if (used_.size() >= kMaxColours) {
          complete = false;
          break;
        }
        // Grows before the table passes half full: the 4097th colour in 8192 entries gives 2 *
        // 4096 + 2 = 8194 and doubles it. Indices change with the size, so the slot is looked up
        // again.
        if (2 * used_.size() + 2 > table_.size()) {
          rehash();
          slot = find_slot(key);
        }
        table_[slot].key = key;
        used_.push_back(static_cast<std::uint32_t>(slot));
      }
      ++table_[slot].count;
    }
  }
  // Squares cannot be added up per frame: 2 and then 3 pixels of one colour give 25, not 4 + 9.
  for (std::uint32_t index : used_) {
    const double c = table_[index].count;
    sum_squares_ += c * c;
  }
  return complete;
}

double StartupHistogram::correlation(const StartupHistogram& a, const StartupHistogram& b) {
  double sab = 0.0;
  if (!b.table_.empty()) {
    for (std::uint32_t index : a.used_) {
      const Entry& e = a.table_[index];
      const Entry& other = b.table_[b.find_slot(e.key)];
      if (other.key == e.key) sab += static_cast<double>(e.count) * other.count;
    }
  }
  const double den = (a.sum_squares_ - a.total_ * a.total_ * kInverseBins) *
                     (b.sum_squares_ - b.total_ * b.total_ * kInverseBins);
  // A vanishing denominator, as with two empty histograms, counts as full agreement.
  if (std::fabs(den) > 2.220446049250313e-16) {
    return (sab - a.total_ * b.total_ * kInverseBins) / std::sqrt(den);
  }
  return 1.0;
}

}  // namespace orv::classic
