// Records of the DJC app's replies: games of the catalogue, roles bound in the app, gift
// packages, goods that can be wished for, and the role map by business code.
#pragma once

#include <cstdint>
#include <optional>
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

// One gift package of a mobile game.
struct MobileGameGiftInfo {
  std::string sTask;
  std::string iRuleId;  // as received, in its text form
};

// One offer of a goods item of the wish list: a validity period with its prices. The defaults
// are those of a sample item; the wish reads only `code`.
struct GoodsValiDateInfo : Record<GoodsValiDateInfo> {
  std::string day = "永久";
  std::string name = "永久";
  std::string pic;
  nlohmann::ordered_json picMid;  // null unless the service sends one
  std::string code = "24074";
  std::string gameCode = "yxzj";
  std::int64_t sendType = 0;
  std::string oldPrice = "1200";
  std::string curPrice = "1200";
  std::string iGoldPrice = "0";
  std::string iDqPrice = "0";
  std::string rushBegin = "0000-00-00 00:00:00";
  std::string rushEnd = "0000-00-00 00:00:00";
  std::int64_t isMobile = 1;
  std::int64_t waterMark = 0;
  std::string label;
  std::int64_t rushPrice = 0;
  std::int64_t gold_price_rush = 0;
  std::int64_t dq_price_rush = 0;
  std::int64_t twin_price = 0;
  std::int64_t twin_dq_price = 0;
  std::string twin_code;
  std::int64_t isskin = 1;
  std::string left = "-1";
  std::string bought = "0";
  std::int64_t todayBought = 0;
  nlohmann::ordered_json award = {{"list", nlohmann::ordered_json::array()}};
  std::int64_t isFunc = 0;
  std::int64_t beanCut = 0;
  std::int64_t maxBeanCutPrice = 0;
  std::int64_t maxBeanCutNum = 0;
  std::int64_t beanRush = 0;
  std::string beanBegin = "0000-00-00 00:00:00";
  std::string beanEnd = "0000-00-00 00:00:00";
  std::string acctPlat = "0";
  std::string supportPresent = "1";
  std::string supportCart = "1";
  std::int64_t pinPrice = 0;
  std::int64_t pinDqPrice = 0;
  std::string pinBegin = "0000-00-00 00:00:00";
  std::string pinEnd = "0000-00-00 00:00:00";

  KFIELDS(KFIELD(day), KFIELD(name), KFIELD(pic), KFIELD(picMid), KFIELD(code), KFIELD(gameCode),
          KFIELD(sendType), KFIELD(oldPrice), KFIELD(curPrice), KFIELD(iGoldPrice),
          KFIELD(iDqPrice), KFIELD(rushBegin), KFIELD(rushEnd), KFIELD(isMobile),
          KFIELD(waterMark), KFIELD(label), KFIELD(rushPrice), KFIELD(gold_price_rush),
          KFIELD(dq_price_rush), KFIELD(twin_price), KFIELD(twin_dq_price), KFIELD(twin_code),
          KFIELD(isskin), KFIELD(left), KFIELD(bought), KFIELD(todayBought), KFIELD(award),
          KFIELD(isFunc), KFIELD(beanCut), KFIELD(maxBeanCutPrice), KFIELD(maxBeanCutNum),
          KFIELD(beanRush), KFIELD(beanBegin), KFIELD(beanEnd), KFIELD(acctPlat),
          KFIELD(supportPresent), KFIELD(supportCart), KFIELD(pinPrice), KFIELD(pinDqPrice),
          KFIELD(pinBegin), KFIELD(pinEnd))
};

// The shop category of a goods item.
struct GoodsCategoryInfo : Record<GoodsCategoryInfo> {
  std::string mainCategory = "2";
  std::string subCategory = "14";

  KFIELDS(KFIELD(mainCategory), KFIELD(subCategory))
};

// One item that can be wished for, as the wish goods list gives it. The defaults are those of a
// sample item; the wish reads only `type` and the `code` of the first `valiDate` offer.
struct GoodsInfo : Record<GoodsInfo> {
  std::string type = "3";
  std::string actId;
  std::string propId = "24074";
  std::string propName = "星元皮肤礼盒";
  std::string busId = "yxzj";
  std::string propDesc;
  std::string propImg;  // image address
  std::string propImg2;
  std::string propVideoId;
  std::string propCoverId;
  std::string limitPerOrder = "1";
  std::string totalLimit = "0";
  std::string recommend = "0";
  std::vector<GoodsValiDateInfo> valiDate;  // rebuilt from the reply's list when it has one
  nlohmann::ordered_json heroSkin = nlohmann::ordered_json::array();
  bool related = false;
  GoodsCategoryInfo category;
  std::int64_t isCombinPkg = 0;
  std::int64_t IsOwn = 0;

  KFIELDS(KFIELD(type), KFIELD(actId), KFIELD(propId), KFIELD(propName), KFIELD(busId),
          KFIELD(propDesc), KFIELD(propImg), KFIELD(propImg2), KFIELD(propVideoId),
          KFIELD(propCoverId), KFIELD(limitPerOrder), KFIELD(totalLimit), KFIELD(recommend),
          KFIELD(valiDate), KFIELD(heroSkin), KFIELD(related), KFIELD(category),
          KFIELD(isCombinPkg), KFIELD(IsOwn))
};

}  // namespace kestrix
