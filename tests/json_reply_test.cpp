#include "core/json_reply.h"

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"

namespace kestrix {
namespace {

// The value with the kind of every number written out ("u:1", "i:-1", "f:1.0"): == takes 1, -1
// signed and 1.0 as equal, and dump() writes an unsigned and a signed 0 alike.
std::string kinds(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      std::string out = "{";
      for (const auto& [key, member] : value.items()) out += Json(key).dump() + ":" + kinds(member) + ",";
      return out + "}";
    }
    case Json::value_t::array: {
      std::string out = "[";
      for (const Json& item : value) out += kinds(item) + ",";
      return out + "]";
    }
    case Json::value_t::number_unsigned: return "u:" + value.dump();
    case Json::value_t::number_integer: return "i:" + value.dump();
    case Json::value_t::number_float: return "f:" + value.dump();
    default: return value.dump();
  }
}

void expect_as_json_parse(const std::string& text) {
  const Json expected = Json::parse(text);
  Json got;
  try {
    got = parse_json_reply(text);
  } catch (const JsonSyntaxError& e) {
    ADD_FAILURE() << testing::PrintToString(text) << ": " << e.what();
    return;
  }
  EXPECT_EQ(got, expected) << testing::PrintToString(text);
  EXPECT_EQ(got.dump(), expected.dump()) << testing::PrintToString(text);
  EXPECT_EQ(kinds(got), kinds(expected)) << testing::PrintToString(text);
}

bool json_parse_takes(const std::string& text) {
  try {
    [[maybe_unused]] const Json value = Json::parse(text);
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

TEST(ParseJsonReply, BuildsWhatJsonParseBuilds) {
  const std::vector<std::string> texts = {
      // Replies as the services send them.
      R"({"ret": 0, "msg": "ok"})",
      R"({"ret": "0", "msg": "", "flowRet": {"iRet": "0", "sMsg": "MODULE OK"}, )"
      R"("modRet": {"sOutValue1": "100", "jData": {}}})",
      R"({"ret": "99998", "msg": "你今天已经签到过了", "data": []})",
      R"({"code": 0, "data": {"sys_code": -9905, "message": "活动太火爆", "list": [{"iId": 1}, {"iId": 2}]}})",
      R"([{"ret": 1}, [], {}, [[]], [{}], "x", 1, -1, 1.5, true, false, null])",
      // White space: exactly JSON's four, anywhere between tokens.
      " \t\r\n{ \t\r\n\"a\" \t\r\n: \t\r\n[ \t\r\n1 \t\r\n, \t\r\n{ } \t\r\n] \t\r\n} \t\r\n",
      "{\"a\":[1,{}],\"b\":{\"c\":[]}}",
      // Top-level scalars.
      "0", "\"\"", "true", "false", "null", " 7 ",
      // Strings: every escape, escaped and raw UTF-8 of each length, runs split by escapes.
      R"("\" \\ \/ \b \f \n \r \t")",
      R"("\u0000\u001f\u0041\u00e9\u4E2D\uffff")",
      R"("\ud83d\ude00 and \uD834\uDD1E")",
      "\"\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \x7F\"",
      R"("a long run of plain text before an escape\nand a long run after it, then the end")",
      R"("\"\"\"")",
      R"({"k\u00e9y": "v", "":"", "a\"b": 1})",
      // Numbers and their kinds: unsigned for a non-negative integer that fits 64 bits, signed for a
      // negative one, a double for every other (a fraction, an exponent, an integer beyond 64 bits).
      "[0, -0, 1, -1, 0.0, -0.0, 1.0, 10, 123456789]",
      "[18446744073709551615, 18446744073709551616, 99999999999999999999999999]",
      "[9223372036854775807, 9223372036854775808, -9223372036854775808, -9223372036854775809]",
      "[1e5, 1E5, 1e+5, 1e-5, 1E-0, 0e0, -0e-0, 2.5e10, 123.456e-7]",
      "[0.1, 0.2, 0.30000000000000004, 3.141592653589793, 2.718281828459045235360287]",
      "[1.7976931348623157e308, 2.2250738585072014e-308, 2.2250738585072011e-308, 4.9e-324]",
      // Below a double's range: 0 and the nearest subnormal, as strtod gives them.
      "[1e-400, -1e-400, 2e-324, 3e-324, 0.0000000000000000000000000000000000000000000000001e-300]",
      "[9007199254740993, 9007199254740993.0, 1.00000000000000011102230246251565404236316680908203125]",
      // The byte order mark is skipped, and a NUL after the value ends the text as Json::parse
      // stops at it.
      "\xEF\xBB\xBF{\"ret\": 0}",
      "\xEF\xBB\xBF 1",
      std::string("{\"ret\": 0}\0trailing garbage", 27),
      std::string("1 \0", 3),
      // A repeated key: as Json::parse, whatever the kinds of the values.
      R"({"a": 1, "b": 2, "a": 3})",
      R"({"a": {"x": 1}, "a": [1], "b": null, "a": "last"})",
      R"({"a": 1, "a": 2, "a": 3})",
      R"([{"k": 1, "k": {"k": 2, "k": 3}}])",
  };
  for (const std::string& text : texts) expect_as_json_parse(text);
}

// Strings are scanned eight bytes at a time: whatever ends a run of plain bytes (the closing
// quote, an escape, a control character, a UTF-8 sequence valid or not) is found at every place
// of a word, with a run before it and after it.
TEST(ParseJsonReply, StringRunsEndAtEveryPlaceOfAWord) {
  const std::vector<std::string> breaks = {
      "\"", "\\n", "\\u00e9", "\n", std::string(1, '\0'), "\x1f", "\x7f", "\xC3\xA9", "\xE4\xB8\xAD",
      "\xF0\x9F\x98\x80", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xE4\xB8\xAD\xE6\x96\x87", "\xE0\x9F\xBF",
      "\xED\xA0\x80", "\xC2\x41", "\xE4\xB8\x41", "\xE4\x41\x80", "\xEF\xBF", "\x80", "\xFF",
  };
  for (std::size_t before = 0; before < 18; ++before) {
    for (const std::string& cut : breaks) {
      const std::string text = "[\"" + std::string(before, 'a') + cut + std::string(12, 'b') + "\", 1]";
      if (json_parse_takes(text)) {
        expect_as_json_parse(text);
      } else {
        EXPECT_THROW(parse_json_reply(text), JsonSyntaxError) << testing::PrintToString(text);
      }
    }
  }
}

TEST(ParseJsonReply, RepeatedKeyKeepsTheFirstPlaceAndTheLastValue) {
  EXPECT_EQ(parse_json_reply(R"({"a": 1, "b": 2, "a": {"c": 3}})").dump(), R"({"a":{"c":3},"b":2})");
}

TEST(ParseJsonReply, NumberKinds) {
  const std::vector<std::pair<std::string, Json::value_t>> cases = {
      {"0", Json::value_t::number_unsigned},
      {"-0", Json::value_t::number_integer},
      {"-0.0", Json::value_t::number_float},
      {"1.0", Json::value_t::number_float},
      {"18446744073709551615", Json::value_t::number_unsigned},
      {"18446744073709551616", Json::value_t::number_float},
      {"-9223372036854775808", Json::value_t::number_integer},
      {"-9223372036854775809", Json::value_t::number_float},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(parse_json_reply(text).type(), kind) << text;
}

// Deep nesting needs no call stack: a million levels, far beyond what the replies are allowed.
TEST(ParseJsonReply, DeepNestingUsesNoCallStack) {
  constexpr std::size_t kDepth = 1000000;
  const Json value = parse_json_reply(std::string(kDepth, '[') + std::string(kDepth, ']'));
  std::size_t depth = 0;
  for (const Json* at = &value; at->is_array(); at = &at->front()) {
    ++depth;
    if (at->empty()) break;
  }
  EXPECT_EQ(depth, kDepth);
  // Arrays and objects inside each other, each closed in turn.
  expect_as_json_parse(std::string(300, '[') + "{\"a\": " + std::string(300, '[') + "{\"b\": 1}" +
                       std::string(300, ']') + ", \"c\": 2}" + std::string(300, ']'));
}

TEST(ParseJsonReply, RefusesWhatJsonParseRefuses) {
  const std::vector<std::string> texts = {
      // No value, or more than one.
      "", " ", "\t\r\n", std::string("\0", 1), std::string(" \0 1", 4), "1 2", "{} {}", "[] x", "\"a\" \"b\"",
      // The byte order mark only at the very start, and whole.
      " \xEF\xBB\xBF" "1", "\xEF\xBB" "1", "\xEF\xBB\xBF\xEF\xBB\xBF" "1",
      // White space that JSON doesn't know.
      "\f1", "\v1", "[1,\f2]", "\xC2\xA0" "1",
      // Structure.
      "{", "[", "}", "]", "[1", "[1,", "[1,]", "[,1]", "[,]", "[1 2]", "[1;2]", "{\"a\"}", "{\"a\" 1}",
      "{\"a\":}", "{\"a\":1,}", "{,}", "{\"a\":1 \"b\":2}", "{1:2}", "{a:1}", "{'a':1}", "['a']", "[}", "{]",
      "{\"a\":1]", "[{]}", "{\"a\":[}",
      // Comments.
      "// c\n1", "/* c */ 1", "[1 /* c */]", "1 # c",
      // Literals.
      "tru", "nul", "fals", "True", "NULL", "truex", "nulll", "[true false]", "nan", "NaN", "Infinity", "-Infinity",
      // Numbers.
      "-", "+1", "01", "-01", "00", "0x1F", ".5", "-.5", "1.", "1.e5", "1e", "1e+", "1E-", "1ee5", "1e5.0",
      "--1", "1-", "0.5.", "[01]", "1_000",
      // Beyond a double's range.
      "1e999", "-1e999", "1e309", "[1.8e308]", "123456789e999999999999",
      // Strings: unterminated, raw control characters, bad escapes.
      "\"", "\"abc", "\"abc\\\"", "[\"a]", "\"a\nb\"", "\"a\tb\"", std::string("\"a\0b\"", 5), "\"\x1f\"",
      "\"\\x41\"", "\"\\a\"", "\"\\'\"", "\"\\U0041\"", "\"\\\"", "\"\\",
      "\"\\u\"", "\"\\u12\"", "\"\\u12g4\"", "\"\\u 123\"",
      // Lone and mismatched surrogates.
      "\"\\ud800\"", "\"\\ud800x\"", "\"\\ud800\\n\"", "\"\\ud800\\u0041\"", "\"\\ud800\\ud800\"", "\"\\udc00\"",
      "\"\\udfff\\ud800\"", "\"\\ud800\\u\"", "\"\\ud800\\",
      // Invalid UTF-8 in a string: a lone continuation, overlong forms, surrogates, beyond
      // U+10FFFF, cut short.
      "\"\x80\"", "\"\xC0\xAF\"", "\"\xC1\xBF\"", "\"\xE0\x80\xAF\"", "\"\xED\xA0\x80\"", "\"\xF0\x80\x80\xAF\"",
      "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"", "\"\xFF\"", "\"\xE4\xB8\"", "\"\xE4\xB8", "\"\xC3\"",
      "{\"\xC3\": 1}",
      // Bytes outside a string.
      "\xC3\xA9", "[1,\x80]",
  };
  for (const std::string& text : texts) {
    EXPECT_FALSE(json_parse_takes(text)) << "the table is wrong: " << testing::PrintToString(text);
    EXPECT_THROW(parse_json_reply(text), JsonSyntaxError) << testing::PrintToString(text);
  }
}

// The error names where the text went wrong.
TEST(ParseJsonReply, ErrorNamesTheOffset) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 0},
      {R"({"ret": 01})", 9},
      {R"({"ret": 0,})", 10},
      {R"(["a", "b\x"])", 9},
      {"[\"ok\", \"\xE4\xB8\"]", 8},
      {R"({"ret": 0} x)", 11},
  };
  for (const auto& [text, offset] : cases) {
    try {
      parse_json_reply(text);
      ADD_FAILURE() << text;
    } catch (const JsonSyntaxError& e) {
      EXPECT_EQ(e.offset(), offset) << text << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace kestrix
