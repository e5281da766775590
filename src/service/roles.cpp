/*
 * Keeps the role map as a vector searched linearly, so iteration follows insertion order, and
 * formats a game for logs.
 */
#include "service/roles.h"

#include <fmt/format.h>

namespace kestrix {

std::string GameInfo::dao_text() const {
  return fmt::format("{{'bizName': '{}', 'bizCode': '{}', 'gameCode': '{}', 'wxAppid': '{}'}}",
                     bizName, bizCode, gameCode, wxAppid);
}

void BindRoleMap::put(const std::string& bizcode, GameRoleInfo role) {
  for (auto& entry : entries_) {
    if (entry.first == bizcode) {
      entry.second = std::move(role);
      return;
    }
  }
  // Appending may move the entries, so a pointer from an earlier find() must not be used
  // afterwards.
  entries_.emplace_back(bizcode, std::move(role));
}

const GameRoleInfo* BindRoleMap::find(const std::string& bizcode) const {
  for (const auto& entry : entries_) {
    if (entry.first == bizcode) return &entry.second;
  }
  return nullptr;
}

}  // namespace kestrix
