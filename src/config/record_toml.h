// The TOML side of the records, for the files that read TOML documents (config.toml with its
// overlay, deployment.toml, the diagnostic report's copies of them): parsing, a record's update
// from a parsed table, and the keys of a table that no field of a record reads. Everything else
// sees records through config/record.h, which leaves the TOML library out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "config/record.h"

namespace kestrix {

// The handle of a parsed table, as ConfigInterface::auto_update_config takes it.
inline TomlTableRef toml_ref(const toml::table& table) { return TomlTableRef(&table); }

// Parses a TOML document. A syntax error throws std::runtime_error with the parser's description
// followed by "(line L, column C)".
toml::table parse_toml(std::string_view text, std::string_view source_path);

// The keys of `table` that the record R doesn't read, at every level (nested tables and the
// tables of arrays of tables), in document order. Keys are known from R's field table, the same
// one the update uses; a derived field's key is not read from a file, so it counts as unknown.
// A value of the wrong kind where a table is expected is left to the update, which refuses it.
template <class R>
std::vector<UnknownKey> unknown_keys(const toml::table& table);

namespace record_detail {

inline const toml::table& toml_of(TomlTableRef table) { return *static_cast<const toml::table*>(table.address()); }
inline const toml::node& toml_of(TomlNodeRef node) { return *static_cast<const toml::node*>(node.address()); }

// The table's entries in the order they stand in the document; entries built in code (without
// a source position) come first, by key.
std::vector<std::pair<std::string_view, const toml::node*>> ordered_entries(const toml::table& table);

// The line of a table's entry: its key's, or its node's for a table opened by a [header].
std::size_t entry_line(const toml::table& table, std::string_view key, const toml::node& node);

template <class R>
void collect_unknown_keys(const toml::table& table, const std::string& prefix, std::vector<UnknownKey>& out);

// Descends into the value of a known field when it holds records.
template <class Rec, class Member>
void collect_in_field(const Field<Rec, Member>&, const toml::node& node, const std::string& path,
                      std::vector<UnknownKey>& out) {
  if constexpr (RecordType<Member>) {
    if (const toml::table* nested = node.as_table()) collect_unknown_keys<Member>(*nested, path + ".", out);
  } else if constexpr (is_record_sequence<Member>::value) {
    if (const toml::array* array = node.as_array()) {
      for (std::size_t i = 0; i < array->size(); ++i) {
        if (const toml::table* element = (*array)[i].as_table()) {
          collect_unknown_keys<typename Member::value_type>(*element, path + "[" + std::to_string(i) + "].", out);
        }
      }
    }
  }
}

template <class R>
void collect_unknown_keys(const toml::table& table, const std::string& prefix, std::vector<UnknownKey>& out) {
  const auto fields = R::fields();
  for (const auto& entry : ordered_entries(table)) {
    // Named copies, not structured bindings: clang 14 can't capture those in the lambda below.
    const std::string_view key = entry.first;
    const toml::node* const node = entry.second;
    const std::string path = prefix + std::string(key);
    bool known = false;
    std::apply(
        [&](const auto&... f) {
          (void)((f.name == key && !f.is_derived && (known = true, collect_in_field(f, *node, path, out), true)) ||
                 ...);
        },
        fields);
    if (known) continue;
    std::vector<std::string_view> names;
    std::apply([&](const auto&... f) { ((f.is_derived ? void() : names.push_back(f.name)), ...); }, fields);
    out.push_back({path, entry_line(table, key, *node), nearest_key(key, names)});
  }
}

}  // namespace record_detail

template <class R>
std::vector<UnknownKey> unknown_keys(const toml::table& table) {
  std::vector<UnknownKey> out;
  record_detail::collect_unknown_keys<R>(table, "", out);
  return out;
}

}  // namespace kestrix
