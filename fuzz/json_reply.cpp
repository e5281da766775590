// The reply reader against Json::parse: for every input both take the text or both refuse it,
// and what they take is the same value, member order, number kinds and text form included.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/json_reply.h"
#include "fuzz_support.h"

using namespace kestrix;

namespace {

// Whether the two values have the same kind at every place, the same keys in the same order and
// the same scalars. A walk with a stack of its own, as deep inputs nest as deep as they like.
bool same_tree(const Json& a, const Json& b) {
  std::vector<std::pair<const Json*, const Json*>> pending = {{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x->type() != y->type() || x->size() != y->size()) return false;
    if (x->is_object()) {
      for (auto i = x->begin(), j = y->begin(); i != x->end(); ++i, ++j) {
        if (i.key() != j.key()) return false;
        pending.emplace_back(&i.value(), &j.value());
      }
    } else if (x->is_array()) {
      for (std::size_t k = 0; k < x->size(); ++k) pending.emplace_back(&(*x)[k], &(*y)[k]);
    } else if (x->dump() != y->dump()) {
      return false;
    }
  }
  return true;
}

[[noreturn]] void differ(const std::string& what) {
  std::fprintf(stderr, "parse_json_reply and Json::parse differ: %s\n", what.c_str());
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz::input(data, size));
  std::optional<Json> expected;
  std::string refusal;
  try {
    expected = Json::parse(text);
  } catch (const Json::exception& e) {
    refusal = e.what();
  }
  std::optional<Json> got;
  try {
    got = parse_json_reply(text);
  } catch (const JsonSyntaxError& e) {
    if (expected) differ(std::string("only Json::parse takes the text; ") + e.what());
    return 0;
  }
  if (!expected) differ("only parse_json_reply takes the text; Json::parse: " + refusal);
  if (!same_tree(*got, *expected)) differ(got->dump() + " against " + expected->dump());
  if (got->dump() != expected->dump()) differ("the text forms: " + got->dump() + " against " + expected->dump());
  return 0;
}
