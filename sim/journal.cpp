/*
 * Keeps request entries under one mutex: begin() appends an entry with blank outcome fields and
 * returns its id, and finish() uses that id to fill them in.
 */
#include "journal.h"

namespace kestrix::sim {

std::uint64_t Journal::begin(json entry) {
  std::lock_guard lock(mutex_);
  entry["rejected"] = "";
  entry["fault"] = "";
  entry["reply"] = nullptr;
  items_.push_back({next_id_, std::move(entry)});
  return next_id_++;
}

void Journal::finish(std::uint64_t id, const std::string& rejected, const std::string& fault,
                     json reply) {
  std::lock_guard lock(mutex_);
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (it->id != id) continue;
    it->entry["rejected"] = rejected;
    it->entry["fault"] = fault;
    it->entry["reply"] = std::move(reply);
    return;
  }
}

json Journal::dump() const {
  std::lock_guard lock(mutex_);
  json out = json::array();
  for (const auto& item : items_) out.push_back(item.entry);
  return out;
}

void Journal::clear() {
  std::lock_guard lock(mutex_);
  // next_id_ is not reset, so an id handed out before the clear can't match an entry added after
  // it.
  items_.clear();
}

}  // namespace kestrix::sim
