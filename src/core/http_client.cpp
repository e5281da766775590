// libcurl behind the interface of http_client.h. Every request of the process shares one DNS
// cache and TLS session cache (a CURLSH handle), and easy handles are kept between requests by
// the origin (scheme, host and port) they last spoke to, so that a request finds the handle that
// holds a live connection to its host: one kept-alive connection per host serves a whole run. The
// connection cache itself is not in the share: libcurl does not support sharing it between threads
// that run transfers at the same time (the usage counters run on threads of their own while the
// main thread works), and a handle serves one transfer at a time.
#include "core/http_client.h"
#include "core/files.h"
#include "core/socket_wait.h"
#include "core/text.h"
#include "core/trust_store.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <openssl/x509_vfy.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace kestrix::http {
namespace {

constexpr long kMaxRedirects = 10;
// A run speaks to about ten hosts; a few threads may send to the same host at once.
constexpr std::size_t kHandlesKept = 16;
constexpr std::size_t kHandlesKeptPerOrigin = 4;
// The key exchanges a new TLS connection offers, fastest first: X25519 and P-256 have OpenSSL's
// fast code, P-384 and P-521 stay for a server that takes nothing else. This is OpenSSL's own
// order, which the Windows program gets anyway; on Linux a system-wide OpenSSL setting could
// put P-384 first, and its generic arithmetic costs each handshake ~20 times the CPU of X25519.
constexpr const char* kKeyExchangeGroups = "X25519:P-256:P-384:P-521";

// ---- RAII wrappers ------------------------------------------------------------------------

class CurlEasy {
 public:
  CurlEasy() : handle_(curl_easy_init()) {
    if (handle_ == nullptr) throw TransportError("curl_easy_init failed");
  }
  CurlEasy(CurlEasy&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  CurlEasy& operator=(CurlEasy&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;
  ~CurlEasy() {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
  }
  CURL* get() const { return handle_; }

 private:
  CURL* handle_;
};

// What a multi handle asks to be watched: its transfer's sockets and its next time-out. Kept at
// a fixed place, which the multi handle's callbacks are given.
struct Watched {
  std::vector<SocketWatch> sockets;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

int on_socket(CURL*, curl_socket_t socket, int what, void* user, void*) {
  auto& sockets = static_cast<Watched*>(user)->sockets;
  const auto found = std::find_if(sockets.begin(), sockets.end(),
                                  [&](const SocketWatch& watch) { return watch.socket == socket; });
  if (what == CURL_POLL_REMOVE) {
    if (found != sockets.end()) sockets.erase(found);
    return 0;
  }
  SocketWatch& watch = found != sockets.end() ? *found : sockets.emplace_back();
  watch.socket = socket;
  watch.read = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
  watch.write = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
  return 0;
}

int on_timer(CURLM*, long timeout_ms, void* user) {
  auto& deadline = static_cast<Watched*>(user)->deadline;
  if (timeout_ms < 0) {
    deadline.reset();
  } else {
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  }
  return 0;
}

// The multi handle that runs one easy handle's transfers and keeps its live connections. Driven
// through its socket events: libcurl then reads what a wait found readable without asking the
// system again whether it is (curl_easy_perform polls three times per request).
class CurlMulti {
 public:
  CurlMulti() : handle_(curl_multi_init()), watched_(std::make_unique<Watched>()) {
    if (handle_ == nullptr) throw TransportError("curl_multi_init failed");
    curl_multi_setopt(handle_, CURLMOPT_SOCKETFUNCTION, &on_socket);
    curl_multi_setopt(handle_, CURLMOPT_SOCKETDATA, watched_.get());
    curl_multi_setopt(handle_, CURLMOPT_TIMERFUNCTION, &on_timer);
    curl_multi_setopt(handle_, CURLMOPT_TIMERDATA, watched_.get());
  }
  CurlMulti(CurlMulti&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)), watched_(std::move(other.watched_)) {}
  CurlMulti& operator=(CurlMulti&& other) noexcept {
    std::swap(handle_, other.handle_);
    std::swap(watched_, other.watched_);
    return *this;
  }
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;
  ~CurlMulti() {
    if (handle_ != nullptr) curl_multi_cleanup(handle_);
  }
  CURLM* get() const { return handle_; }
  Watched& watched() const { return *watched_; }

 private:
  CURLM* handle_;
  std::unique_ptr<Watched> watched_;
};

// An easy handle and the multi handle that holds its connections: they stay together.
struct Sender {
  CurlMulti multi;
  CurlEasy easy;
};

class CurlSlist {
 public:
  CurlSlist() = default;
  CurlSlist(CurlSlist&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}
  CurlSlist& operator=(CurlSlist&& other) noexcept {
    std::swap(list_, other.list_);
    return *this;
  }
  CurlSlist(const CurlSlist&) = delete;
  CurlSlist& operator=(const CurlSlist&) = delete;
  ~CurlSlist() { curl_slist_free_all(list_); }

  void append(const std::string& line) {
    curl_slist* grown = curl_slist_append(list_, line.c_str());
    if (grown == nullptr) throw TransportError("curl_slist_append failed");
    list_ = grown;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// ---- process-wide state -------------------------------------------------------------------

void global_init() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) throw TransportError(std::string("curl_global_init: ") + curl_easy_strerror(code));
}

// DNS and TLS-session caches shared by every easy handle, one mutex per data kind.
class CurlShare {
 public:
  CurlShare() : handle_(curl_share_init()) {
    if (handle_ == nullptr) throw TransportError("curl_share_init failed");
    curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, &CurlShare::lock);
    curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock);
    curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  CurlShare(const CurlShare&) = delete;
  CurlShare& operator=(const CurlShare&) = delete;
  CURLSH* get() const { return handle_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CurlShare*>(self)->mutexes_.at(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CurlShare*>(self)->mutexes_.at(data).unlock();
  }

  CURLSH* handle_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// Never destroyed: background threads that outlive main may still be sending requests.
CurlShare& share() {
  static CurlShare* const instance = [] {
    global_init();
    return new CurlShare();
  }();
  return *instance;
}

struct Counters {
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> connections_opened{0};
};
Counters& counters() {
  static Counters instance;
  return instance;
}

// Certificates trusted besides the system's, read once from the PEM file.
struct ExtraCa {
  std::vector<X509Ptr> certs;
};

// The CA file comes from the deployment, so it is read through the guarded reader like every
// other input: a FIFO or a device in its place ends the start-up with a message instead of
// blocking it, and a huge file is refused. A PEM bundle is a few hundred kilobytes at most.
constexpr std::size_t kMaxCaFileSize = 4 * 1024 * 1024;

std::shared_ptr<const ExtraCa> read_pem_certificates(const std::string& path) {
  std::string pem;
  try {
    pem = read_outside_file(path, TextFormat::plain, kMaxCaFileSize);
  } catch (const FileError& e) {
    throw TransportError(std::string("cannot read the CA file: ") + e.what());
  }
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) {
    ERR_clear_error();
    throw std::bad_alloc();
  }
  auto ca = std::make_shared<ExtraCa>();
  while (X509* cert = PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr)) {
    ca->certs.emplace_back(cert);
  }
  ERR_clear_error();  // the loop ends on an expected "no start line"
  if (ca->certs.empty()) throw TransportError("no certificate in the CA file " + path);
  return ca;
}

struct X509StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};

// What every TLS connection trusts: the system's certificates and the extra ones. Decoding the
// system bundle is most of the cost of a new connection, so it happens once, on the first TLS
// connection, and each connection's TLS context then takes a reference to the same store.
class TrustStore {
 public:
  explicit TrustStore(std::shared_ptr<const ExtraCa> extra) : extra_(std::move(extra)) {}

  // The store, built on first use; nullptr when it can't be made (the connection then fails).
  X509_STORE* get() {
    std::call_once(built_, [this] { store_ = build(); });
    return store_.get();
  }

 private:
  std::unique_ptr<X509_STORE, X509StoreFree> build() const {
    std::unique_ptr<X509_STORE, X509StoreFree> store(X509_STORE_new());
    if (!store) return nullptr;
    add_system_certificates(store.get());
    if (extra_) {
      for (const auto& cert : extra_->certs) X509_STORE_add_cert(store.get(), cert.get());
    }
    // The chain rules libcurl gives the stores it fills itself: issuers from the trusted store
    // first, and a trusted intermediate certificate is an anchor of its own.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    ERR_clear_error();  // a certificate already in the store is no failure
    return store;
  }

  std::shared_ptr<const ExtraCa> extra_;
  std::once_flag built_;
  std::unique_ptr<X509_STORE, X509StoreFree> store_;
};

std::mutex trust_mutex;
std::shared_ptr<TrustStore> trust;

std::shared_ptr<TrustStore> current_trust() {
  std::lock_guard lock(trust_mutex);
  if (!trust) trust = std::make_shared<TrustStore>(nullptr);
  return trust;
}

// Hands the shared store to a new connection's TLS context, which keeps a reference of its own.
CURLcode use_trust_store(CURL*, void* ssl_ctx, void* user) {
  X509_STORE* store = static_cast<TrustStore*>(user)->get();
  if (store == nullptr || X509_STORE_up_ref(store) != 1) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  return CURLE_OK;
}

// ---- one transfer -------------------------------------------------------------------------

// "https://host:port" of an address as libcurl will connect for it (scheme and host in lower
// case): the key under which a handle with a live connection to it is kept.
std::string origin_of(std::string_view url) {
  const std::size_t scheme = url.find("://");
  const std::size_t host = scheme == std::string_view::npos ? 0 : scheme + 3;
  return lower_ascii(url.substr(0, url.find_first_of("/?#", host)));
}

// Easy handles kept between requests, each with the live connection of the origin it last served,
// for whichever thread sends the next request to that origin. A handle taken by one thread is not
// seen by another until it is given back, so a thread that sends to a host while another thread
// sends elsewhere still finds its own connection. Never destroyed: no handle is cleaned up while
// the process ends, and none when a thread ends (mingw-w64 runs thread_local destructors after
// parts of the thread are already gone).
struct HandlePool {
  struct Idle {
    std::string origin;
    Sender sender;
    std::thread::id given_back_by;
  };
  std::mutex mutex;
  std::vector<Idle> idle;  // the least recently given back first
};

HandlePool& handle_pool() {
  static HandlePool* const instance = new HandlePool;
  return *instance;
}

// The most recently used idle handle of the origin, or a new one (which opens its connection).
Sender take_handle(const std::string& origin) {
  HandlePool& pool = handle_pool();
  std::unique_lock lock(pool.mutex);
  for (auto it = pool.idle.rbegin(); it != pool.idle.rend(); ++it) {
    if (it->origin != origin) continue;
    Sender sender = std::move(it->sender);
    pool.idle.erase(std::next(it).base());
    lock.unlock();
    curl_easy_reset(sender.easy.get());
    return sender;
  }
  lock.unlock();
  return Sender();
}

// Keeps the handle for the next request to the origin. Beyond the limits the handle given back
// least recently goes, with its connection (closed outside the lock).
void give_back(const std::string& origin, Sender sender) {
  HandlePool& pool = handle_pool();
  std::optional<Sender> dropped;
  {
    std::lock_guard lock(pool.mutex);
    const auto same = static_cast<std::size_t>(std::count_if(
        pool.idle.begin(), pool.idle.end(), [&](const HandlePool::Idle& idle) { return idle.origin == origin; }));
    if (same >= kHandlesKeptPerOrigin) return;  // `sender` goes here, after the lock
    pool.idle.push_back({origin, std::move(sender), std::this_thread::get_id()});
    if (pool.idle.size() > kHandlesKept) {
      dropped.emplace(std::move(pool.idle.front().sender));
      pool.idle.erase(pool.idle.begin());
    }
  }
}

// Takes out of the pool the idle handles that this thread gave back last, so that a thread that
// ends leaves no connection open that only it used (the usage counters' four threads each kept
// one to the counter store for the rest of the run). They close on this thread, after the lock
// and before the thread's TLS state is freed.
void drop_handles_of_this_thread() {
  HandlePool& pool = handle_pool();
  std::vector<Sender> dropped;
  {
    std::lock_guard lock(pool.mutex);
    const auto self = std::this_thread::get_id();
    for (auto& idle : pool.idle) {
      if (idle.given_back_by == self) dropped.push_back(std::move(idle.sender));
    }
    std::erase_if(pool.idle, [&](const HandlePool::Idle& idle) { return idle.given_back_by == self; });
  }
}

}  // namespace

void release_thread_state() {
  drop_handles_of_this_thread();
  OPENSSL_thread_stop();
}

namespace {

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<Response*>(user)->body.append(data, size * count);
  return size * count;
}


// Keeps the headers of the last response only (a redirect or a 100 starts a new list).
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<Response*>(user);
  const std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    response->headers.clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    response->headers.emplace_back(std::string(trim_blanks(line.substr(0, colon))),
                                   std::string(trim_blanks(line.substr(colon + 1))));
  }
  return size * count;
}

bool has_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                               std::tolower(static_cast<unsigned char>(b)); })) {
      return true;
    }
  }
  return false;
}

// A CR or LF would end the header line and start another that the value chose; a NUL would cut
// it short. No value of the program may carry one, so a header that does is refused, not sent.
void refuse_line_breaks(const std::string& name, const std::string& value) {
  for (const std::string* text : {&name, &value}) {
    if (std::any_of(text->begin(), text->end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; })) {
      throw HeaderError("the request header " + escape_controls(name, ControlEscape::all) +
                        " holds a line break or NUL and was not sent");
    }
  }
}

CurlSlist header_lines(const Headers& headers) {
  for (const auto& [name, value] : headers) refuse_line_breaks(name, value);
  CurlSlist list;
  // curl's "Name;" form sends a header with an empty value; "Name:" would remove it.
  for (const auto& [name, value] : headers) list.append(value.empty() ? name + ";" : name + ": " + value);
  // curl waits for "100 Continue" before larger bodies; the services never send one.
  if (!has_header(headers, "Expect")) list.append("Expect:");
  return list;
}

template <typename T>
void set(CURL* easy, CURLoption option, T value) {
  const CURLcode code = curl_easy_setopt(easy, option, value);
  if (code != CURLE_OK) throw TransportError(std::string("curl_easy_setopt: ") + curl_easy_strerror(code));
}

// libcurl loads no certificates of its own: each TLS context gets the process's store.
void trust_process_store(CURL* easy, TrustStore* trust_store) {
  set(easy, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(easy, CURLOPT_SSL_CTX_FUNCTION, &use_trust_store);
  set(easy, CURLOPT_SSL_CTX_DATA, static_cast<void*>(trust_store));
}

void set_method_and_body(CURL* easy, const Request& request) {
  if (request.method == "GET" && request.body.empty()) {
    set(easy, CURLOPT_HTTPGET, 1L);
    return;
  }
  if (request.method == "HEAD") {
    set(easy, CURLOPT_NOBODY, 1L);
    return;
  }
  if (!request.body.empty() || request.method == "POST") {
    set(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(easy, CURLOPT_POSTFIELDS, request.body.c_str());
  }
  if (request.method != "POST") set(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
}

// Tracks the last moment a byte went either way, so that a wait for data longer than the
// time-out ends the transfer. curl's own low-speed check averages over a window of about five
// seconds, so after a request body went out it notices a silent server only that much later.
struct IdleWatch {
  std::chrono::steady_clock::duration limit;
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  curl_off_t downloaded = 0;
  curl_off_t uploaded = 0;
  bool expired = false;
};

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* watch = static_cast<IdleWatch*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (dlnow != watch->downloaded || ulnow != watch->uploaded) {
    watch->downloaded = dlnow;
    watch->uploaded = ulnow;
    watch->last_activity = now;
    return 0;
  }
  watch->expired = now - watch->last_activity > watch->limit;
  return watch->expired ? 1 : 0;
}

// Everything one transfer writes into while it runs.
struct Transfer {
  Response response;
  IdleWatch idle;
  char error_buffer[CURL_ERROR_SIZE] = {};
};

// Time-outs: the connection set-up, and each wait for data (no byte for that long), never the
// whole exchange.
void set_timeouts(CURL* easy, double seconds, IdleWatch& idle) {
  const long millis = std::max(1L, static_cast<long>(std::ceil(seconds * 1000)));
  set(easy, CURLOPT_CONNECTTIMEOUT_MS, millis);
  set(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::ceil(seconds))));
  idle.limit = std::chrono::milliseconds(millis);
  set(easy, CURLOPT_NOPROGRESS, 0L);
  set(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(easy, CURLOPT_XFERINFODATA, &idle);
}

// Whether the environment names a proxy, or hosts to reach without one, in any of the variables
// libcurl reads for HTTP(S). Read once: the program never changes its own environment.
bool environment_names_proxy() {
  static const bool names = [] {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                             "NO_PROXY"}) {
      if (std::getenv(name) != nullptr) return true;
    }
    return false;
  }();
  return names;
}

void set_options(CURL* easy, const Request& request, const std::string& url, curl_slist* headers,
                 TrustStore* trust_store, Transfer& transfer) {
  set(easy, CURLOPT_SHARE, share().get());
  // With no proxy in the environment, libcurl is told so, and does not look for one in the
  // environment again on every request. With one, it reads the variables as it always does.
  if (!environment_names_proxy()) {
    set(easy, CURLOPT_PROXY, "");
    set(easy, CURLOPT_NOPROXY, "");
  }
  set(easy, CURLOPT_NOSIGNAL, 1L);
  set(easy, CURLOPT_ERRORBUFFER, transfer.error_buffer);
  set(easy, CURLOPT_URL, url.c_str());
  set(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(easy, CURLOPT_SSL_EC_CURVES, kKeyExchangeGroups);
  set(easy, CURLOPT_HTTPHEADER, headers);
  set(easy, CURLOPT_ACCEPT_ENCODING, "");  // decode what the server compressed
  set(easy, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  set(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  set_timeouts(easy, request.timeout_seconds, transfer.idle);
  // A handle of the pool keeps its options: the total limit is set (or cleared) every time.
  set(easy, CURLOPT_TIMEOUT_MS,
      request.total_timeout_seconds > 0
          ? std::max(1L, static_cast<long>(std::ceil(request.total_timeout_seconds * 1000)))
          : 0L);
  set_method_and_body(easy, request);
  set(easy, CURLOPT_WRITEFUNCTION, &on_body);
  set(easy, CURLOPT_WRITEDATA, &transfer.response);
  set(easy, CURLOPT_HEADERFUNCTION, &on_header);
  set(easy, CURLOPT_HEADERDATA, &transfer.response);
  trust_process_store(easy, trust_store);
}

// The one place where a failed transfer is sorted: a time-out, or any other transport failure.
[[noreturn]] void throw_failure(CURL* easy, CURLcode code, const Transfer& transfer) {
  if (code == CURLE_ABORTED_BY_CALLBACK && transfer.idle.expired) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(transfer.idle.limit);
    throw TimeoutError("Operation timed out: no data for " + std::to_string(millis.count()) + " milliseconds");
  }
  const std::string message =
      transfer.error_buffer[0] != '\0' ? transfer.error_buffer : curl_easy_strerror(code);
  long os_errno = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
  const bool connect_timed_out = code == CURLE_COULDNT_CONNECT && os_errno == ETIMEDOUT;
  if (code == CURLE_OPERATION_TIMEDOUT || connect_timed_out) throw TimeoutError(message);
  throw TransportError(message);
}

void count_connections(CURL* easy) {
  long opened = 0;
  if (curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK && opened > 0) {
    counters().connections_opened += static_cast<std::uint64_t>(opened);
  }
}

// The longest wait without giving libcurl a turn; it asks for a turn each second anyway while a
// transfer runs (its speed check), and the progress callback's time-out is judged then.
constexpr std::chrono::milliseconds kLongestWait{1000};

// Runs the easy handle's transfer on its multi handle to the end, and gives its result.
CURLcode perform_on(Sender& sender) {
  CURLM* multi = sender.multi.get();
  CURL* easy = sender.easy.get();
  if (const CURLMcode added = curl_multi_add_handle(multi, easy); added != CURLM_OK) {
    throw TransportError(std::string("curl_multi_add_handle: ") + curl_multi_strerror(added));
  }
  struct Removal {
    CURLM* multi;
    CURL* easy;
    ~Removal() { curl_multi_remove_handle(multi, easy); }
  } removal{multi, easy};
  Watched& watched = sender.multi.watched();
  int running = 1;
  auto act = [&](curl_socket_t socket, int events) {
    if (const CURLMcode code = curl_multi_socket_action(multi, socket, events, &running); code != CURLM_OK) {
      throw TransportError(std::string("curl_multi_socket_action: ") + curl_multi_strerror(code));
    }
  };
  act(CURL_SOCKET_TIMEOUT, 0);
  std::vector<SocketWatch> sockets;
  while (running > 0) {
    auto wait = kLongestWait;
    if (watched.deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*watched.deadline - std::chrono::steady_clock::now());
      wait = std::clamp(left, std::chrono::milliseconds(0), kLongestWait);
    }
    sockets = watched.sockets;  // the callbacks change the watched list while libcurl acts
    if (wait.count() > 0 && wait_for_sockets(sockets, wait)) {
      for (const SocketWatch& socket : sockets) {
        if (socket.ready != 0 && running > 0) act(socket.socket, socket.ready);
      }
    } else if (!watched.deadline || std::chrono::steady_clock::now() >= *watched.deadline) {
      act(CURL_SOCKET_TIMEOUT, 0);
    }
  }
  CURLcode result = CURLE_OK;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
  }
  return result;
}

Response run_transfer(Sender& sender, const Request& request, const std::string& url) {
  CURL* easy = sender.easy.get();
  const CurlSlist headers = header_lines(request.headers);
  const auto trust_store = current_trust();  // held until the transfer ends
  Transfer transfer;
  set_options(easy, request, url, headers.get(), trust_store.get(), transfer);

  ++counters().requests;
  const CURLcode code = perform_on(sender);
  count_connections(easy);
  if (code != CURLE_OK) throw_failure(easy, code, transfer);

  Response& response = transfer.response;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
  const char* effective = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
    response.effective_url = effective;
  }
  return std::move(response);
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Characters that may stand in a URI as they are: unreserved and reserved ones.
constexpr std::array<bool, 256> kAllowedInUri = [] {
  std::array<bool, 256> allowed{};
  for (int c = '0'; c <= '9'; ++c) allowed[static_cast<std::size_t>(c)] = true;
  for (int c = 'a'; c <= 'z'; ++c) allowed[static_cast<std::size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) allowed[static_cast<std::size_t>(c)] = true;
  for (const char c : std::string_view("-._~:/?#[]@!$&'()*+,;=")) allowed[static_cast<unsigned char>(c)] = true;
  return allowed;
}();

bool allowed_in_uri(unsigned char c) { return kAllowedInUri[c]; }

}  // namespace

Response perform(const Request& request) {
  share();  // curl_global_init before the first handle
  const std::string url = escape_uri(request.url);
  const std::string origin = origin_of(url);
  Sender sender = take_handle(origin);
  Response response = run_transfer(sender, request, url);
  give_back(origin, std::move(sender));
  return response;
}

std::string percent_encode(std::string_view text) {
  if (text.empty()) return "";  // a length of 0 would make libcurl measure the text itself
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  if (escaped == nullptr) throw std::bad_alloc();
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

std::string escape_uri(std::string_view url) {
  // A byte that may stand as it is, or the "%" of an escape already made.
  const auto stays = [url](std::size_t i) {
    const auto c = static_cast<unsigned char>(url[i]);
    return allowed_in_uri(c) || (c == '%' && i + 2 < url.size() && is_hex(url[i + 1]) && is_hex(url[i + 2]));
  };
  // Most addresses need nothing encoded: they are copied whole.
  std::size_t run = 0;  // start of the bytes still to be encoded
  while (run < url.size() && stays(run)) ++run;
  if (run == url.size()) return std::string(url);
  std::string out;
  out.reserve(url.size());
  std::size_t kept = 0;  // start of the bytes that stay as they are, not yet copied
  for (std::size_t i = run; i < url.size(); ++i) {
    if (!stays(i)) continue;
    if (i > run) {
      out.append(url.substr(kept, run - kept));
      out += percent_encode(url.substr(run, i - run));
      kept = i;
    }
    run = i + 1;
  }
  out.append(url.substr(kept, run - kept));
  out += percent_encode(url.substr(run));
  return out;
}

std::string form_encode(std::string_view text) {
  // Only a blank became %20: a "%" of the text itself is %25.
  const std::string encoded = percent_encode(text);
  std::string out;
  out.reserve(encoded.size());
  std::size_t kept = 0;
  for (std::size_t at = encoded.find("%20"); at != std::string::npos; at = encoded.find("%20", kept)) {
    out.append(encoded, kept, at - kept).push_back('+');
    kept = at + 3;
  }
  out.append(encoded, kept);
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Decoded here in one pass, as libcurl's unescaping does it (a "%" not followed by two hex digits
// stays as it is): every reply the log shows goes through it, and handing it to libcurl took two
// copies of the text and an allocation of libcurl's besides.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t kept = 0;  // start of the bytes that stay as they are, not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.append(text.substr(kept, i - kept)).push_back(' ');
      kept = i + 1;
    } else if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) continue;
      out.append(text.substr(kept, i - kept)).push_back(static_cast<char>(high * 16 + low));
      i += 2;
      kept = i + 1;
    }
  }
  out.append(text.substr(kept));
  return out;
}

void init_libcurl() { share(); }

std::shared_ptr<const void> use_process_trust(void* easy) {
  auto store = current_trust();
  trust_process_store(static_cast<CURL*>(easy), store.get());
  return store;
}

void set_extra_ca_file(const std::string& path) {
  std::shared_ptr<const ExtraCa> ca = path.empty() ? nullptr : read_pem_certificates(path);
  auto store = std::make_shared<TrustStore>(std::move(ca));
  std::lock_guard lock(trust_mutex);
  trust = std::move(store);
}

Stats stats() {
  return Stats{counters().requests.load(), counters().connections_opened.load()};
}

}  // namespace kestrix::http
