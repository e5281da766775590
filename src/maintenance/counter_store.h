// The client of the cloud counter store (LeanCloud data storage) over its REST interface:
// objects of a class found by a condition, counted, created, and a numeric field increased
// atomically on the store. Immutable once made, so one client serves several threads at once.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/json_fwd.h"

namespace kestrix {

struct CounterStoreSettings {
  std::string base_address;  // "https://host[:port]"; the version path /1.1 is added
  std::string app_id;        // sent as X-LC-Id
  std::string app_key;       // sent as X-LC-Key; never logged nor part of an error
  double timeout_seconds = 10;
};

// The store refused a request (HTTP status of 400 or more) or answered something unreadable.
class CounterStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CounterStore {
 public:
  explicit CounterStore(CounterStoreSettings settings);

  // The objects of the class that meet `where` (a condition object such as
  // {"name": "global_count", "time_period": "all"}), in the store's order.
  Json find(const std::string& class_name, const Json& where) const;
  // How many objects of the class meet `where`.
  std::int64_t count(const std::string& class_name, const Json& where) const;
  // Saves a new object with `fields`; returns the fields with the store's objectId and createdAt.
  Json create(const std::string& class_name, const Json& fields) const;
  // Adds `amount` to the object's numeric field on the store, whatever its value is now.
  void increment(const std::string& class_name, const std::string& object_id, const std::string& field,
                 std::int64_t amount) const;

  // Every request and its failure: the transport errors of http_client.h, CounterStoreError.
 private:
  Json send(const std::string& method, const std::string& path, const Json* body) const;

  CounterStoreSettings settings_;
};

// A condition matching texts that begin with `prefix`: {"$regex": "^<prefix, escaped>"}.
Json starts_with_condition(const std::string& prefix);

}  // namespace kestrix
