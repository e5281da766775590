// The non-template parts of the record framework: reading scalar values from TOML and JSON,
// their text forms, and the errors for values of the wrong type.
#include "config/record_toml.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>
#include <tuple>

#include <fmt/format.h>

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"

namespace kestrix {

namespace {

// The readers throw with an empty key because they don't know which field they fill, so the bare
// problem is the message until under() adds a name. With key "count" it becomes: wrong type for
// key "count": expected an integer, got a string.
std::string compose_message(const std::string& key, const std::string& problem, bool bad_value) {
  if (key.empty()) return problem;
  return fmt::format("{} for key \"{}\": {}", bad_value ? "invalid value" : "wrong type", key, problem);
}

std::string_view toml_kind(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a floating-point number";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
    default: return "nothing";
  }
}

std::string_view json_kind(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::null: return "null";
    case nlohmann::ordered_json::value_t::boolean: return "a boolean";
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned: return "an integer";
    case nlohmann::ordered_json::value_t::number_float: return "a floating-point number";
    case nlohmann::ordered_json::value_t::string: return "a string";
    case nlohmann::ordered_json::value_t::array: return "an array";
    case nlohmann::ordered_json::value_t::object: return "an object";
    default: return "an unsupported value";
  }
}

// Gives one line of JSON. The replace handler puts U+FFFD in place of invalid UTF-8, where the
// default handler would throw, so a garbled service reply can still be logged or quoted in an
// error.
std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

template <class T>
std::string stream_text(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Converts recursively, keeping document order. JSON has no date or time type, so those three
// kinds become text through their stream operators.
nlohmann::ordered_json toml_to_json(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: {
      nlohmann::ordered_json object = nlohmann::ordered_json::object();
      // A toml::table iterates by sorted key, while ordered_json keeps the order of insertion, so
      // the entries are put in document order before they are inserted.
      for (const auto& [key, child] : record_detail::ordered_entries(*node.as_table())) {
        object[std::string(key)] = toml_to_json(*child);
      }
      return object;
    }
    case toml::node_type::array: {
      nlohmann::ordered_json array = nlohmann::ordered_json::array();
      for (const toml::node& element : *node.as_array()) array.push_back(toml_to_json(element));
      return array;
    }
    case toml::node_type::string: return node.as_string()->get();
    case toml::node_type::integer: return node.as_integer()->get();
    case toml::node_type::floating_point: return node.as_floating_point()->get();
    case toml::node_type::boolean: return node.as_boolean()->get();
    case toml::node_type::date: return stream_text(node.as_date()->get());
    case toml::node_type::time: return stream_text(node.as_time()->get());
    case toml::node_type::date_time: return stream_text(node.as_date_time()->get());
    default: return nullptr;
  }
}

}  // namespace

// The base class is initialised before the members, so compose_message reads `key` and `problem`
// while they still hold their text; the moves come after it.
ConfigTypeError::ConfigTypeError(std::string key, std::string problem, bool bad_value)
    : std::runtime_error(compose_message(key, problem, bad_value)),
      key_(std::move(key)),
      problem_(std::move(problem)),
      bad_value_(bad_value) {}

// Builds the path from the inside out as the error climbs through the enclosing readers: "name"
// under "[2]" gives "[2].name", and that under "account_configs" gives "account_configs[2].name".
// The message is composed anew from the longer path, and the problem and the bad_value flag carry
// over unchanged.
ConfigTypeError ConfigTypeError::under(std::string_view parent) const {
  std::string path(parent);
  if (!key_.empty()) {
    // An index joins its parent directly, a field name with a dot. An empty key adds nothing, so
    // the path is then just the parent.
    if (key_.front() != '[') path += '.';
    path += key_;
  }
  return ConfigTypeError(std::move(path), problem_, bad_value_);
}

toml::table parse_toml(std::string_view text, std::string_view source_path) {
  try {
    return toml::parse(text, source_path);
  } catch (const toml::parse_error& e) {
    // Callers get a plain runtime_error with the position in its text. `source_path` goes to the
    // parser but is not part of this message, so a caller that wants the file named has to add it.
    throw std::runtime_error(fmt::format("{} (line {}, column {})", e.description(),
                                         e.source().begin.line, e.source().begin.column));
  }
}

namespace {

// The characters of a text (UTF-8 sequences), ASCII letters in lower case.
std::vector<std::string> folded_characters(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    // The loop advances by this length, so it has to be at least 1 for the loop to end.
    const std::size_t length = utf8_sequence_at(text, at).length;
    std::string character(text.substr(at, length));
    // Only one-byte characters are folded; a longer UTF-8 sequence is kept byte for byte and
    // counts as a single character in the edit distance.
    if (length == 1 && character[0] >= 'A' && character[0] <= 'Z') character[0] = static_cast<char>(character[0] - 'A' + 'a');
    out.push_back(std::move(character));
    at += length;
  }
  return out;
}

// Edits between two texts: characters inserted, removed or replaced, and neighbours swapped
// (the optimal string alignment distance).
std::size_t edit_distance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // d[i][j] is the distance between the first i characters of `a` and the first j of `b`. Row 0
  // and column 0 stand for an empty prefix, which costs one edit per character of the other text.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      // In order: remove a character of `a`, insert one of `b`, or keep or replace the current
      // pair.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // The last two characters match crosswise, so one swap can replace two edits. For "naem" and
      // "name", d[2][2] is 0 for the shared "na", and the swap makes d[4][4] 1 instead of 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// Keys longer than this are compared only by their length: no key the program reads is that long.
constexpr std::size_t kLongestComparedKey = 64;

}  // namespace

std::string nearest_key(std::string_view key, const std::vector<std::string_view>& candidates) {
  // The size is in bytes and is checked before any folding, which bounds the distance table that a
  // very long key would otherwise need.
  if (key.size() > kLongestComparedKey) return "";
  const std::vector<std::string> wanted = folded_characters(key);
  std::string best;
  std::size_t best_distance = std::numeric_limits<std::size_t>::max();
  for (const std::string_view candidate : candidates) {
    // A candidate identical to the key is no suggestion. One that differs in ASCII case alone
    // stays in, at distance 0.
    if (candidate == key) continue;
    const std::vector<std::string> known = folded_characters(candidate);
    // Counted in characters, not bytes: "name" (4) allows one edit, "token" (5) allows two.
    const std::size_t allowed = known.size() <= 4 ? 1 : 2;
    const std::size_t distance = edit_distance(wanted, known);
    // The strict comparison lets the first of equally close candidates stand.
    if (distance <= allowed && distance < best_distance) {
      best = std::string(candidate);
      best_distance = distance;
    }
  }
  return best;
}

namespace {

// The unknown keys reported in this process: file, path and line.
struct ReportedKeys {
  // Guards `keys`; both functions that touch the set lock it first.
  std::mutex mutex;
  std::set<std::tuple<std::string, std::string, std::size_t>> keys;
};

ReportedKeys& reported_keys() {
  // Created on first use, which the language makes thread-safe, and shared by warn_unknown_keys
  // and forget_reported_unknown_keys.
  static ReportedKeys reported;
  return reported;
}

}  // namespace

void forget_reported_unknown_keys() {
  ReportedKeys& reported = reported_keys();
  std::lock_guard lock(reported.mutex);
  reported.keys.clear();
}

void warn_unknown_keys(const std::vector<UnknownKey>& keys, std::string_view file) {
  ReportedKeys& reported = reported_keys();
  for (const UnknownKey& key : keys) {
    {
      std::lock_guard lock(reported.mutex);
      // Checking and marking are one step under the lock, so two threads can't both report the
      // same key. The file and line are part of the entry, so the same path in another file or on
      // another line is reported again. The inner block releases the lock before anything is
      // logged.
      if (!reported.keys.emplace(std::string(file), key.path, key.line).second) continue;
    }
    const std::string where = key.line > 0 ? fmt::format("{} 第{}行", file, key.line) : std::string(file);
    if (key.nearest.empty()) {
      KLOG_WARNING("{}的 {} 不是程序会读取的配置项，将被忽略，请检查它的拼写和所在的表", where,
                   log::outside(key.path));
    } else {
      KLOG_WARNING("{}的 {} 不是程序会读取的配置项，将被忽略，是否应为 {}？", where, log::outside(key.path),
                   key.nearest);
    }
  }
}

namespace record_detail {

// Prefers the position of the key as stored in the table, and falls back to that of the value when
// the key isn't found or has no position. The result is 0 when neither has one.
std::size_t entry_line(const toml::table& table, std::string_view key, const toml::node& node) {
  if (const auto it = table.find(key); it != table.end() && it->first.source().begin.line > 0) {
    return it->first.source().begin.line;
  }
  return node.source().begin.line;
}

// The views and pointers in the result refer into `table`, which must outlive them and stay
// unchanged while they are used.
std::vector<std::pair<std::string_view, const toml::node*>> ordered_entries(const toml::table& table) {
  struct Entry {
    std::string_view key;
    const toml::node* node;
    toml::source_position at;
  };
  std::vector<Entry> entries;
  for (const auto& [key, node] : table) {
    // The key's own position; a table opened by a [header] may only carry it on its node.
    toml::source_position at = key.source().begin;
    if (at.line == 0) at = node.source().begin;
    entries.push_back({key.str(), &node, at});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
  });
  std::vector<std::pair<std::string_view, const toml::node*>> ordered;
  ordered.reserve(entries.size());
  for (const Entry& entry : entries) ordered.emplace_back(entry.key, entry.node);
  return ordered;
}

// Declared ahead because the TomlNodeRef overload forwards to it before its definition.
std::string mismatch(std::string_view expected, const toml::node& node);

// An exception from `visit` ends the walk: entries before the failing one have been applied, later
// ones are not visited.
void for_each_entry(TomlTableRef table, const std::function<void(std::string_view, TomlNodeRef)>& visit) {
  for (const auto& [key, node] : ordered_entries(toml_of(table))) visit(key, TomlNodeRef(node));
}

std::optional<TomlTableRef> as_table(TomlNodeRef node) {
  if (const toml::table* table = toml_of(node).as_table()) return toml_ref(*table);
  return std::nullopt;
}

// An empty array gives an empty vector, while nullopt means the value is no array. The handles
// point into the array and don't own its elements.
std::optional<std::vector<TomlNodeRef>> array_elements(TomlNodeRef node) {
  const toml::array* array = toml_of(node).as_array();
  if (array == nullptr) return std::nullopt;
  std::vector<TomlNodeRef> elements;
  elements.reserve(array->size());
  for (const toml::node& element : *array) elements.emplace_back(&element);
  return elements;
}

std::string mismatch(std::string_view expected, TomlNodeRef node) { return mismatch(expected, toml_of(node)); }

std::string mismatch(std::string_view expected, const toml::node& node) {
  const toml::source_position& begin = node.source().begin;
  // A node built in code has no source position, so the message leaves it out.
  if (begin.line == 0) return fmt::format("expected {}, got {}", expected, toml_kind(node));
  return fmt::format("expected {}, got {} (line {}, column {})", expected, toml_kind(node), begin.line,
                     begin.column);
}

std::string mismatch(std::string_view expected, const nlohmann::ordered_json& value) {
  return fmt::format("expected {}, got {}", expected, json_kind(value));
}

// The TOML readers don't convert text: "true" in quotes is refused. `out` is assigned after the
// type check, so a failed read leaves it as it was.
void read(TomlNodeRef ref, bool& out) {
  const toml::node& node = toml_of(ref);
  const auto* value = node.as_boolean();
  if (value == nullptr) throw ConfigTypeError("", mismatch("a boolean", node));
  out = value->get();
}

void read(TomlNodeRef ref, std::int64_t& out) {
  const toml::node& node = toml_of(ref);
  const auto* value = node.as_integer();
  if (value == nullptr) throw ConfigTypeError("", mismatch("an integer", node));
  out = value->get();
}

// A whole number is accepted too, so 3 reads as 3.0. Integers beyond 2^53 in magnitude may be
// rounded.
void read(TomlNodeRef ref, double& out) {
  const toml::node& node = toml_of(ref);
  if (const auto* value = node.as_floating_point()) {
    out = value->get();
  } else if (const auto* integer = node.as_integer()) {
    out = static_cast<double>(integer->get());
  } else {
    throw ConfigTypeError("", mismatch("a number", node));
  }
}

void read(TomlNodeRef ref, std::string& out) {
  const toml::node& node = toml_of(ref);
  const auto* value = node.as_string();
  if (value == nullptr) throw ConfigTypeError("", mismatch("a string", node));
  out = value->get();
}

void read(TomlNodeRef ref, std::vector<std::string>& out) {
  const toml::node& node = toml_of(ref);
  const toml::array* array = node.as_array();
  if (array == nullptr) throw ConfigTypeError("", mismatch("an array of strings", node));
  // Elements are gathered apart and moved in at the end, so a bad one leaves `out` untouched. If
  // the second element is a number, the error's key is "[1]", which the enclosing field turns into
  // its name followed by "[1]".
  std::vector<std::string> fresh;
  for (std::size_t i = 0; i < array->size(); ++i) {
    const auto* value = (*array)[i].as_string();
    if (value == nullptr) {
      throw ConfigTypeError("[" + std::to_string(i) + "]", mismatch("a string", (*array)[i]));
    }
    fresh.push_back(value->get());
  }
  out = std::move(fresh);
}

void read(TomlNodeRef node, nlohmann::ordered_json& out) { out = toml_to_json(toml_of(node)); }

void read(const nlohmann::ordered_json& value, bool& out) {
  if (!value.is_boolean()) throw ConfigTypeError("", mismatch("a boolean", value));
  out = value.get<bool>();
}

void read(const nlohmann::ordered_json& value, std::int64_t& out) {
  // Has to come before is_number_integer(), which is also true for unsigned values. The range
  // check then refuses 9223372036854775808, one above the int64 maximum, which would otherwise
  // turn negative in the conversion.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw ConfigTypeError("", "expected an integer, got a number out of range");
    }
    out = static_cast<std::int64_t>(number);
    return;
  }
  if (value.is_number_integer()) {
    out = value.get<std::int64_t>();
    return;
  }
  if (value.is_string()) {
    const auto& digits = value.get_ref<const std::string&>();
    std::int64_t number = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, number);
    // The whole text must be one decimal number in range: "-5" passes, while "", "12a", "+5", " 5"
    // and "1.0" are refused. from_chars reports overflow through `ec`, and `ptr` short of `end`
    // means leftover characters.
    if (digits.empty() || ec != std::errc() || ptr != end) {
      throw ConfigTypeError("", fmt::format("expected an integer, got the text {}", dump(value)));
    }
    out = number;
    return;
  }
  throw ConfigTypeError("", mismatch("an integer", value));
}

void read(const nlohmann::ordered_json& value, double& out) {
  if (!value.is_number()) throw ConfigTypeError("", mismatch("a number", value));
  out = value.get<double>();
}

void read(const nlohmann::ordered_json& value, std::string& out) {
  if (value.is_string()) {
    out = value.get<std::string>();
  } else if (value.is_number() || value.is_boolean()) {
    // A number or boolean becomes its JSON text: 753 gives "753" and true gives "true".
    out = dump(value);
  } else if (!value.is_null()) {
    // Null falls through without an error and leaves `out` unchanged; objects and arrays are
    // refused.
    throw ConfigTypeError("", mismatch("a string", value));
  }
}

void read(const nlohmann::ordered_json& value, std::vector<std::string>& out) {
  if (!value.is_array()) throw ConfigTypeError("", mismatch("an array of strings", value));
  // Sized up front with empty strings, so a null element stays "" and the later ones keep their
  // positions. Numbers and booleans are converted as for a single text field.
  std::vector<std::string> fresh(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    try {
      read(value[i], fresh[i]);
    } catch (const ConfigTypeError& e) {
      throw e.under("[" + std::to_string(i) + "]");
    }
  }
  out = std::move(fresh);
}

void read(const nlohmann::ordered_json& value, nlohmann::ordered_json& out) { out = value; }

bool is_object(const nlohmann::ordered_json& value) { return value.is_object(); }
bool is_null(const nlohmann::ordered_json& value) { return value.is_null(); }

std::optional<std::size_t> array_size(const nlohmann::ordered_json& value) {
  if (!value.is_array()) return std::nullopt;
  return value.size();
}

const nlohmann::ordered_json& element(const nlohmann::ordered_json& array, std::size_t i) { return array[i]; }

void for_each_member(const nlohmann::ordered_json& object,
                     const std::function<void(std::string_view, const nlohmann::ordered_json&)>& visit) {
  for (const auto& item : object.items()) {
    if (!item.value().is_null()) visit(item.key(), item.value());
  }
}

std::string text(bool value) { return value ? "true" : "false"; }

std::string text(std::int64_t value) { return std::to_string(value); }

// Goes through JSON so that a whole value keeps its fraction, as in 2.0; NaN and infinity come out
// as null.
std::string text(double value) { return dump(nlohmann::ordered_json(value)); }

// Adds the quotes and escapes control characters, so a text with a line break stays on one log
// line.
std::string text(const std::string& value) { return dump(nlohmann::ordered_json(value)); }

std::string text(const std::vector<std::string>& value) {
  std::string out = "[";
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i > 0) out += ", ";
    out += text(value[i]);
  }
  out += "]";
  return out;
}

std::string text(const nlohmann::ordered_json& value) { return dump(value); }

// An empty secret shows as empty, which tells an unset field from a set one. The mask has a fixed
// width and so doesn't give away the length.
std::string masked_text(const std::string& secret) { return secret.empty() ? "\"\"" : "\"******\""; }

void note_secret(const std::string& value) { log::add_secret(value); }

}  // namespace record_detail

}  // namespace kestrix
