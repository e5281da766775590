// Records of the DJC app's bind list that every subsystem reads: games of the catalogue, roles
// bound in the app, and the role map by business code.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config/record.h"

namespace kestrix {

// Base of records whose text form in log texts is {'field': 'value', ...}.
class DaoObject {
 public:
  virtual ~DaoObject() = default;
  virtual std::string dao_text() const = 0;
};

// One game of the DJC catalogue.
struct GameInfo : Record<GameInfo>, DaoObject {
  std::string bizName;
  std::string bizCode;
  std::string gameCode;
  std::string wxAppid;

  KFIELDS(KFIELD(bizName), KFIELD(bizCode), KFIELD(gameCode), KFIELD(wxAppid))

  // {'bizName': '...', 'bizCode': '...', 'gameCode': '...', 'wxAppid': '...'}
  std::string dao_text() const override;
};

// A role bound in the DJC app. A fresh record holds a sample mobile-game role.
struct RoleInfo : Record<RoleInfo> {
  std::string accountId = "6252300212101239822";
  std::string areaID = "20001";
  std::string areaName = "梦江南";
  std::string bizCode = "jx3";
  std::string channelID = "2";
  std::string channelKey = "qq";
  std::string channelName = "手Q";
  std::string ext_param;
  std::string gameName = "剑网3:指尖江湖";
  std::string isHasService = "0";
  std::string roleCode = "6252300212101239822";
  std::string roleName = "Velmor";
  std::string serviceID = "20001";
  std::string serviceName = "梦江南";
  std::string systemID = "1";
  std::string systemKey = "android";
  std::string type = "1";

  KFIELDS(KFIELD(accountId), KFIELD(areaID), KFIELD(areaName), KFIELD(bizCode), KFIELD(channelID),
          KFIELD(channelKey), KFIELD(channelName), KFIELD(ext_param), KFIELD(gameName),
          KFIELD(isHasService), KFIELD(roleCode), KFIELD(roleName), KFIELD(serviceID),
          KFIELD(serviceName), KFIELD(systemID), KFIELD(systemKey), KFIELD(type))
};

// One entry of the bind list: a role with its game's business code.
struct GameRoleInfo : Record<GameRoleInfo> {
  std::string sBizCode = "jx3";
  std::string sOpenId;
  RoleInfo sRoleInfo;
  std::string dtUpdateTime = "2020-08-23 06:38:04";

  KFIELDS(KFIELD(sBizCode), KFIELD(sOpenId), KFIELD(sRoleInfo), KFIELD(dtUpdateTime))

  // True when the role belongs to a mobile game (type "1").
  bool is_mobile_game() const { return sRoleInfo.type == "1"; }
};

// Business code -> bound role, in the order the codes first occur; a later role with the same
// code replaces the earlier one at its place.
class BindRoleMap {
 public:
  void clear() { entries_.clear(); }
  void put(const std::string& bizcode, GameRoleInfo role);
  const GameRoleInfo* find(const std::string& bizcode) const;
  bool contains(const std::string& bizcode) const { return find(bizcode) != nullptr; }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<std::pair<std::string, GameRoleInfo>> entries_;
};

}  // namespace kestrix
