// The journal: every request the HTTPS side received, in order of arrival, with what the
// stand-in made of it. Tests read it to see exactly what the program sent.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrix::sim {

using json = nlohmann::ordered_json;

class Journal {
 public:
  // Records a request as it arrives: {"host","method","target","headers","body"}; returns the
  // entry's id for finish().
  std::uint64_t begin(json entry);
  // Completes an entry: "rejected" ("" when accepted, else the reason), "fault" ("" or the
  // kind of the injected fault that answered it) and "reply" (the JSON answer as sent, null for
  // a page or no answer). Unknown ids (journal cleared) are ignored.
  void finish(std::uint64_t id, const std::string& rejected, const std::string& fault,
              json reply = nullptr);
  json dump() const;
  void clear();

 private:
  struct Item {
    std::uint64_t id;
    json entry;
  };
  mutable std::mutex mutex_;
  std::vector<Item> items_;
  std::uint64_t next_id_ = 1;
};

}  // namespace kestrix::sim
