// A history of JSON documents kept as MessagePack bytes, a fraction of the memory the documents
// take as trees: long histories of small reports (a motion state per frame) stay small. The
// newest document is also kept as it came, for those who read it on every step.
// The bytes lie one entry after another in blocks of 256 KiB, freed when their last entry is
// dropped: a few allocations instead of one per entry, which lived for a minute scattered among
// the heap's freed pictures and kept their pages resident.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <vector>

namespace orv::runtime {

class JsonHistory {
 public:
  // Appends `entry`, stamped with `time` (seconds, for whoever drops old entries by age).
  void push(nlohmann::json entry, double time = 0.0);
  void pop_front();
  void clear();
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // The oldest entry's stamp; 0 when empty.
  double front_time() const { return entries_.empty() ? 0.0 : entries_.front().time; }
  // The newest entry as it was pushed; null when empty.
  const nlohmann::json& back() const { return newest_; }
  // Every entry, oldest first, as an array.
  nlohmann::json array() const;

 private:
  static constexpr std::size_t kBlockBytes = 256 * 1024;
  struct Entry {
    double time = 0.0;
    std::size_t block = 0;  // counted from the first block ever made
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  std::deque<Entry> entries_;
  std::deque<std::vector<std::uint8_t>> blocks_;  // the oldest is block number `first_block_`
  std::size_t first_block_ = 0;
  std::vector<std::uint8_t> scratch_;  // the entry being encoded
  nlohmann::json newest_;
};

}  // namespace orv::runtime
