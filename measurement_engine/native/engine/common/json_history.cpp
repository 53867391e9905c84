/*
 * Encodes each entry into scratch_ first, so its size is known before a block is chosen, then
 * records where its bytes lie so that array() can decode them again.
 */
#include "common/json_history.h"

#include <algorithm>

namespace orv::runtime {

void JsonHistory::push(nlohmann::json entry, double time) {
  scratch_.clear();
  nlohmann::json::to_msgpack(entry, scratch_);
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < scratch_.size()) {
    // An entry above kBlockBytes gets a block of its own size. The reserve means the insert below
    // never reallocates.
    blocks_.emplace_back().reserve(std::max(kBlockBytes, scratch_.size()));
  }
  std::vector<std::uint8_t>& block = blocks_.back();
  // Block numbers are absolute, so dropping old blocks renumbers nothing: with first_block_ 3 and
  // two blocks, the entry gets block 4.
  entries_.push_back(Entry{time, first_block_ + blocks_.size() - 1, block.size(), scratch_.size()});
  block.insert(block.end(), scratch_.begin(), scratch_.end());
  newest_ = std::move(entry);
}

void JsonHistory::pop_front() {
  if (entries_.empty()) return;
  entries_.pop_front();
  if (entries_.empty()) {
    clear();
    return;
  }
  while (first_block_ < entries_.front().block) {
    blocks_.pop_front();
    ++first_block_;
  }
}

void JsonHistory::clear() {
  entries_.clear();
  blocks_.clear();
  first_block_ = 0;
  newest_ = nullptr;
}

nlohmann::json JsonHistory::array() const {
  nlohmann::json all = nlohmann::json::array();
  for (const Entry& e : entries_) {
    const std::uint8_t* bytes = blocks_[e.block - first_block_].data() + e.offset;
    all.push_back(nlohmann::json::from_msgpack(bytes, bytes + e.size));
  }
  return all;
}

}  // namespace orv::runtime
