// Records filled from tables by field name: the settings of config.toml and deployment.toml, and
// the replies of the services. A record declares its fields once, in field order, and gets from
// that one list its update from a TOML table or a JSON object and its text form for log lines.
//
// Declaring a record:
//
//   struct ExchangeItemConfig : Record<ExchangeItemConfig> {
//     std::string iGoodsId = "753";
//     std::int64_t count = 2;
//     std::string token;
//
//     KFIELDS(KFIELD(iGoodsId), KFIELD(count), KFIELD(token).secret())
//   };
//
// Field kinds: bool, std::int64_t, double, std::string, std::vector<std::string>, a nested record,
// std::vector<Record> and nlohmann::ordered_json (kept as received). KFIELD(member) names the field
// after its member; field("key-name", &Self::member) gives it another key. `.secret()` masks a
// text in the text form, `.derived()` marks a field that is shown but never read from a table.
// A record that needs a step after each update overrides on_config_update().
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// Only the JSON type's name: what reads JSON values lives in record.cpp, so that the many files
// that declare or pass records do not parse the whole JSON library.
#include <nlohmann/json_fwd.hpp>

namespace kestrix {

// A TOML table, or one value of one, on its way into a record. The TOML library stays behind
// config/record_toml.h, which only the readers of TOML files include: here both are handles
// (made there by toml_ref()).
class TomlTableRef {
 public:
  explicit TomlTableRef(const void* table) : table_(table) {}
  const void* address() const { return table_; }

 private:
  const void* table_;
};

class TomlNodeRef {
 public:
  explicit TomlNodeRef(const void* node) : node_(node) {}
  const void* address() const { return node_; }

 private:
  const void* node_;
};

// Base of every settings and reply record.
class ConfigInterface {
 public:
  virtual ~ConfigInterface() = default;

  // Applies a table: for each key in the table's order, the field of that name takes the value
  // (a nested record is merged key by key, a sequence of records is rebuilt from fresh default
  // records); unknown keys are ignored and absent keys keep their values. Then on_config_update()
  // runs. A value of the wrong type throws ConfigTypeError naming the key and the expected type.
  virtual void auto_update_config(TomlTableRef table) = 0;
  // The same for a JSON object (service replies). Besides the TOML rule: null leaves a field
  // unchanged, a text field takes the JSON text of a number or boolean, and an integer field
  // parses a decimal text.
  virtual void auto_update_config(const nlohmann::ordered_json& object) = 0;

  // The text form for log lines: {"name": value, ...} in field order, JSON-like, secrets masked.
  virtual std::string to_string() const = 0;

 protected:
  ConfigInterface() = default;
  ConfigInterface(const ConfigInterface&) = default;
  ConfigInterface(ConfigInterface&&) = default;
  ConfigInterface& operator=(const ConfigInterface&) = default;
  ConfigInterface& operator=(ConfigInterface&&) = default;

  // The record-specific step after the generic update rule; does nothing unless overridden.
  virtual void on_config_update() {}
};

template <class T>
concept RecordType = std::derived_from<T, ConfigInterface>;

// A value whose type doesn't fit its field, or (`bad_value`) whose value the field's check
// refuses. key() is the path of the field ("common.login.max_retry_count",
// "account_configs[2].name"), problem() what was expected and what was found.
class ConfigTypeError : public std::runtime_error {
 public:
  ConfigTypeError(std::string key, std::string problem, bool bad_value = false);
  const std::string& key() const { return key_; }
  const std::string& problem() const { return problem_; }
  // The same error seen from the enclosing record: `parent` is a key or an index "[i]".
  ConfigTypeError under(std::string_view parent) const;

 private:
  std::string key_;
  std::string problem_;
  bool bad_value_ = false;
};

// One entry of a record's field table.
template <class Rec, class Member>
struct Field {
  std::string_view name;
  Member Rec::*member;
  bool is_secret = false;
  bool is_derived = false;
  // What is wrong with a value read for the field ("" when nothing); the field keeps its old
  // value when the answer isn't empty.
  std::string (*value_problem)(const Member&) = nullptr;

  // Shown as "******" in the text form (unless empty): the text forms go to the logs.
  constexpr Field secret() const {
    static_assert(std::is_same_v<Member, std::string>, "only text fields can be secret");
    Field f = *this;
    f.is_secret = true;
    return f;
  }
  // Computed by the record itself: shown in the text form, never taken from a table.
  constexpr Field derived() const {
    Field f = *this;
    f.is_derived = true;
    return f;
  }
  // Takes a value only when `problem` finds nothing wrong with it; otherwise the update throws
  // ConfigTypeError with the problem.
  constexpr Field checked(std::string (*problem)(const Member&)) const {
    Field f = *this;
    f.value_problem = problem;
    return f;
  }
};

template <class Rec, class Member>
constexpr Field<Rec, Member> field(std::string_view name, Member Rec::*member) {
  return {name, member};
}

// A key of a settings file that no field takes where it stands: a misspelt key, or one put in the
// wrong table. The update rule passes over it, so the setting the user meant keeps its default.
struct UnknownKey {
  std::string path;     // the key's full path: "account_configs[0].function_switches.get_djcc"
  std::size_t line = 0;  // its line in the file (1-based); 0 when the table was built in code
  std::string nearest;  // the closest key that is read at that place, "" when none is close
};

// The candidate closest to `key` when it is close enough to be what was meant: at most one edit
// (a character inserted, removed, replaced, or two neighbours swapped; ASCII case ignored) for
// candidates of up to four characters, at most two for longer ones. The first of equally close
// candidates wins; "" when none is close.
std::string nearest_key(std::string_view key, const std::vector<std::string_view>& candidates);

// Logs a WARNING for each unknown key of `file`, naming the file, the key's line and full path,
// and the nearest known key when there is one. A key already reported at the same place of the
// same file in this process is not reported again, since the run loads its files more than once.
void warn_unknown_keys(const std::vector<UnknownKey>& keys, std::string_view file);
// Forgets what warn_unknown_keys has reported (tests start afresh with it).
void forget_reported_unknown_keys();

namespace record_detail {

// Calls `visit` for each entry of the table, in the order they stand in the document.
void for_each_entry(TomlTableRef table, const std::function<void(std::string_view, TomlNodeRef)>& visit);
// The value as a table, or as the elements of an array; nothing when it is something else.
std::optional<TomlTableRef> as_table(TomlNodeRef node);
std::optional<std::vector<TomlNodeRef>> array_elements(TomlNodeRef node);

// "expected {expected}, got {what the value is}", with the TOML position when known.
std::string mismatch(std::string_view expected, TomlNodeRef node);
std::string mismatch(std::string_view expected, const nlohmann::ordered_json& value);

void read(TomlNodeRef node, bool& out);
void read(TomlNodeRef node, std::int64_t& out);
void read(TomlNodeRef node, double& out);
void read(TomlNodeRef node, std::string& out);
void read(TomlNodeRef node, std::vector<std::string>& out);
void read(TomlNodeRef node, nlohmann::ordered_json& out);

void read(const nlohmann::ordered_json& value, bool& out);
void read(const nlohmann::ordered_json& value, std::int64_t& out);
void read(const nlohmann::ordered_json& value, double& out);
void read(const nlohmann::ordered_json& value, std::string& out);
void read(const nlohmann::ordered_json& value, std::vector<std::string>& out);
void read(const nlohmann::ordered_json& value, nlohmann::ordered_json& out);

bool is_object(const nlohmann::ordered_json& value);
bool is_null(const nlohmann::ordered_json& value);
// The number of elements of an array, nothing when the value is something else; and its element i.
std::optional<std::size_t> array_size(const nlohmann::ordered_json& value);
const nlohmann::ordered_json& element(const nlohmann::ordered_json& array, std::size_t i);
// Calls `visit` for each member of an object that isn't null, in the object's order.
void for_each_member(const nlohmann::ordered_json& object,
                     const std::function<void(std::string_view, const nlohmann::ordered_json&)>& visit);

template <RecordType R>
void read(TomlNodeRef node, R& out) {
  const std::optional<TomlTableRef> table = as_table(node);
  if (!table) throw ConfigTypeError("", mismatch("a table", node));
  out.auto_update_config(*table);
}

template <RecordType R>
void read(const nlohmann::ordered_json& value, R& out) {
  if (!is_object(value)) throw ConfigTypeError("", mismatch("an object", value));
  out.auto_update_config(value);
}

// A sequence of records is replaced by fresh default records, each updated from its element.
template <RecordType R>
void read(TomlNodeRef node, std::vector<R>& out) {
  const std::optional<std::vector<TomlNodeRef>> elements = array_elements(node);
  if (!elements) throw ConfigTypeError("", mismatch("an array of tables", node));
  std::vector<R> fresh;
  fresh.reserve(elements->size());
  for (std::size_t i = 0; i < elements->size(); ++i) {
    R record{};
    try {
      read((*elements)[i], record);
    } catch (const ConfigTypeError& e) {
      throw e.under("[" + std::to_string(i) + "]");
    }
    fresh.push_back(std::move(record));
  }
  out = std::move(fresh);
}

template <RecordType R>
void read(const nlohmann::ordered_json& value, std::vector<R>& out) {
  const std::optional<std::size_t> size = array_size(value);
  if (!size) throw ConfigTypeError("", mismatch("an array of objects", value));
  std::vector<R> fresh;
  fresh.reserve(*size);
  for (std::size_t i = 0; i < *size; ++i) {
    R record{};
    try {
      if (const nlohmann::ordered_json& item = element(value, i); !is_null(item)) read(item, record);
    } catch (const ConfigTypeError& e) {
      throw e.under("[" + std::to_string(i) + "]");
    }
    fresh.push_back(std::move(record));
  }
  out = std::move(fresh);
}

// Text form of each field kind.
std::string text(bool value);
std::string text(std::int64_t value);
std::string text(double value);
std::string text(const std::string& value);
std::string text(const std::vector<std::string>& value);
std::string text(const nlohmann::ordered_json& value);
std::string masked_text(const std::string& secret);
// Hands a secret field's value to the logger, which masks it wherever a log line carries it.
void note_secret(const std::string& value);

template <RecordType R>
std::string text(const R& record) {
  return record.to_string();
}

template <RecordType R>
std::string text(const std::vector<R>& records) {
  std::string out = "[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out += ", ";
    out += records[i].to_string();
  }
  out += "]";
  return out;
}

template <class T>
struct is_record_sequence : std::false_type {};
template <RecordType R>
struct is_record_sequence<std::vector<R>> : std::true_type {};

}  // namespace record_detail

// The keys of R's fields marked `.secret()`, in field order: what a text that shows R's table
// (a diagnostic report) must mask whatever the key's name looks like.
template <class R>
std::vector<std::string_view> secret_field_names() {
  std::vector<std::string_view> names;
  std::apply([&](const auto&... f) { ((f.is_secret ? names.push_back(f.name) : void()), ...); }, R::fields());
  return names;
}

// The base that implements ConfigInterface from the field table `Derived::fields()`.
template <class Derived>
class Record : public ConfigInterface {
 public:
  using Self = Derived;

  void auto_update_config(TomlTableRef table) override {
    record_detail::for_each_entry(table, [&](std::string_view key, TomlNodeRef node) { update_field(key, node); });
    on_config_update();
  }

  void auto_update_config(const nlohmann::ordered_json& object) override {
    if (!record_detail::is_object(object)) throw ConfigTypeError("", record_detail::mismatch("an object", object));
    record_detail::for_each_member(object, [&](std::string_view key, const nlohmann::ordered_json& value) {
      update_field(key, value);
    });
    on_config_update();
  }

  std::string to_string() const override {
    const auto& self = static_cast<const Derived&>(*this);
    std::string out = "{";
    bool first = true;
    std::apply([&](const auto&... f) { (append_pair(out, first, self, f), ...); }, Derived::fields());
    out += "}";
    return out;
  }

 private:
  template <class Source>
  void update_field(std::string_view key, const Source& value) {
    auto& self = static_cast<Derived&>(*this);
    std::apply(
        [&](const auto&... f) {
          (void)((f.name == key && (apply_value(self, f, value), true)) || ...);
        },
        Derived::fields());
  }

  template <class F, class Source>
  static void apply_value(Derived& self, const F& f, const Source& value) {
    if (f.is_derived) return;
    try {
      if (f.value_problem == nullptr) {
        record_detail::read(value, self.*(f.member));
      } else {
        auto checked = self.*(f.member);
        record_detail::read(value, checked);
        if (std::string problem = f.value_problem(checked); !problem.empty()) {
          throw ConfigTypeError("", std::move(problem), true);
        }
        self.*(f.member) = std::move(checked);
      }
    } catch (const ConfigTypeError& e) {
      throw e.under(f.name);
    }
    if constexpr (std::is_same_v<std::decay_t<decltype(self.*(f.member))>, std::string>) {
      if (f.is_secret) record_detail::note_secret(self.*(f.member));
    }
  }

  template <class F>
  static void append_pair(std::string& out, bool& first, const Derived& self, const F& f) {
    if (!first) out += ", ";
    first = false;
    out += '"';
    out += f.name;
    out += "\": ";
    const auto& value = self.*(f.member);
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
      if (f.is_secret) {
        out += record_detail::masked_text(value);
        return;
      }
    }
    out += record_detail::text(value);
  }
};

}  // namespace kestrix

// The field table of a record, in field order: KFIELDS(KFIELD(a), KFIELD(b).secret(), ...).
#define KFIELDS(...) \
  static auto fields() { return std::make_tuple(__VA_ARGS__); }
// A field whose key is the member's own name.
#define KFIELD(member) ::kestrix::field(#member, &Self::member)
