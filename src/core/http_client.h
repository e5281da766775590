// The one HTTP client of the program, over libcurl: TLS (with an optional extra CA beside the
// system's), gzip, redirects, time-outs told apart from other transport failures, and
// connections kept alive and reused across every request of the process.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrix::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";  // GET, POST, DELETE, ...
  std::string url;             // sent after escape_uri()
  Headers headers;             // sent in this order; a header given here replaces curl's own
  std::string body;            // sent when non-empty or when method is POST
  double timeout_seconds = 10; // bounds connection set-up and each wait for data
  double total_timeout_seconds = 0;  // bounds the whole transfer when above 0
  bool follow_redirects = true;
};

struct Response {
  long status = 0;
  Headers headers;  // names as received
  std::string body; // decoded from gzip when the server compressed it
  std::string effective_url;
};

// Any transport failure: name resolution, refused or broken connection, TLS failure.
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The connection set-up or a wait for data took longer than the request's time-out.
class TimeoutError : public TransportError {
 public:
  using TransportError::TransportError;
};

// A request header whose name or value holds a CR, LF or NUL: the request is not sent.
class HeaderError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Sends the request and returns the response whatever its status. Throws HeaderError before
// anything is sent, TimeoutError or TransportError. Safe to call from several threads at once.
Response perform(const Request& request);

// Frees what this thread leaves behind: the kept-alive connections that it was the last to use
// (closed now; a later request to those hosts opens its own) and the TLS library's state of the
// thread. A short-lived thread calls it when its last request is done, so that nothing of its own
// is still open or being torn down after it has said it is finished.
void release_thread_state();

// Percent-encoding by libcurl: letters, digits and -._~ kept, every other byte %XX (upper-case
// hex), a blank included.
std::string percent_encode(std::string_view text);

// The address with every character that may not stand in a URI (non-ASCII bytes, blanks,
// control characters) percent-encoded; existing %XX escapes and reserved characters unchanged.
std::string escape_uri(std::string_view url);

// Form-style encoding of a query component: UTF-8, letters, digits and _.-~ kept, a space
// becomes "+", every other byte %XX (upper-case hex).
std::string form_encode(std::string_view text);

// Form-style decoding: "+" becomes a blank and %XX the byte it denotes.
std::string form_decode(std::string_view text);

// Trusts the certificates of this PEM file in addition to the system's ("" for none).
void set_extra_ca_file(const std::string& path);

// For the other libcurl clients of this layer (mail_client): libcurl's global set-up, done once
// before the first handle is made.
void init_libcurl();
// Makes a libcurl easy handle trust what perform() trusts (the system's certificates and the
// extra CA, from the process's one store); the returned holder must outlive the transfer.
std::shared_ptr<const void> use_process_trust(void* easy);

// Counters for benchmarks and tests: requests sent and connections opened since start.
struct Stats {
  std::uint64_t requests = 0;
  std::uint64_t connections_opened = 0;
};
Stats stats();

}  // namespace kestrix::http
