// The record framework: the update rule from TOML tables and JSON objects, type errors naming the
// key, the record-specific step, and the text form with masked secrets.
#include "config/record_toml.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"

namespace kestrix {
namespace {

// Order in which records finished an update, to see the table order and the hook.
std::vector<std::string> g_trace;

// Nested record used twice in Sample; unlike Item it has a hook, so an update that reaches it
// leaves an entry in g_trace.
struct Inner : Record<Inner> {
  std::int64_t n = 1;
  std::string s = "x";
  KFIELDS(KFIELD(n), KFIELD(s))

 protected:
  // The entry carries s as it stands when the hook runs, so "inner:second-field" also shows that
  // the new value was in place before the hook was called.
  void on_config_update() override { g_trace.push_back("inner:" + s); }
};

// Has no hook, so rebuilding items adds nothing to g_trace. The defaults "0" and 0.5 tell a fresh
// element from one whose old values were carried over.
struct Item : Record<Item> {
  std::string id = "0";
  double w = 0.5;
  KFIELDS(KFIELD(id), KFIELD(w))
};

// Holds two members of the same type, inner and other, so that a test can tell the order of the
// document from the order of declaration.
struct Sample : Record<Sample> {
  bool flag = false;
  std::int64_t count = 0;
  double ratio = 1;
  std::string text = "t";
  std::vector<std::string> tags;
  Inner inner;
  Inner other;
  std::vector<Item> items;
  nlohmann::ordered_json extra;
  std::string token = "tok";
  std::string computed = "c";
  std::string dashed = "";
  // The order here is the order of to_string(). A secret field is still read but printed masked, a
  // derived one is printed but not read from a document, and field() gives a key that could not be
  // a C++ name, such as "dashed-key".
  KFIELDS(KFIELD(flag), KFIELD(count), KFIELD(ratio), KFIELD(text), KFIELD(tags), KFIELD(inner),
          KFIELD(other), KFIELD(items), KFIELD(extra), KFIELD(token).secret(),
          KFIELD(computed).derived(), field("dashed-key", &Self::dashed))

 protected:
  void on_config_update() override { g_trace.push_back("sample"); }
};

class RecordTest : public ::testing::Test {
 protected:
  // g_trace belongs to the whole program, so entries of an earlier test in the same process would
  // otherwise break the exact comparisons.
  void SetUp() override { g_trace.clear(); }
};

TEST_F(RecordTest, TomlUpdateMergesNestedRebuildsSequencesAndIgnoresUnknownKeys) {
  Sample r;
  // Values set beforehand make merging and rebuilding visible: inner.s has to survive, while the
  // three items, the first with w = 9, have to give way to one element with the default 0.5.
  r.inner.s = "kept";
  r.items.resize(3);
  r.items[0].w = 9;
  // The [inner] header has to come last, because TOML counts the plain keys after a header as part
  // of that table.
  r.auto_update_config(toml_ref(parse_toml(R"(
unknown = 1
flag = true
ratio = 3
computed = "from file"
dashed-key = "d"
tags = ["a", "b"]
items = [{ id = "7", surplus = true }]
extra = { list = [1, 2], t = "x" }
[inner]
n = 5
stranger = "ignored"
)", "test.toml")));

  EXPECT_TRUE(r.flag);
  EXPECT_EQ(r.count, 0);        // absent: unchanged
  EXPECT_EQ(r.ratio, 3.0);      // an integer is a number
  EXPECT_EQ(r.text, "t");
  EXPECT_EQ(r.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.inner.n, 5);
  EXPECT_EQ(r.inner.s, "kept");  // merged, not replaced
  ASSERT_EQ(r.items.size(), 1u);  // rebuilt from fresh records
  EXPECT_EQ(r.items[0].id, "7");
  EXPECT_EQ(r.items[0].w, 0.5);
  EXPECT_EQ(r.extra, nlohmann::ordered_json::parse(R"({"list":[1,2],"t":"x"})"));
  EXPECT_EQ(r.computed, "c");  // derived fields are never read
  EXPECT_EQ(r.dashed, "d");
  // The document has no other table, so that member's hook does not run; the enclosing record's
  // hook comes after the nested one.
  EXPECT_EQ(g_trace, (std::vector<std::string>{"inner:kept", "sample"}));
}

TEST_F(RecordTest, KeysAreAppliedInDocumentOrder) {
  Sample r;
  // The document puts other before inner, the reverse of both the declaration and the alphabet, so
  // neither of those orders could produce the expected trace.
  r.auto_update_config(toml_ref(parse_toml("other = { s = \"second-field\" }\ninner = { s = \"first-field\" }\n", "t")));
  EXPECT_EQ(g_trace, (std::vector<std::string>{"inner:second-field", "inner:first-field", "sample"}));
}

TEST_F(RecordTest, WrongTypeNamesKeyAndExpectedType) {
  struct Case {
    const char* document;
    const char* message;
  };
  // Paths join nested keys with a dot and count elements from zero: in [{}, { w = "heavy" }] the
  // empty first item is accepted and the second is reported as items[1].w. The position is that of
  // the value, so in flag = "yes" the opening quote gives column 8.
  const Case cases[] = {
      {"flag = \"yes\"", "wrong type for key \"flag\": expected a boolean, got a string (line 1, column 8)"},
      {"count = 1.5", "wrong type for key \"count\": expected an integer, got a floating-point number"},
      {"ratio = \"fast\"", "wrong type for key \"ratio\": expected a number, got a string"},
      {"text = 5", "wrong type for key \"text\": expected a string, got an integer"},
      {"tags = [\"a\", 1]", "wrong type for key \"tags[1]\": expected a string, got an integer"},
      {"inner = 3", "wrong type for key \"inner\": expected a table, got an integer"},
      {"[inner]\nn = \"2\"", "wrong type for key \"inner.n\": expected an integer, got a string (line 2"},
      {"items = [{}, { w = \"heavy\" }]", "wrong type for key \"items[1].w\": expected a number, got a string"},
      {"items = { id = \"1\" }", "wrong type for key \"items\": expected an array of tables, got a table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    Sample r;
    try {
      r.auto_update_config(toml_ref(parse_toml(c.document, "t")));
      // Without this a document that is wrongly accepted would pass, since the comparison sits in
      // the catch block.
      ADD_FAILURE() << "accepted";
    } catch (const ConfigTypeError& e) {
      // rfind with position 0 can match only at the start, which makes this a prefix test; rows
      // may therefore leave out the line and column that end the message.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

TEST_F(RecordTest, JsonUpdateConvertsTextAndNumbersAndSkipsNull) {
  Sample r;
  r.items.resize(2);
  // JSON is read more loosely than TOML: 12 becomes the text "12" and "-42" the integer -42. A
  // null leaves a field as it was, so inner.s stays "x", but inside extra it is data and is kept.
  r.auto_update_config(nlohmann::ordered_json::parse(R"({
    "text": 12, "count": "-42", "ratio": 2.5, "flag": null, "token": true,
    "inner": {"n": 8, "s": null, "more": [1]}, "items": [{"id": 3, "w": 1}],
    "extra": {"b": 1, "a": [null]}, "tags": ["x", 7, false], "unknown": {"deep": 1}
  })"));
  EXPECT_EQ(r.text, "12");
  EXPECT_EQ(r.count, -42);
  EXPECT_EQ(r.ratio, 2.5);
  EXPECT_FALSE(r.flag);
  EXPECT_EQ(r.token, "true");
  EXPECT_EQ(r.inner.n, 8);
  EXPECT_EQ(r.inner.s, "x");
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_EQ(r.items[0].id, "3");
  EXPECT_EQ(r.items[0].w, 1.0);
  // Comparing the dumped text also checks the key order, b before a, which ordered_json preserves.
  EXPECT_EQ(r.extra.dump(), R"({"b":1,"a":[null]})");
  EXPECT_EQ(r.tags, (std::vector<std::string>{"x", "7", "false"}));
}

TEST_F(RecordTest, JsonWrongTypesAreRejected) {
  // Limits of the conversion: text has to be a number from end to end, so "4x" and "" fail; 1.5 is
  // not cut to an integer, 1 is not a boolean, and the document itself has to be an object.
  const char* const cases[] = {
      R"({"count": "4x"})", R"({"count": ""})", R"({"count": 1.5})", R"({"flag": 1})",
      R"({"text": {"a": 1}})", R"({"inner": []})", R"({"items": {}})", R"([1])",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    Sample r;
    EXPECT_THROW(r.auto_update_config(nlohmann::ordered_json::parse(c)), ConfigTypeError);
  }
}

TEST_F(RecordTest, TextFormListsFieldsInOrderAndMasksSecrets) {
  Sample r;
  r.flag = true;
  r.count = 3;
  r.ratio = 10;
  r.text = "说\"明\"";
  r.tags = {"a", "b"};
  r.items.resize(1);
  r.extra = nlohmann::ordered_json::parse(R"({"k":[1,2]})");
  // A whole double keeps its decimal part (10.0), quotes inside text are escaped while non-ASCII
  // characters stay readable, and extra keeps its own compact JSON form. The three characters of
  // "tok" become six stars, so the mask does not mirror the length.
  EXPECT_EQ(r.to_string(),
            R"({"flag": true, "count": 3, "ratio": 10.0, "text": "说\"明\"", "tags": ["a", "b"], )"
            R"("inner": {"n": 1, "s": "x"}, "other": {"n": 1, "s": "x"}, "items": [{"id": "0", "w": 0.5}], )"
            R"("extra": {"k":[1,2]}, "token": "******", "computed": "c", "dashed-key": ""})");
  // An empty secret is printed as empty rather than masked, so a reader can see that it is not
  // set.
  r.token.clear();
  EXPECT_NE(r.to_string().find(R"("token": "")"), std::string::npos);
}

// Keys that no field reads, at every level, with their lines; a value kept as received (extra) is
// not looked into, a derived field counts as unknown, and a table where a scalar is expected is
// left to the update.
TEST_F(RecordTest, UnknownKeysAreFoundAtEveryLevelWithTheirLines) {
  const toml::table table = parse_toml(R"(flagg = true
computed = "from the file"
extra = { anything = 1 }
text = { not = "looked into" }
[inner]
n = 2
s_ = "y"
[[items]]
id = "1"
[[items]]
idd = "2"
[other.deeper]
x = 1
)",
                                       "sample.toml");
  const std::vector<UnknownKey> found = unknown_keys<Sample>(table);
  std::vector<std::string> shown;
  // Folds a finding into path:line:nearest, so "computed:2:" means that no key is suggested: a
  // derived field is not offered, even for its own name.
  for (const UnknownKey& key : found) shown.push_back(key.path + ":" + std::to_string(key.line) + ":" + key.nearest);
  EXPECT_EQ(shown, (std::vector<std::string>{"flagg:1:flag", "computed:2:", "inner.s_:7:s", "items[1].idd:11:id",
                                             "other.deeper:12:"}));
}

TEST_F(RecordTest, NearestKeyAllowsOneEditForShortKeysAndTwoForLongerOnes) {
  // Swapping two neighbours counts as one edit: get_xiyneu reaches get_xinyue by swapping yn and
  // then eu, which stays within two, while single-character edits alone would need three.
  const std::vector<std::string_view> known{"notify", "get_djc", "get_xinyue", "id", "uin", "name", "count", "enable"};
  const struct {
    const char* key;
    const char* nearest;
  } cases[] = {
      {"notfy", "notify"},      // one removed
      {"get_djcc", "get_djc"},  // one added
      {"get_xiyneu", "get_xinyue"},  // two swaps
      {"NAME", "name"},         // case alone
      {"cuont", "count"},       // neighbours swapped: one edit
      {"ids", "id"},
      {"un", "uin"},
      {"nm", ""},               // two edits from a four-character key: too far
      {"xy", ""},
      {"counter", "count"},     // two added to a five-character key: still close
      {"enabled", "enable"},
      {"get_djc_gift", ""},
      {"名字", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(nearest_key(c.key, known), c.nearest);
  }
}

}  // namespace
}  // namespace kestrix
