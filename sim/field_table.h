// The field table of a state record: each record names its scenario keys once, in the order its
// dumps show them, and both its patch (from a scenario document or a control request) and its
// dump (the state as JSON) work from that one table. The stand-in is a program of its own and
// links nothing of src/, so this is its own small table, fitted to the scenario format.
//
// Declaring a record:
//
//   struct Wish {
//     std::string sKeyId;
//     json request;
//     static const FieldTable<Wish>& fields();
//   };
//
//   const FieldTable<Wish>& Wish::fields() {
//     static const FieldTable<Wish> table{
//         names_under("wishes"),
//         {field("sKeyId", &Wish::sKeyId), field("request", &Wish::request)}};
//     return table;
//   }
//
// Value kinds: std::string (a text, or an integer taken as its digits), bool, integers (also as
// decimal texts), json (kept as given), std::set / std::vector of texts, std::vector of json
// (kept as given), std::map of texts to json (replaced whole), a nested record (merged key by
// key) and std::vector of records (rebuilt from fresh records). period_field and period_flag
// show a period set as this period's list or as one flag of it; key_field is a record's key. A
// value of another kind, or one read or shown in another way, is a custom field:
// Field{name, read, write}.
#pragma once

#include <concepts>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "periods.h"
#include "scenario_reader.h"

namespace kestrix::sim {

// How a record's errors name it and its keys (the control interface answers with them).
struct RecordNames {
  std::string where = "";                         // "<where>: <not_object>" for a value that is no object
  std::string not_object = "expected an object";
  std::string field_prefix = "";    // before a field's key in the errors of its value ("wishes.sKeyId")
  std::string unknown_prefix = "";  // before a key no field takes ("sign_rules.nope: unknown key")
  std::string unknown = "unknown key";
};

// The names of a record whose errors name every key under the record's own name
// ("video.once: expected an array", "video.nope: unknown key").
inline RecordNames names_under(const std::string& where) {
  return {.where = where, .field_prefix = where + ".", .unknown_prefix = where + "."};
}

template <class Rec>
struct Field {
  std::string name;
  // Takes the field's value from a document; `key` is how its errors name it. Empty for a field
  // that dumps show but patches pass over.
  std::function<void(Rec&, const json& value, const std::string& key)> read;
  std::function<json(const Rec&)> write;

  // Shown in dumps, passed over in patches (its key is accepted and ignored).
  Field shown_only() const {
    Field f = *this;
    f.read = nullptr;
    return f;
  }
  // The value's own errors are named under this field's key ("djc.roles: expected an array"),
  // for a nested record whose errors name only its own keys.
  Field named_under() const {
    Field f = *this;
    f.read = [read = read, name = name](Rec& r, const json& v, const std::string& key) {
      under(name, [&] { read(r, v, key); });
    };
    return f;
  }
};

template <class Rec>
struct FieldTable {
  RecordNames names;
  std::vector<Field<Rec>> fields;
  // The record's own step after each patch (a default for a value left out, a check of the whole).
  std::function<void(Rec&)> after = nullptr;

  const Field<Rec>* find(const std::string& name) const {
    for (const Field<Rec>& f : fields)
      if (f.name == name) return &f;
    return nullptr;
  }
};

// A type with a field table.
template <class T>
concept TableRecord = requires {
  { T::fields() } -> std::same_as<const FieldTable<T>&>;
};

template <TableRecord Rec>
void patch_record(Rec& rec, const json& doc);
template <TableRecord Rec>
json record_json(const Rec& rec);

namespace field_detail {

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
concept RecordList = is_vector<T>::value && TableRecord<typename T::value_type>;

template <class T>
void read_value(const json& v, const std::string& key, T& out) {
  if constexpr (TableRecord<T>) {
    patch_record(out, v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    out = text_of(v, key);
  } else if constexpr (std::is_same_v<T, bool>) {
    out = bool_of(v, key);
  } else if constexpr (std::is_integral_v<T>) {
    out = static_cast<T>(int_of(v, key));
  } else if constexpr (std::is_same_v<T, json>) {
    out = v;
  } else if constexpr (std::is_same_v<T, std::set<std::string>>) {
    out = text_set(v, key);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    out = text_list(v, key);
  } else if constexpr (std::is_same_v<T, std::vector<json>>) {
    const json& list = array_of(v, key);
    out.assign(list.begin(), list.end());
  } else if constexpr (std::is_same_v<T, std::map<std::string, json>>) {
    if (!v.is_object()) bad(key, "expected an object");
    out.clear();
    for (const auto& [k, value] : v.items()) out[k] = value;
  } else if constexpr (RecordList<T>) {
    T fresh;
    for (const json& e : array_of(v, key)) patch_record(fresh.emplace_back(), e);
    out = std::move(fresh);
  } else {
    static_assert(sizeof(T) == 0, "no reader for this kind of field: make it a custom Field");
  }
}

template <class T>
json value_json(const T& value) {
  if constexpr (TableRecord<T>) {
    return record_json(value);
  } else if constexpr (RecordList<T>) {
    json out = json::array();
    for (const auto& e : value) out.push_back(record_json(e));
    return out;
  } else {
    return json(value);
  }
}

}  // namespace field_detail

// A field of a member, read and shown by its kind.
template <class Rec, class T>
Field<Rec> field(std::string name, T Rec::*member) {
  return {std::move(name),
          [member](Rec& r, const json& v, const std::string& key) { field_detail::read_value(v, key, r.*member); },
          [member](const Rec& r) { return field_detail::value_json(r.*member); }};
}

// The same, refused with `problem(value)` when that isn't empty.
template <class Rec, class T>
Field<Rec> field(std::string name, T Rec::*member, std::type_identity_t<std::string (*)(const T&)> problem) {
  return {std::move(name),
          [member, problem](Rec& r, const json& v, const std::string& key) {
            T value{};
            field_detail::read_value(v, key, value);
            if (std::string why = problem(value); !why.empty()) bad(key, why);
            r.*member = std::move(value);
          },
          [member](const Rec& r) { return field_detail::value_json(r.*member); }};
}

// A field of a member's member (a part of the record kept in a struct of its own).
template <class Rec, class Part, class T>
Field<Rec> field(std::string name, Part Rec::*part, T Part::*member) {
  return {std::move(name),
          [part, member](Rec& r, const json& v, const std::string& key) {
            field_detail::read_value(v, key, r.*part.*member);
          },
          [part, member](const Rec& r) { return field_detail::value_json(r.*part.*member); }};
}

// A set of things taken in a period, given and shown as the list of this period's items.
template <class Rec>
Field<Rec> period_field(std::string name, PeriodSet Rec::*member, std::string (*period)()) {
  return {std::move(name),
          [member, period](Rec& r, const json& v, const std::string& key) {
            r.*member = {period(), text_set(v, key)};
          },
          [member, period](const Rec& r) { return json((r.*member).current(period())); }};
}

// A flag kept as `item` in a set of the period: true when this period's set holds it.
template <class Rec>
Field<Rec> period_flag(std::string name, PeriodSet Rec::*member, std::string (*period)(), std::string item) {
  return {std::move(name),
          [member, period, item](Rec& r, const json& v, const std::string& key) {
            PeriodSet& set = r.*member;
            if (set.period != period()) set = PeriodSet{period(), {}};
            if (bool_of(v, key)) set.items.insert(item);
            else set.items.erase(item);
          },
          [member, period, item](const Rec& r) { return json((r.*member).has(period(), item)); }};
}

// The text that keys the record in its collection (a QQ number): shown as it is; a patch may name
// it, but only as the record's own (compared after `normalize`), else it is refused with `refusal`.
template <class Rec>
Field<Rec> key_field(std::string name, std::string Rec::*member, std::string (*normalize)(const std::string&),
                     std::string refusal) {
  return {std::move(name),
          [member, normalize, refusal](Rec& r, const json& v, const std::string& key) {
            if (normalize(text_of(v, key)) != r.*member) bad(key, refusal);
          },
          [member](const Rec& r) { return json(r.*member); }};
}

// The records of a map (by key), in key order, as an array of their dumps.
template <class Map>
json records_json(const Map& records) {
  json out = json::array();
  for (const auto& [key, rec] : records) out.push_back(record_json(rec));
  return out;
}

// Applies the members of `doc` to the record, each through the field of its key; a key no field
// takes is refused. Throws std::invalid_argument naming the key.
template <TableRecord Rec>
void patch_record(Rec& rec, const json& doc) {
  const FieldTable<Rec>& table = Rec::fields();
  const RecordNames& names = table.names;
  if (!doc.is_object()) bad(names.where, names.not_object);
  for (const auto& [key, value] : doc.items()) {
    const Field<Rec>* f = table.find(key);
    if (!f) bad(names.unknown_prefix + key, names.unknown);
    if (f->read) f->read(rec, value, names.field_prefix + key);
  }
  if (table.after) table.after(rec);
}

// A fresh record with the members of `doc` applied.
template <TableRecord Rec>
Rec record_from_json(const json& doc) {
  Rec rec;
  patch_record(rec, doc);
  return rec;
}

// The record as a JSON object of its fields, in table order.
template <TableRecord Rec>
json record_json(const Rec& rec) {
  json out = json::object();
  for (const Field<Rec>& f : Rec::fields().fields) out[f.name] = f.write(rec);
  return out;
}

}  // namespace kestrix::sim
