// Reply records of the DJC app: roles filled from a bind-list element and goods items from the
// wish goods list, by the common update rule.
#include "djc/records.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace kestrix {
namespace {

TEST(DjcRecords, RoleKeepsSampleValuesWhereTheReplyIsSilent) {
  GameRoleInfo role;
  role.auto_update_config(Json::parse(R"({
    "sBizCode": "yxzj", "unknown": [1, 2],
    "sRoleInfo": {"roleName": "云中君", "serviceID": 1021, "gameName": "王者荣耀", "extra": {}}
  })"));
  EXPECT_EQ(role.sBizCode, "yxzj");
  EXPECT_EQ(role.sRoleInfo.roleName, "云中君");
  EXPECT_EQ(role.sRoleInfo.serviceID, "1021");        // a number taken as its text
  EXPECT_EQ(role.sRoleInfo.systemKey, "android");     // kept from the sample
  EXPECT_EQ(role.dtUpdateTime, "2020-08-23 06:38:04");
  EXPECT_TRUE(role.is_mobile_game());                 // no type: the sample's "1"

  role.auto_update_config(Json::parse(R"({"sRoleInfo": {"type": "0"}})"));
  EXPECT_FALSE(role.is_mobile_game());
  EXPECT_EQ(role.sRoleInfo.roleName, "云中君");
}

TEST(DjcRecords, GoodsOffersAreRebuiltFromFreshRecords) {
  GoodsInfo goods;
  goods.auto_update_config(Json::parse(R"({
    "propName": "皮肤", "unknown": "x", "category": {"subCategory": "7"},
    "valiDate": [{"code": "123", "curPrice": 600, "todayBought": "2"}, {"name": "30天"}],
    "heroSkin": [{"id": 1}], "related": true, "IsOwn": "1"
  })"));
  EXPECT_EQ(goods.type, "3");  // the sample's action when the reply leaves it out
  EXPECT_EQ(goods.propName, "皮肤");
  EXPECT_EQ(goods.category.mainCategory, "2");
  EXPECT_EQ(goods.category.subCategory, "7");
  ASSERT_EQ(goods.valiDate.size(), 2u);
  EXPECT_EQ(goods.valiDate[0].code, "123");
  EXPECT_EQ(goods.valiDate[0].curPrice, "600");
  EXPECT_EQ(goods.valiDate[0].todayBought, 2);
  EXPECT_EQ(goods.valiDate[1].code, "24074");  // a fresh offer, not the first one's values
  EXPECT_EQ(goods.valiDate[1].name, "30天");
  EXPECT_EQ(goods.valiDate[1].rushBegin, "0000-00-00 00:00:00");
  EXPECT_TRUE(goods.valiDate[1].picMid.is_null());
  EXPECT_EQ(goods.valiDate[1].award, Json::parse(R"({"list": []})"));
  EXPECT_EQ(goods.heroSkin.size(), 1u);
  EXPECT_TRUE(goods.related);
  EXPECT_EQ(goods.IsOwn, 1);

  GoodsInfo no_offers;
  no_offers.auto_update_config(Json::parse(R"({"valiDate": []})"));
  EXPECT_TRUE(no_offers.valiDate.empty());
}

}  // namespace
}  // namespace kestrix
