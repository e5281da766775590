// Records of the DJC app's replies that only the DJC routine reads: gift packages and goods that
// can be wished for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/record.h"
#include "core/json.h"
#include "service/roles.h"

namespace kestrix {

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
