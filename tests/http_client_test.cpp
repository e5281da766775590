// The libcurl client against an in-process HTTP server on loopback.
#include "core/http_client.h"
#include "support/loopback_server.h"
#include "support/reply_server.h"
#include "support/scratch_dir.h"
#include "support/self_signed.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <cstdio>

#include <curl/curl.h>
#include <curl/mprintf.h>
#include <gtest/gtest.h>
#include <openssl/obj_mac.h>
#include <openssl/ssl.h>
#include <httplib.h>

namespace kestrix::http {
namespace {

// A listening socket on a free loopback port, and the port.
int listen_on_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 4);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// What a plain connection sends up to the end of its request head (or until it closes).
std::string read_head(int conn) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const auto n = ::recv(conn, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return head;
}

// Accepts one connection, keeps the request head exactly as it came over the wire, answers 200.
class RawCaptureServer {
 public:
  RawCaptureServer() : fd_(listen_on_loopback(port_)) {
    head_ = std::async(std::launch::async, [this] { return serve_one(); });
  }
  ~RawCaptureServer() { ::close(fd_); }
  int port() const { return port_; }
  std::string head() { return head_.get(); }

 private:
  std::string serve_one() {
    const int conn = ::accept(fd_, nullptr, nullptr);
    const std::string head = read_head(conn);
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    ::send(conn, reply.data(), reply.size(), 0);
    ::close(conn);
    return head.substr(0, head.find("\r\n\r\n") + 2);
  }

  int port_ = 0;  // before fd_: the listening socket's set-up fills it in
  int fd_;
  std::future<std::string> head_;
};

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<test::LoopbackServer>(routes); }
  static void TearDownTestSuite() {
    // Handlers of /slow still wait at the gate after their clients gave up. The gate has to open
    // before the server goes, or its shutdown would wait for them.
    slow_.open();
    server_.reset();
  }

  static void routes(httplib::Server& server) {
    server.Get("/json", [](const httplib::Request&, httplib::Response& res) {
      // 6 characters in front, 2000 x and 2 behind make 2008, the decoded size that the gzip test
      // expects.
      res.set_content(std::string(2000, 'x').insert(0, "{\"a\":\"").append("\"}"), "application/json");
    });
    server.Get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new?x=1"); });
    server.Get("/new", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("arrived " + req.get_param_value("x"), "text/plain");
    });
    server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_header("X-Seen-Type", req.get_header_value("Content-Type"));
      res.set_content(req.body, "text/plain");
    });
    server.Get("/path", [](const httplib::Request& req, httplib::Response& res) {
      // Answers with the request target as it was received, before decoding, so a test can see how
      // the client wrote the address.
      res.set_content(req.target, "text/plain");
    });
    const auto slow = [](const httplib::Request&, httplib::Response& res) {
      slow_.wait();
      res.set_content("late", "text/plain");
    };
    server.Get("/slow", slow);
    server.Post("/slow", slow);
  }

  static std::string url(const std::string& path) { return server_->url(path); }

  // Compares names exactly, case included, and takes the first match. An absent header and an
  // empty one both give "".
  static std::string header(const Response& res, const std::string& name) {
    for (const auto& [key, value] : res.headers) {
      if (key == name) return value;
    }
    return "";
  }

  static inline std::unique_ptr<test::LoopbackServer> server_;
  // Static, because the route handlers are set up in a static function and the server is shared by
  // the whole suite.
  static inline test::HandlerGate slow_;
};

TEST_F(HttpClientTest, GzipBodyIsDecodedWhileTheCallersAcceptEncodingIsSent) {
  Request req;
  req.url = url("/json");
  // The caller sets the header itself, and the client must still decode the answer, not hand over
  // the compressed bytes.
  req.headers = {{"Accept-Encoding", "gzip"}};
  const Response res = perform(req);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(header(res, "Content-Encoding"), "gzip");  // the server did compress
  EXPECT_EQ(res.body.size(), 2008u);
  EXPECT_EQ(res.body.substr(0, 7), "{\"a\":\"x");
}

TEST_F(HttpClientTest, RedirectIsFollowed) {
  Request req;
  req.url = url("/old");
  const Response res = perform(req);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "arrived 1");
  // The address after the redirect is reported, completed with host and port although the server
  // sent a relative one.
  EXPECT_EQ(res.effective_url, url("/new?x=1"));
}

TEST_F(HttpClientTest, PostSendsBodyAndReturnsAnyStatus) {
  Request req;
  req.method = "POST";
  req.url = url("/echo");
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = "a=1&b=%E4%B8%AD+" + std::string(3000, 'z');  // long enough for curl to want Expect
  const Response res = perform(req);
  EXPECT_EQ(res.status, 201);
  // The body has to arrive byte for byte: escaping it again would turn %E4 into %25E4.
  EXPECT_EQ(res.body, req.body);
  EXPECT_EQ(header(res, "X-Seen-Type"), "application/x-www-form-urlencoded");
}

TEST_F(HttpClientTest, AddressIsSentEscaped) {
  Request req;
  req.url = url("/path?name=中 文&k=%E4%B8%AD");
  // The blank and the raw characters are escaped, while the escapes already present are not
  // escaped twice.
  EXPECT_EQ(perform(req).body, "/path?name=%E4%B8%AD%20%E6%96%87&k=%E4%B8%AD");
}

TEST_F(HttpClientTest, NoDataWithinTheTimeOutIsATimeout) {
  for (const char* method : {"GET", "POST"}) {  // a sent body must not hide the silence
    Request req;
    req.method = method;
    req.url = url("/slow");
    req.body = method == std::string("POST") ? std::string(5000, 'b') : "";
    req.timeout_seconds = 0.3;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(perform(req), TimeoutError) << method;
    // The handler answers only when the suite ends, so a client that ignored its 0.3 seconds would
    // not be back in time. The bound leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500)) << method;
  }
}

TEST_F(HttpClientTest, RefusedConnectionIsATransportErrorNotATimeout) {
  Request req;
  req.url = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/";
  // Handlers are tried in order, so the one for time-outs stands first: behind a handler that also
  // matched a time-out it would never run.
  try {
    perform(req);
    FAIL() << "no error";
  } catch (const TimeoutError&) {
    FAIL() << "refusal taken for a time-out";
  } catch (const TransportError& e) {
    EXPECT_NE(std::string(e.what()), "");
  }
}

TEST(HttpClientReuse, ConnectionsAreReusedAcrossRequestsAndThreads) {
  // The connection stays open between requests however slowly this test runs.
  const test::ReplyServer server("{}", "application/json", 1);
  Request req;
  req.url = server.url("/");
  req.headers = {{"Connection", "Keep-Alive"}};
  const Stats before = stats();
  for (int i = 0; i < 5; ++i) perform(req);
  std::thread([&] { perform(req); }).join();  // another thread picks up the same connection
  perform(req);
  const Stats after = stats();
  EXPECT_EQ(after.requests - before.requests, 7u);
  EXPECT_EQ(after.connections_opened - before.connections_opened, 1u);
}

// A server on a port of its own that keeps connections open between requests: each is a host
// of its own to the client.
std::unique_ptr<test::ReplyServer> keep_alive_server() {
  return std::make_unique<test::ReplyServer>("{}", "application/json", 1);
}

Request keep_alive_get(const std::string& url) {
  Request req;
  req.url = url;
  req.headers = {{"Connection", "Keep-Alive"}};
  return req;
}

TEST(HttpClientReuse, EveryHostKeepsOneConnectionWhileManyHostsTakeTurns) {
  // More hosts than libcurl keeps connections for in one handle by default (five).
  std::vector<std::unique_ptr<test::ReplyServer>> servers;
  for (int i = 0; i < 7; ++i) servers.push_back(keep_alive_server());
  const Stats before = stats();
  for (int round = 0; round < 4; ++round) {
    for (const auto& server : servers) EXPECT_EQ(perform(keep_alive_get(server->url("/"))).body, "{}");
  }
  const Stats after = stats();
  EXPECT_EQ(after.requests - before.requests, 28u);
  EXPECT_EQ(after.connections_opened - before.connections_opened, 7u);
}

TEST(HttpClientReuse, AnotherThreadsTransferLeavesThisThreadItsConnections) {
  const auto first = keep_alive_server();
  const auto second = keep_alive_server();
  std::mutex mutex;
  std::condition_variable changed;
  bool arrived = false;
  bool released = false;
  const test::LoopbackServer slow(
      [&](httplib::Server& s) {
        s.Get("/", [&](const httplib::Request&, httplib::Response& res) {
          std::unique_lock lock(mutex);
          arrived = true;
          changed.notify_all();
          changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
          res.set_content("{}", "application/json");
        });
      },
      1);

  const Stats before = stats();
  perform(keep_alive_get(first->url("/")));
  perform(keep_alive_get(second->url("/")));
  // While a transfer of another thread is under way, this thread's hosts still find their
  // connections.
  std::thread other([&] { EXPECT_EQ(perform(keep_alive_get(slow.url("/"))).body, "{}"); });
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return arrived; }));
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(perform(keep_alive_get(first->url("/"))).body, "{}");
    EXPECT_EQ(perform(keep_alive_get(second->url("/"))).body, "{}");
  }
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  other.join();
  perform(keep_alive_get(slow.url("/")));  // the other thread's connection, now idle
  const Stats after = stats();
  EXPECT_EQ(after.requests - before.requests, 10u);
  EXPECT_EQ(after.connections_opened - before.connections_opened, 3u);
}

TEST(HttpClientReuse, AThreadThatReleasesItsStateLeavesNoConnectionOfItsOwnOpen) {
  const auto mine = keep_alive_server();
  const auto theirs = keep_alive_server();
  const Stats before = stats();
  perform(keep_alive_get(mine->url("/")));
  std::thread([&] {
    // Its second request still finds its first one's connection.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(perform(keep_alive_get(theirs->url("/"))).body, "{}");
    release_thread_state();
  }).join();
  // The ended thread's connection is gone; this thread's own one is kept.
  EXPECT_EQ(perform(keep_alive_get(theirs->url("/"))).body, "{}");
  EXPECT_EQ(perform(keep_alive_get(mine->url("/"))).body, "{}");
  const Stats after = stats();
  EXPECT_EQ(after.requests - before.requests, 5u);
  EXPECT_EQ(after.connections_opened - before.connections_opened, 3u);
}

// A server that answers each connection's first request as if it kept the connection, then
// closes it: the kept connection is found closed before the next request, which goes on a new one.
TEST(HttpClientReuse, AConnectionTheServerClosedIsReplacedNotUsed) {
  int port = 0;
  const int listener = listen_on_loopback(port);
  std::thread server([&] {
    for (int served = 0; served < 2; ++served) {
      const int conn = ::accept(listener, nullptr, nullptr);
      if (conn < 0) return;
      read_head(conn);
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
      ::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(conn);
    }
  });
  Request req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  req.timeout_seconds = 5;
  const Stats before = stats();
  for (int i = 0; i < 2; ++i) {
    // The close may reach the client only after its second request left: give it the time.
    if (i == 1) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    try {
      EXPECT_EQ(perform(req).body, "ok");
    } catch (const std::exception& e) {
      ADD_FAILURE() << "request " << i << ": " << e.what();
    }
  }
  EXPECT_EQ(stats().connections_opened - before.connections_opened, 2u);
  server.join();
  ::close(listener);
}

TEST(HttpClientWire, HeadersGoInTheGivenOrderWithEmptyValuesKept) {
  RawCaptureServer server;
  Request req;
  req.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/x";
  // The empty value at the end is a special case: libcurl drops a header given as "X-Empty:"
  // unless it is passed in a form of its own.
  req.headers = {{"User-Agent", "ua"}, {"Charset", "UTF-8"}, {"Referer", "https://r/index.shtml"},
                 {"Connection", "Keep-Alive"}, {"Accept-Encoding", "gzip"}, {"Cookie", "a=1; b=;"},
                 {"X-Empty", ""}};
  EXPECT_EQ(perform(req).body, "ok");
  const std::string head = server.head();
  const std::vector<std::string> expected = {"User-Agent: ua", "Charset: UTF-8", "Referer: https://r/index.shtml",
                                             "Connection: Keep-Alive", "Accept-Encoding: gzip",
                                             "Cookie: a=1; b=;", "X-Empty:"};
  std::size_t at = 0;
  for (const auto& line : expected) {
    // The breaks on both sides force a match of the whole line. Searching from the last match on
    // checks the order, while headers that the client adds itself may stand in between.
    const auto found = head.find("\r\n" + line + "\r\n", at);
    ASSERT_NE(found, std::string::npos) << line << " missing or out of order in\n" << head;
    // Moves on by one character, not by the whole match, because the line break that ends this
    // header is also the one that begins the next.
    at = found + 1;
  }
}

// No header that a CR, LF or NUL would split or cut reaches the wire: the request is refused
// before any connection is made (the port is closed, so sending would be a TransportError).
TEST(HttpClientWire, HeaderWithLineBreakOrNulIsRefusedBeforeSending) {
  // Covers values and a name, with CR and LF together and alone. The last value needs its length
  // of 13, since a string built from the bare literal would stop at the NUL.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"Cookie", "uin=o1; skey=@RnV7ajx65\r\nX-KXINJ: 2;"},
      {"Cookie", "uin=o1\nX-KXINJ: 2; skey=@a;"},
      {"Referer", "https://r/\rX: 1"},
      {"X-Name\r\nX-KXINJ", "2"},
      {"User-Agent", std::string("ua\0X-KXINJ: 2", 13)},
  };
  for (const auto& header : bad) {
    Request req;
    req.url = "http://127.0.0.1:1/x";
    // A good header stands in front of the bad one, so a check of just the first entry would not
    // be enough.
    req.headers = {{"Accept", "*/*"}, header};
    EXPECT_THROW(perform(req), HeaderError) << testing::PrintToString(header);
  }
}

// The libcurl the program is linked with (on Linux its own static build, from
// scripts/build-linux-curl.sh) has what the clients rely on: a build that lacks one fails here.
TEST(HttpClientLibcurl, TheLinkedLibcurlHasWhatTheClientsUse) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info, nullptr);
  const std::vector<std::pair<int, const char*>> features = {
      {CURL_VERSION_SSL, "TLS, for every service"},
      {CURL_VERSION_LIBZ, "gzip, for the compressed replies"},
      // With CURLOPT_NOSIGNAL a synchronous name lookup would not stop at the time-out.
      {CURL_VERSION_ASYNCHDNS, "the threaded resolver, for time-outs during name lookups"},
  };
  for (const auto& [bit, why] : features) EXPECT_NE(info->features & bit, 0) << "no " << why;
  // HTTP(S) for the services, SMTP(S) for the run summary's e-mail (core/mail_client.cpp).
  std::vector<std::string> protocols;
  for (const char* const* p = info->protocols; *p != nullptr; ++p) protocols.emplace_back(*p);
  for (const std::string wanted : {"http", "https", "smtp", "smtps"}) {
    EXPECT_TRUE(std::find(protocols.begin(), protocols.end(), wanted) != protocols.end())
        << "no " << wanted;
  }
}

// A text from libcurl's printf as a string ("<null>" for none), given back to libcurl.
std::string curl_text(char* text) {
  std::string out = text != nullptr ? text : "<null>";
  curl_free(text);
  return out;
}
// libcurl builds each request line and header with its own printf; the program's libcurl is built
// with a change that appends whole strings (scripts/patches). Its output must stay byte for byte
// what the format asks for, and too long a text must still fail as a whole.
TEST(HttpClientLibcurl, ItsPrintfWritesWhatTheFormatAsks) {
  const std::string header_value(300, 'v');
  const std::string large(100000, 'x');
  const struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {curl_text(curl_maprintf("%s", "abc")), "abc"},
      {curl_text(curl_maprintf("[%s]", "")), "[]"},
      {curl_text(curl_maprintf("%.2s|", "abcdef")), "ab|"},
      {curl_text(curl_maprintf("%6s|%-6s|", "abc", "de")), "   abc|de    |"},
      {curl_text(curl_maprintf("%s: %s\r\n", "User-Agent", header_value.c_str())),
       "User-Agent: " + header_value + "\r\n"},
      {curl_text(curl_maprintf("x%cy%s%d", 'A', "bc", 42)), "xAybc42"},
      {curl_text(curl_maprintf("%s", static_cast<const char*>(nullptr))), "(nil)"},
      {curl_text(curl_maprintf("100%% of %s, and the text after it", "it")), "100% of it, and the text after it"},
      {curl_text(curl_maprintf("%.5s|%.0s|%.1s", "ab", "cd", "ef")), "ab||e"},
      {curl_text(curl_maprintf("GET %s HTTP/1.1\r\nHost: %s\r\n\r\n", "/p?q=1", "h")),
       "GET /p?q=1 HTTP/1.1\r\nHost: h\r\n\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  // A text far longer than the buffer's first allocation, compared without printing it whole.
  const std::string long_text = curl_text(curl_maprintf("%s%s", large.c_str(), "!"));
  EXPECT_EQ(long_text.size(), large.size() + 1);
  EXPECT_TRUE(long_text == large + "!");
  // Beyond the 8 MB a formatted text may grow to, the whole call fails.
  const std::string too_long(9 * 1024 * 1024, 'y');
  char* refused = curl_maprintf("%s", too_long.c_str());
  EXPECT_EQ(refused, nullptr);
  curl_free(refused);
}

TEST(HttpClientText, EscapeUri) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://h/p?a=1&b=x,y;z", "https://h/p?a=1&b=x,y;z"},
      {"https://h/p?name=中文", "https://h/p?name=%E4%B8%AD%E6%96%87"},
      {"https://h/a b?c d", "https://h/a%20b?c%20d"},
      {"https://h/?k=%E4%b8%ad%20", "https://h/?k=%E4%b8%ad%20"},  // existing escapes stay
      {"https://h/?p=100%&q=%zz", "https://h/?p=100%25&q=%25zz"},   // a lone % is not an escape
      {"https://h/?t=\"<{|}>\"", "https://h/?t=%22%3C%7B%7C%7D%3E%22"},
      {"https://h/#frag!$'()*+@[]~", "https://h/#frag!$'()*+@[]~"},
      {"中/x 文", "%E4%B8%AD/x%20%E6%96%87"},  // encoded runs at both ends
      {"https://h/?a=%41", "https://h/?a=%41"},      // an escape that ends the address
      {"https://h/?a=%4", "https://h/?a=%254"},      // cut short: no escape
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escape_uri(in), out) << in;
}

TEST(HttpClientText, PercentEncodeKeepsOnlyUnreservedCharacters) {
  // Unlike escape_uri, this treats its input as plain text: separators are escaped, and a %
  // becomes %25 whatever follows. It therefore fits a single value, not a finished address.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b/c?d=%", "a%20b%2Fc%3Fd%3D%25"},
      {"中", "%E4%B8%AD"},
      {std::string("a\0b", 3), "a%00b"},  // the whole text, not up to a NUL
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode(in), out) << in;
}

TEST(HttpClientText, FormEncodeAndDecode) {
  EXPECT_EQ(form_encode("a b+c&d=e/中~_.-"), "a+b%2Bc%26d%3De%2F%E4%B8%AD~_.-");
  const std::vector<std::pair<std::string, std::string>> decode_cases = {
      {"a+b%20c", "a b c"},
      {"%E4%B8%AD%e6%96%87", "中文"},
      {"100%", "100%"},
      {"%zz%4", "%zz%4"},
      {"%%41%4", "%A%4"},
      {"%2B+", "+ "},
      {"a%00b", std::string("a\0b", 3)},
      {"", ""},
  };
  for (const auto& [in, out] : decode_cases) EXPECT_EQ(form_decode(in), out) << in;
  const std::string any = "x=1&y=中 文+%/?";
  EXPECT_EQ(form_decode(form_encode(any)), any);
}

TEST(HttpClientTls, ServerIsVerifiedAndAnExtraCaIsTrusted) {
  const test::SelfSigned self;
  httplib::SSLServer server(self.cert, self.key);
  server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  // Binding before the thread starts makes the port known here and free of a race with the
  // listening thread.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  Request req;
  req.url = "https://127.0.0.1:" + std::to_string(port) + "/";
  // The connection is not kept, so the request after the CA file is set makes a new handshake and
  // its certificate is checked afresh.
  req.headers = {{"Connection", "close"}};
  try {
    perform(req);
    // ADD_FAILURE lets the test go on. FAIL would return with the server thread still joinable,
    // and destroying such a thread ends the program.
    ADD_FAILURE() << "an unknown certificate was accepted";
  } catch (const TimeoutError&) {
    ADD_FAILURE() << "a certificate failure taken for a time-out";
  } catch (const TransportError&) {
  }

  const test::ScratchDir dir("kestrix_http_client_test");
  const std::string ca_file = (dir / "ca.pem").string();
  self.write_pem(ca_file);
  set_extra_ca_file(ca_file);
  // The same request now succeeds, so the CA file alone made the difference.
  EXPECT_EQ(perform(req).body, "secure");
  set_extra_ca_file("");

  // A path that cannot be read is reported when it is set, not at the next request.
  EXPECT_THROW(set_extra_ca_file("/nonexistent/ca.pem"), TransportError);
  // A FIFO in the CA file's place is refused at once instead of waiting for a writer.
  const std::string fifo = (dir / "ca-fifo.pem").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(set_extra_ca_file(fifo), TransportError);
  // The thread sits in the listening loop until stop is called, so joining it first would wait for
  // good.
  server.stop();
  thread.join();
}

// A TLS server on loopback with a certificate of its own, trusted by the client while it lives.
// It answers "/" with "secure" and shows `on_request` the TLS connection each request came on.
class TrustedTlsServer {
 public:
  explicit TrustedTlsServer(std::function<void(SSL*)> on_request)
      : server_(self_.cert, self_.key), dir_("kestrix_http_client_tls") {
    server_.Get("/", [on_request = std::move(on_request)](const httplib::Request& req, httplib::Response& res) {
      if (req.ssl != nullptr) on_request(const_cast<SSL*>(req.ssl));
      res.set_content("secure", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string ca_file = (dir_ / "ca.pem").string();
    self_.write_pem(ca_file);
    set_extra_ca_file(ca_file);
  }
  ~TrustedTlsServer() {
    set_extra_ca_file("");
    server_.stop();
    thread_.join();
  }
  TrustedTlsServer(const TrustedTlsServer&) = delete;
  TrustedTlsServer& operator=(const TrustedTlsServer&) = delete;

  // A request for "/" that needs a connection of its own.
  Request request() const {
    Request req;
    req.url = "https://127.0.0.1:" + std::to_string(port_) + "/";
    req.headers = {{"Connection", "close"}};
    return req;
  }

 private:
  const test::SelfSigned self_;
  httplib::SSLServer server_;
  const test::ScratchDir dir_;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpClientTls, ANewConnectionToAHostResumesItsTlsSession) {
  std::mutex mutex;
  std::vector<bool> resumed;  // per request, whether its connection resumed a session
  {
    const TrustedTlsServer server([&](SSL* ssl) {
      std::lock_guard lock(mutex);
      resumed.push_back(SSL_session_reused(ssl) == 1);
    });
    const Stats before = stats();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(perform(server.request()).body, "secure");
    EXPECT_EQ(stats().connections_opened - before.connections_opened, 3u);
  }
  EXPECT_EQ(resumed, (std::vector<bool>{false, true, true}));
}

// A TLS server on loopback that lays its replies out on the wire as a test asks: each reply is
// the records of its parts (one TLS record per part), sent as TCP segments cut at the given
// offsets of the encrypted bytes, with a pause between segments. It serves the requests of one
// connection in turn, and counts them.
class RecordLayoutServer {
 public:
  struct Layout {
    std::vector<std::string> records;  // the reply's text, a record each
    std::vector<std::size_t> cuts;     // offsets into the encrypted bytes where a segment ends
  };

  explicit RecordLayoutServer(Layout layout)
      : layout_(std::move(layout)), dir_("kestrix_http_client_records"), listener_(listen_on_loopback(port_)) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, self_.cert);
    SSL_CTX_use_PrivateKey(ctx_, self_.key);
    const std::string ca_file = (dir_ / "ca.pem").string();
    self_.write_pem(ca_file);
    set_extra_ca_file(ca_file);
    thread_ = std::thread([this] { serve(); });
  }
  ~RecordLayoutServer() {
    set_extra_ca_file("");
    // The client keeps its connection open for a next request: both ends are shut here.
    ::shutdown(listener_, SHUT_RDWR);
    if (const int conn = conn_.load(); conn >= 0) ::shutdown(conn, SHUT_RD);
    ::close(listener_);
    thread_.join();
    SSL_CTX_free(ctx_);
  }
  RecordLayoutServer(const RecordLayoutServer&) = delete;
  RecordLayoutServer& operator=(const RecordLayoutServer&) = delete;

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
  int served() const { return served_; }

 private:
  void serve() {
    // OpenSSL writes to the socket with write(): a client that went away must not end the tests.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const int conn = ::accept(listener_, nullptr, nullptr);
    if (conn < 0) return;
    conn_ = conn;
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, conn);
    if (SSL_accept(ssl) == 1) {
      while (read_request(ssl)) {
        ++served_;  // before the reply, which the client may have read before this thread goes on
        if (!send_reply(ssl, conn)) break;
      }
    }
    SSL_free(ssl);
    ::close(conn);
  }

  static bool read_request(SSL* ssl) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) return false;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  // The records are sealed into memory first, then sent in the segments the layout asks for.
  bool send_reply(SSL* ssl, int conn) {
    BIO* sealed = BIO_new(BIO_s_mem());
    BIO* socket_bio = SSL_get_wbio(ssl);
    BIO_up_ref(socket_bio);
    SSL_set0_wbio(ssl, sealed);
    for (const std::string& record : layout_.records) SSL_write(ssl, record.data(), static_cast<int>(record.size()));
    char* data = nullptr;
    const auto size = static_cast<std::size_t>(BIO_get_mem_data(sealed, &data));
    const std::string wire(data, size);
    SSL_set0_wbio(ssl, socket_bio);
    std::size_t start = 0;
    for (std::size_t cut : layout_.cuts) {
      cut = std::min(cut, wire.size());
      if (cut > start && ::send(conn, wire.data() + start, cut - start, MSG_NOSIGNAL) < 0) return false;
      start = std::max(start, cut);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ::send(conn, wire.data() + start, wire.size() - start, MSG_NOSIGNAL) >= 0;
  }

  const Layout layout_;
  const test::SelfSigned self_;
  const test::ScratchDir dir_;
  int port_ = 0;  // before listener_: the listening socket's set-up fills it in
  int listener_;
  SSL_CTX* ctx_ = nullptr;
  std::atomic<int> served_{0};
  std::atomic<int> conn_{-1};
  std::thread thread_;
};

// A reply may come as several TLS records in one segment, or cut anywhere across segments: the
// client reads each whole, without waiting on the socket for bytes it already holds, and keeps the
// connection for the next request.
TEST(HttpClientTls, RepliesArriveWholeHoweverTheirRecordsAreLaidOut) {
  const std::string body = R"({"ret": 0, "msg": "done"})";
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  const std::vector<std::string> records = {head, body.substr(0, 11), body.substr(11)};
  const struct Case {
    const char* name;
    std::vector<std::size_t> cuts;
  } cases[] = {
      {"every record in one segment", {}},
      {"cut inside the first record's header and inside the second record", {3, head.size() + 30}},
      {"a segment per byte of the last record's start", {head.size() + 60, head.size() + 61, head.size() + 62}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RecordLayoutServer server({records, c.cuts});
    Request req;
    req.url = server.url();
    req.timeout_seconds = 5;
    const Stats before = stats();
    for (int i = 0; i < 2; ++i) {
      try {
        const Response res = perform(req);
        EXPECT_EQ(res.status, 200);
        EXPECT_EQ(res.body, body);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "request " << i << ": " << e.what();
      }
    }
    EXPECT_EQ(server.served(), 2);
    EXPECT_EQ(stats().connections_opened - before.connections_opened, 1u);
  }
}

// A system-wide OpenSSL setting may put P-384 first (as on the machines these tests run on); the
// program still offers X25519 first, whose handshake costs a fraction of P-384's.
TEST(HttpClientTls, ANewConnectionAgreesOnX25519) {
  std::atomic<int> group{0};
  {
    const TrustedTlsServer server([&](SSL* ssl) { group = SSL_get_negotiated_group(ssl); });
    EXPECT_EQ(perform(server.request()).body, "secure");
  }
  EXPECT_EQ(group.load(), NID_X25519);
}

}  // namespace
}  // namespace kestrix::http
