#include "common/json_history.h"

namespace orv::runtime {

void JsonHistory::push(nlohmann::json entry, double time) {
  entries_.push_back(Entry{time, nlohmann::json::to_msgpack(entry)});
  newest_ = std::move(entry);
}

void JsonHistory::pop_front() {
  if (entries_.empty()) return;
  entries_.pop_front();
  if (entries_.empty()) newest_ = nullptr;
}

void JsonHistory::clear() {
  entries_.clear();
  newest_ = nullptr;
}

nlohmann::json JsonHistory::array() const {
  nlohmann::json all = nlohmann::json::array();
  for (const Entry& e : entries_) all.push_back(nlohmann::json::from_msgpack(e.bytes));
  return all;
}

}  // namespace orv::runtime
