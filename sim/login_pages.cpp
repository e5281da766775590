// The QQ web login as a real browser meets it, on the DNF site host: the activity page with its
// login button (#dologin) and the hidden login frame (#loginIframe), the frame's QQ login box
// (#login, with #switcher_plogin, #u, #p and #login_button), and #logined on the page once the
// login has finished. A finished login sets the cookies uin and skey for the page's host; the
// skey is a fresh one, which from then on is the account's only valid skey.
//
// Account-and-password login checks the account's scenario "password". QR login shows a real QR
// code image (/ptlogin/ptqrshow, a new code with each load, every earlier one expired) and waits
// until a test confirms a scan through the control interface: POST /__sim/qr_scan {"qq": "..."},
// with "payload" the code's text when the scan must be of the code shown now. GET
// /__sim/qr_codes lists the codes made; POST /__sim/qr_lifetime {"seconds": N, "refreshes": R}
// makes the frame load a new code N seconds after the last one, R times (0, the default: never),
// as a real code expires.
//
// On the video site host, the activity page sets the cookie vuserid a moment after it loaded.
#include "login_pages.h"

#include <png.h>
#include <qrencode.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <vector>
#include <mutex>
#include <random>
#include <string>
#include <utility>

#include "services.h"
#include "sim_log.h"

namespace kestrix::sim {

namespace {

constexpr const char* kLoginPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>DNF 活动</title>
<style>
  #dologin, #logined { display: none; }
  #loginIframe { display: none; width: 622px; height: 368px; border: 0; }
</style></head>
<body>
<div id="unlogin">亲爱的玩家，请<a href="javascript:;" id="dologin">【登录】</a></div>
<div id="logined">欢迎您，<span id="login_uin"></span></div>
<iframe id="loginIframe" title="QQ登录"></iframe>
<script>
(function () {
  var button = document.getElementById("dologin");
  var frame = document.getElementById("loginIframe");
  button.addEventListener("click", function () {
    frame.src = "/ptlogin/frame.html";
    frame.style.display = "block";
  });
  window.addEventListener("message", function (event) {
    if (event.origin !== location.origin || !event.data || event.data.type !== "logined") return;
    document.getElementById("unlogin").style.display = "none";
    frame.style.display = "none";
    document.getElementById("login_uin").textContent = event.data.uin;
    document.getElementById("logined").style.display = "block";
  });
  window.addEventListener("load", function () {
    setTimeout(function () { button.style.display = "inline"; }, 200);
  });
})();
</script>
</body></html>
)HTML";

constexpr const char* kLoginFrame = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>QQ帐号安全登录</title>
<style>#web_login { display: none; }</style></head>
<body>
<div id="login">
  <div id="qlogin">
    <img id="qrlogin_img" alt="二维码">
    <p>请使用QQ手机版扫描二维码</p>
    <a href="javascript:;" id="switcher_plogin">帐号密码登录</a>
  </div>
  <div id="web_login">
    <input type="text" id="u" placeholder="支持QQ号/邮箱/手机号登录">
    <input type="password" id="p" placeholder="密码">
    <input type="button" id="login_button" value="登 录">
    <p id="err_m"></p>
  </div>
</div>
<script>
(function () {
  var finished = false;
  var qr_mode = true;
  var lifetime_ms = %QR_LIFETIME_MS%;
  var refreshes = %QR_REFRESHES%;
  function load_qr() {
    if (finished || !qr_mode) return;
    document.getElementById("qrlogin_img").src =
        "/ptlogin/ptqrshow?t=" + Date.now() + Math.floor(Math.random() * 1000);
  }
  function refresh_qr() {
    if (refreshes <= 0) return;
    refreshes -= 1;
    load_qr();
    setTimeout(refresh_qr, lifetime_ms);
  }
  load_qr();
  if (lifetime_ms > 0) setTimeout(refresh_qr, lifetime_ms);
  function finish(reply) {
    if (finished) return;
    finished = true;
    document.cookie = "uin=" + reply.uin + "; path=/";
    document.cookie = "skey=" + reply.skey + "; path=/";
    document.getElementById("login").style.display = "none";
    parent.postMessage({type: "logined", uin: reply.uin}, location.origin);
  }
  function poll_qr() {
    if (finished || !qr_mode) return;
    fetch("/ptlogin/qr_poll", {cache: "no-store"})
      .then(function (r) { return r.json(); })
      .then(function (reply) {
        if (reply.status === "done") finish(reply); else setTimeout(poll_qr, 500);
      })
      .catch(function () { setTimeout(poll_qr, 1000); });
  }
  document.getElementById("switcher_plogin").addEventListener("click", function () {
    qr_mode = false;
    document.getElementById("qlogin").style.display = "none";
    document.getElementById("web_login").style.display = "block";
  });
  document.getElementById("login_button").addEventListener("click", function () {
    var body = JSON.stringify({u: document.getElementById("u").value,
                               p: document.getElementById("p").value});
    fetch("/ptlogin/login", {method: "POST", body: body,
                             headers: {"Content-Type": "application/json"}})
      .then(function (r) { return r.json(); })
      .then(function (reply) {
        if (reply.ret === 0) finish(reply);
        else document.getElementById("err_m").textContent = reply.msg;
      });
  });
  poll_qr();
})();
</script>
</body></html>
)HTML";

constexpr const char* kVideoPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>DNF 9.22 专题</title></head>
<body>
<p>DNF 9.22 专题页</p>
<script>
setTimeout(function () { document.cookie = "vuserid=%VUSERID%; path=/"; }, 800);
</script>
</body></html>
)HTML";

// Scans confirmed through the control interface, waiting for a login frame to pick them up, and
// the QR codes the frames were shown (the last one the only valid one).
struct QrScans {
  std::mutex mutex;
  std::deque<std::string> qqs;
  std::vector<std::string> codes;
  int lifetime_seconds = 0;
  int refreshes = 0;
};

QrScans& qr_scans() {
  static QrScans scans;
  return scans;
}

// Gives the account a fresh skey, the only one accepted from now on, and answers the login.
Reply logged_in(Account& account) {
  std::string skey = "@";
  skey += random_text("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 9);
  account.skey = std::move(skey);
  account.skey_valid = true;
  SIM_INFO("account {} logged in through the login page with a new skey", account.qq);
  return Reply::json_reply({{"ret", 0}, {"status", "done"}, {"uin", account.uin}, {"skey", account.skey}});
}

Reply password_login(Exchange& ex) {
  const json body = json::parse(ex.req.body, nullptr, false);
  const std::string u = body.is_object() ? body.value("u", std::string()) : "";
  const std::string p = body.is_object() ? body.value("p", std::string()) : "";
  Account* account = u.empty() ? nullptr : find_account(ex.state, u);
  if (account == nullptr || account->password.empty() || account->password != p) {
    throw Rejection(Reply::json_reply({{"ret", 3}, {"msg", "您输入的帐号或密码不正确，请重新输入。"}}),
                    "wrong account or password for " + u);
  }
  return logged_in(*account);
}

Reply qr_poll(Exchange& ex) {
  std::string qq;
  {
    std::lock_guard lock(qr_scans().mutex);
    if (!qr_scans().qqs.empty()) {
      qq = qr_scans().qqs.front();
      qr_scans().qqs.pop_front();
    }
  }
  Account* account = qq.empty() ? nullptr : find_account(ex.state, qq);
  if (account == nullptr) return Reply::json_reply({{"ret", 0}, {"status", "waiting"}});
  return logged_in(*account);
}

// The modules of `payload`'s QR code as a grey PNG image: 4 pixels a module, a quiet zone of 4
// modules, as a real login frame draws it.
std::string qr_png(const std::string& payload) {
  constexpr int kScale = 4;
  constexpr int kMargin = 4;
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(
      QRcode_encodeData(static_cast<int>(payload.size()),
                        reinterpret_cast<const unsigned char*>(payload.data()), 0, QR_ECLEVEL_M),
      QRcode_free);
  if (!code) throw std::runtime_error("libqrencode could not encode the QR payload");
  const int side = (code->width + 2 * kMargin) * kScale;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(side) * side, 255);
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      if ((code->data[y * code->width + x] & 1) == 0) continue;
      for (int dy = 0; dy < kScale; ++dy) {
        for (int dx = 0; dx < kScale; ++dx) {
          pixels[static_cast<std::size_t>((y + kMargin) * kScale + dy) * side + (x + kMargin) * kScale + dx] = 0;
        }
      }
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(side);
  image.height = static_cast<png_uint_32>(side);
  image.format = PNG_FORMAT_GRAY;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) {
    throw std::runtime_error(std::string("libpng: ") + image.message);
  }
  std::string png(size, '\0');
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr)) {
    throw std::runtime_error(std::string("libpng: ") + image.message);
  }
  png.resize(size);
  return png;
}

// A new QR code for the login frame; the codes shown before it expire.
Reply qr_show(Exchange& ex) {
  const std::string payload = "https://" + ex.sim.settings.host_value("dnf_site_host") + "/ptlogin/qr?k=" +
                              random_text("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 24);
  {
    std::lock_guard lock(qr_scans().mutex);
    qr_scans().codes.push_back(payload);
  }
  SIM_INFO("login frame shown QR code {}", payload);
  return Reply::page(qr_png(payload), "image/png");
}

Reply login_frame(Exchange&) {
  int lifetime_seconds = 0;
  int refreshes = 0;
  {
    std::lock_guard lock(qr_scans().mutex);
    lifetime_seconds = qr_scans().lifetime_seconds;
    refreshes = qr_scans().refreshes;
  }
  std::string page = kLoginFrame;
  for (const auto& [mark, value] : {std::pair<std::string, int>{"%QR_LIFETIME_MS%", lifetime_seconds * 1000},
                                    {"%QR_REFRESHES%", refreshes}}) {
    page.replace(page.find(mark), mark.size(), std::to_string(value));
  }
  return Reply::page(page);
}

Reply video_page(Exchange&) {
  std::string page = kVideoPage;
  page.replace(page.find("%VUSERID%"), 9, random_text("0123456789", 10));
  return Reply::page(page);
}

Reply no_icon(Exchange&) { return Reply::page("", "image/x-icon", 204); }

}  // namespace

void register_login_pages(Router& router) {
  const std::string dnf = "dnf_site_host";
  const std::string video = "video_site_host";
  router.add(dnf, "GET", "/lbact/a20200716wgmhz/index.html",
             [](Exchange&) { return Reply::page(kLoginPage); });
  router.add(dnf, "GET", "/ptlogin/frame.html", login_frame);
  router.add(dnf, "GET", "/ptlogin/ptqrshow", qr_show);
  router.add(dnf, "POST", "/ptlogin/login", password_login);
  router.add(dnf, "GET", "/ptlogin/qr_poll", qr_poll);
  router.add(video, "GET", "/film/p/topic/dnf922/index.html", video_page);
  router.add(dnf, "GET", "/favicon.ico", no_icon);
  router.add(video, "GET", "/favicon.ico", no_icon);
}

void install_login_control(httplib::Server& server, SimContext& sim) {
  server.Post("/__sim/qr_scan", [&sim](const httplib::Request& req, httplib::Response& res) {
    const json doc = json::parse(req.body, nullptr, false);
    std::string qq;
    if (doc.is_object() && doc.contains("qq")) {
      const json& v = doc["qq"];
      qq = v.is_string() ? v.get<std::string>() : v.is_number_integer() ? v.dump() : "";
    }
    const bool with_payload = doc.is_object() && doc.contains("payload");
    const std::string payload =
        with_payload && doc["payload"].is_string() ? doc["payload"].get<std::string>() : "";
    json answer;
    {
      std::lock_guard state_lock(sim.store.mutex);
      std::lock_guard lock(qr_scans().mutex);
      if (qq.empty()) {
        res.status = 400;
        answer = {{"ok", false}, {"error", "body must be {\"qq\": \"<QQ number>\"}"}};
      } else if (find_account(sim.store.state, qq) == nullptr) {
        res.status = 404;
        answer = {{"ok", false}, {"error", "no account " + qq}};
      } else if (with_payload && (qr_scans().codes.empty() || qr_scans().codes.back() != payload)) {
        res.status = 409;
        answer = {{"ok", false}, {"error", "that QR code is not the one shown now (expired or never shown)"}};
      } else {
        qr_scans().qqs.push_back(qq);
        answer = {{"ok", true}};
      }
    }
    res.set_content(answer.dump(2), "application/json; charset=utf-8");
  });
  server.Get("/__sim/qr_codes", [](const httplib::Request&, httplib::Response& res) {
    json answer;
    {
      std::lock_guard lock(qr_scans().mutex);
      answer = {{"codes", qr_scans().codes},
                {"current", qr_scans().codes.empty() ? json(nullptr) : json(qr_scans().codes.back())}};
    }
    res.set_content(answer.dump(2), "application/json; charset=utf-8");
  });
  server.Post("/__sim/qr_lifetime", [](const httplib::Request& req, httplib::Response& res) {
    const json doc = json::parse(req.body, nullptr, false);
    json answer;
    auto number = [&doc](const char* name, std::int64_t fallback) -> std::int64_t {
      if (!doc.is_object() || !doc.contains(name)) return fallback;
      const json& v = doc[name];
      return v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 86400
                 ? v.get<std::int64_t>()
                 : -1;
    };
    const std::int64_t seconds = number("seconds", -1);
    const std::int64_t refreshes = number("refreshes", 1000000);
    if (seconds < 0 || refreshes < 0) {
      res.status = 400;
      answer = {{"ok", false},
                {"error", "body must be {\"seconds\": <0 to 86400>, \"refreshes\": <0 to 86400>}"}};
    } else {
      std::lock_guard lock(qr_scans().mutex);
      qr_scans().lifetime_seconds = static_cast<int>(seconds);
      qr_scans().refreshes = seconds == 0 ? 0 : static_cast<int>(refreshes);
      answer = {{"ok", true}};
    }
    res.set_content(answer.dump(2), "application/json; charset=utf-8");
  });
}

}  // namespace kestrix::sim
