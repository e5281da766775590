/*
 * Checks that secrets disappear from text while the rest stays readable. A Redactor finds a value
 * by the name beside it, or by comparing with values it was given through add() or picked up
 * through collect_from(); both have to happen before redact() is called on the same object. In the
 * expected texts a value of eight or more bytes keeps its first two characters and shows its
 * length, as in "ab***(8)", and a shorter named one becomes "***". Names are judged by
 * looks_secret_name(), which is tested on its own at the end.
 */
#include "core/redact.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrix {
namespace {

TEST(Redactor, MasksNamedAndKnownSecretsWherever) {
  struct Case {
    const char* what;
    std::vector<std::string> secrets;  // added by value
    std::string text;
    std::string expected;
  };
  // Lengths count the bytes as written: in "a\"bcdefghij" the backslash is included, which gives
  // 12, and a cookie header inside JSON is masked as one value of 39. For overlapping secrets the
  // mask covers their union, so xxab1234 and ab1234yyzz in xxab1234yyzz give one mask of 12. Known
  // values as short as "abc" or "2026" are left alone, since they would also hit ordinary words
  // and dates.
  const std::vector<Case> cases = {
      {"query string: named values, short ones too", {"@AbCdEf12"},
       "GET https://djc.localhost/api?uin=o01&skey=@AbCdEf12&p=1&name=x",
       "GET https://djc.localhost/api?uin=***&skey=@A***(9)&p=1&name=x"},
      {"every value of a cookie header", {},
       "Cookie: uin=o0100000001; skey=@Zz9Yy8Xx; djc_appSource=android",
       "Cookie: uin=o0***(11); skey=@Z***(9); djc_appSource=***"},
      {"cookie header as a JSON member", {},
       R"x({"Cookie": "p_uin=o0100000002; p_skey=Qwerty12345-_", "Host": "x"})x",
       R"x({"Cookie": "p_***(39)", "Host": "x"})x"},
      {"authorization header", {}, "Authorization: Bearer eyJhbGciOiJI",
       "Authorization: Be***(19)"},
      {"JSON members with secret names, escaped quote inside", {},
       R"x({"p_skey": "AbCdEfGhIj", "token": "a\"bcdefghij", "ret": 0, "msg": "ok"})x",
       R"x({"p_skey": "Ab***(10)", "token": "a\***(12)", "ret": 0, "msg": "ok"})x"},
      {"JSON numbers are values, bare words are not", {},
       R"x({"token": true, "key_count": null, "uin": 1234567890, "skey": string(10)})x",
       R"x({"token": true, "key_count": null, "uin": 12***(10), "skey": string(10)})x"},
      {"TOML member", {}, R"x(password = "pw-Secret-8642")x", R"x(password = "pw***(14)")x"},
      {"known value without a name, twice on one line", {"S3cretV@lue"},
       "echo S3cretV@lue and S3cretV@lue again", "echo S3***(11) and S3***(11) again"},
      {"a secret that is part of another", {"abcd1234", "abcd1234efgh"},
       "x abcd1234efgh y abcd1234 z", "x ab***(12) y ab***(8) z"},
      {"secrets that overlap are masked as one", {"xxab1234", "ab1234yyzz"}, "[xxab1234yyzz]",
       "[xx***(12)]"},
      {"non-ASCII secret keeps no characters", {"密码密码"}, "密码是密码密码。", "密码是***。"},
      {"ordinary names and short values stay", {"abc", "2026"},
       "name=账号一&iGoodsId=753 at 2026-12-15, abc", "name=账号一&iGoodsId=753 at 2026-12-15, abc"},
      {"masks of an earlier pass stay as they are", {},
       R"x({"skey": "@a***(10)", "password": "******"} token=***)x",
       R"x({"skey": "@a***(10)", "password": "******"} token=***)x"},
      {"long digit values are secrets", {"100000001234"}, "vuserid 100000001234 seen",
       "vuserid 10***(12) seen"},
  };
  for (const Case& c : cases) {
    // A new object for each row, because added secrets stay in it and would mask text in later
    // rows.
    Redactor redactor;
    for (const std::string& secret : c.secrets) redactor.add(secret);
    EXPECT_EQ(redactor.redact(c.text), c.expected) << c.what;
  }
}

TEST(Redactor, ValuesNamedOnceAreMaskedWhereTheyStandAlone) {
  Redactor redactor;
  // The cookie value has to end before the semicolon and the JSON value inside its quotes; with a
  // stray character attached, the values would not be found again in the report, where no name
  // stands beside them.
  redactor.collect_from("2026-12-15 08:00:01 set-cookie: skey=@Qw12345678; path=/\n"
                        R"x({"vuserid": "1234567890"})x");
  const std::string report = redactor.redact("the reply echoed @Qw12345678 for 1234567890\n");
  EXPECT_EQ(report, "the reply echoed @Q***(11) for 12***(10)\n");
  EXPECT_EQ(report.find("@Qw12345678"), std::string::npos);
}

TEST(LooksSecretName, Names) {
  // Case does not matter, and endings such as in sDjcSign or superkey count.
  for (const char* name : {"skey", "p_skey", "pskey", "password", "PASSWD", "token", "pt4_token",
                           "djc_aes_key", "counter_app_key", "uin", "p_uin", "vuserid", "openid",
                           "Cookie", "Authorization", "sDjcSign", "superkey", "key_index"}) {
    EXPECT_TRUE(looks_secret_name(name)) << name;
  }
  // Near misses: author begins like Authorization, design ends in "sign", and uin2 has one
  // character more than uin.
  for (const char* name : {"name", "iGoodsId", "ret", "msg", "login_mode", "account", "g_tk",
                           "author", "design", "uin2"}) {
    EXPECT_FALSE(looks_secret_name(name)) << name;
  }
}

}  // namespace
}  // namespace kestrix
