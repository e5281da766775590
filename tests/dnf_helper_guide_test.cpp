// Recognising the female-mage activity's answer for an expired DNF helper login: only the text
// "700" together with the exact message counts; other codes, messages, types and shapes don't.
#include <gtest/gtest.h>

#include "activities/dnf_helper_guide.h"

#include "core/json.h"

namespace kestrix {
namespace {

TEST(DnfHelperGuide, ExpiredLoginIsTheText700WithItsExactMessage) {
  const struct {
    const char* name;
    Json answer;
    bool expired;
  } cases[] = {
      {"text 700 with the message", Json::parse(R"({"ret": "700", "flowRet": {"iRet": "700", "sMsg": "登录态失效,请重新登录"}})"), true},
      {"another message", Json::parse(R"({"flowRet": {"iRet": "700", "sMsg": "MODULE OK"}})"), false},
      {"full-width comma", Json::parse(R"({"flowRet": {"iRet": "700", "sMsg": "登录态失效，请重新登录"}})"), false},
      {"number 700", Json::parse(R"({"flowRet": {"iRet": 700, "sMsg": "登录态失效,请重新登录"}})"), false},
      {"another code", Json::parse(R"({"flowRet": {"iRet": "600", "sMsg": "登录态失效,请重新登录"}})"), false},
      {"no message", Json::parse(R"({"flowRet": {"iRet": "700"}})"), false},
      {"no flowRet", Json::parse(R"({"ret": "700", "msg": "登录态失效,请重新登录"})"), false},
      {"flowRet not an object", Json::parse(R"({"flowRet": "700"})"), false},
      {"not an object", Json::parse(R"(["700"])"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_dnf_helper_login_expired(c.answer), c.expired) << c.name;
}

}  // namespace
}  // namespace kestrix
