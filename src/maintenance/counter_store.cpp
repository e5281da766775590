#include "maintenance/counter_store.h"

#include <string_view>

#include <fmt/format.h>

#include "core/http_client.h"
#include "core/json.h"

namespace kestrix {

namespace {

constexpr std::string_view kVersionPath = "/1.1";

// RFC 3986 percent-encoding of a query value or path segment: only unreserved characters stay.
std::string percent_encode(std::string_view text) {
  std::string encoded = http::form_encode(text);  // like this, but with "+" for a blank
  std::string out;
  out.reserve(encoded.size());
  for (char c : encoded) {
    // A plus sign in the text is already "%2B" by now, so a '+' here stands for a blank: "a b+c"
    // arrives as "a+b%2Bc" and leaves as "a%20b%2Bc".
    if (c == '+') out += "%20";
    else out += c;
  }
  return out;
}

std::string regex_escape(std::string_view text) {
  static constexpr std::string_view kSpecial = R"(\^$.|?*+()[]{})";
  std::string out;
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string class_path(const std::string& class_name) { return "/classes/" + percent_encode(class_name); }

// The store's error object, read for its code and text.
std::string describe_refusal(long status, const Json& reply) {
  // A body that wasn't JSON arrives as a discarded value, for which is_object() is false, so only
  // the status is reported. dump() accepts a code of whatever JSON type, and a missing one shows
  // as null.
  if (reply.is_object() && reply.contains("error")) {
    return fmt::format("counter store refused the request: HTTP {}, code {}, {}", status,
                       reply.value("code", Json()).dump(), reply["error"].dump());
  }
  return fmt::format("counter store refused the request: HTTP {}", status);
}

}  // namespace

CounterStore::CounterStore(CounterStoreSettings settings) : settings_(std::move(settings)) {
  // Paths bring their own leading slash, so "host//" is cut to "host". An address of nothing but
  // slashes ends up empty, which send() reports as not configured.
  while (!settings_.base_address.empty() && settings_.base_address.back() == '/') {
    settings_.base_address.pop_back();
  }
}

Json CounterStore::send(const std::string& method, const std::string& path, const Json* body) const {
  if (settings_.base_address.empty()) throw CounterStoreError("no counter store is configured");
  http::Request request;
  request.method = method;
  request.url = settings_.base_address + std::string(kVersionPath) + path;
  request.timeout_seconds = settings_.timeout_seconds;
  request.headers = {{"X-LC-Id", settings_.app_id}, {"X-LC-Key", settings_.app_key}};
  if (body != nullptr) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body->dump();
  }
  const http::Response response = http::perform(request);
  Json reply = Json::parse(response.body, nullptr, false);
  // The status is checked before the shape of the reply, so that an error page in HTML is still
  // reported as a refusal with its HTTP status.
  if (response.status >= 400) throw CounterStoreError(describe_refusal(response.status, reply));
  if (!reply.is_object()) {
    throw CounterStoreError(fmt::format("counter store answered HTTP {} without a JSON object", response.status));
  }
  return reply;
}

Json CounterStore::find(const std::string& class_name, const Json& where) const {
  const Json reply = send("GET", class_path(class_name) + "?where=" + percent_encode(where.dump()), nullptr);
  const auto results = reply.find("results");
  if (results == reply.end() || !results->is_array()) {
    throw CounterStoreError("counter store answer has no results list");
  }
  return *results;
}

std::int64_t CounterStore::count(const std::string& class_name, const Json& where) const {
  const Json reply = send(
      "GET", class_path(class_name) + "?where=" + percent_encode(where.dump()) + "&count=1&limit=0", nullptr);
  const auto count = reply.find("count");
  // A count sent as text or as 3.0 is refused, not converted.
  if (count == reply.end() || !count->is_number_integer()) {
    throw CounterStoreError("counter store answer has no count");
  }
  return count->get<std::int64_t>();
}

Json CounterStore::create(const std::string& class_name, const Json& fields) const {
  const Json reply = send("POST", class_path(class_name), &fields);
  const auto id = reply.find("objectId");
  if (id == reply.end() || !id->is_string() || id->get<std::string>().empty()) {
    throw CounterStoreError("counter store answer has no objectId");
  }
  // The reply is laid over the fields that were sent, so the caller gets the whole object with its
  // new objectId. Where both have a key, the store's value wins.
  Json object = fields;
  for (const auto& [key, value] : reply.items()) object[key] = value;
  return object;
}

void CounterStore::increment(const std::string& class_name, const std::string& object_id,
                             const std::string& field, std::int64_t amount) const {
  // The body carries the amount to add, not a new total. No value is read first, so two callers
  // adding 1 can't overwrite each other with a stale total.
  const Json body = {{field, {{"__op", "Increment"}, {"amount", amount}}}};
  send("PUT", class_path(class_name) + "/" + percent_encode(object_id), &body);
}

// Gives the condition for one field of a `where` object: the prefix "a.b" yields the pattern
// "^a\.b", which doesn't match "axb". An empty prefix yields "^", which matches every text.
Json starts_with_condition(const std::string& prefix) {
  std::string pattern = "^";
  pattern += regex_escape(prefix);
  return {{"$regex", pattern}};
}

}  // namespace kestrix
