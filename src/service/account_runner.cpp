// The core of the per-account worker: construction, the HTTP session, the request wrappers and
// the filling of catalogue templates from the default table.
#include "service/account_runner.h"

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "config/db.h"
#include "core/json.h"
#include "core/util.h"
#include "config/sign.h"

namespace kestrix {
namespace {

// Names of the default table whose value is always the empty text: the optional fields of the
// catalogue's templates, so that a caller names only the ones it uses.
constexpr std::array<std::string_view, 24> kEmptyDefaults = {
    "package_id", "lqlevel", "teamid", "weekDay", "sArea", "serverId",
    "nickName", "sRoleId", "sRoleName", "uin", "skey", "userId",
    "token", "iActionId", "iGoodsId", "sBizCode", "partition", "iZoneId",
    "platid", "sZoneDesc", "sGetterDream", "dzid", "page", "iPackageId"};

// A fraction drawn uniformly from [0, 1): 53 random bits scaled, so 1 can never come out.
double random_fraction() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return static_cast<double>(engine() >> 11) * 0x1.0p-53;
}

// The default table of one filling. The values of the moment (month, date, milliseconds, a
// random fraction) and the short device id are worked out when the template first names them,
// and then kept for the rest of the filling: most templates name none of them, and working them
// out (the local time, its two texts, a double's shortest text) for every request was most of
// the cost of filling one.
class DefaultTable {
 public:
  explicit DefaultTable(const AccountConfig& cfg)
      : g_tk_(cfg.g_tk), sDeviceID_(cfg.sDeviceID), sDjcSign_(cfg.sDjcSign) {}

  // The value of `name`, or nullptr when the table has none.
  const std::string* find(std::string_view name) {
    static const std::string kAppVersion = std::to_string(appVersion);
    static const std::string kEmpty;
    if (name == "appVersion") return &kAppVersion;
    if (name == "p_tk" || name == "g_tk") return &g_tk_;
    if (name == "sDeviceID" || name == "uuid") return &sDeviceID_;
    if (name == "sDjcSign") return &sDjcSign_;
    if (name == "month") return &moment().month;
    if (name == "sSDID") return &short_device_id();
    if (name == "millseconds") return &once(millseconds_, [] { return std::to_string(getMillSecondsUnix()); });
    // fmt's "{}" of a double is the shortest text that reads back as the same number.
    if (name == "rand") return &once(rand_, [] { return fmt::format("{}", random_fraction()); });
    if (name == "date") return &moment().date;
    for (const std::string_view empty_name : kEmptyDefaults) {
      if (name == empty_name) return &kEmpty;
    }
    return nullptr;
  }

 private:
  // The month and the date of one reading of the clock, so that the two always agree.
  struct Moment {
    std::string month;
    std::string date;
  };

  template <typename Make>
  static const std::string& once(std::optional<std::string>& value, Make make) {
    if (!value) value = make();
    return *value;
  }

  const Moment& moment() {
    if (!moment_) {
      const std::tm now = get_now();
      moment_ = Moment{AccountRunner::get_month(now), format_tm(now, "%Y%m%d")};
    }
    return *moment_;
  }

  const std::string& short_device_id() {
    return once(sSDID_, [this] {
      std::string id;
      id.reserve(sDeviceID_.size());
      for (const char c : sDeviceID_) {
        if (c != '-') id += c;
      }
      return id;
    });
  }

  const std::string& g_tk_;
  const std::string& sDeviceID_;
  const std::string& sDjcSign_;
  std::optional<Moment> moment_;
  std::optional<std::string> sSDID_;
  std::optional<std::string> millseconds_;
  std::optional<std::string> rand_;
};

// The caller's value of `name` (the last one given wins), else the default, else an error.
const std::string& value_of(std::string_view name, const FormatValues& values, DefaultTable& defaults) {
  for (auto it = values.rbegin(); it != values.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  if (const std::string* value = defaults.find(name)) return *value;
  throw std::logic_error(fmt::format("no value to fill {{{}}} of the template", name));
}

}  // namespace

AccountRunner::AccountRunner(AccountConfig& account_cfg, CommonConfig& common)
    : cfg_(account_cfg), common_cfg_(common) {
  // The catalogue member is already built from the deployment settings at this point; nothing
  // below changes what it reads, so it is the same as building it last.
  local_load_uin_skey();
  init_network();
}

AccountRunner::~AccountRunner() = default;

void AccountRunner::init_network() {
  network_ = std::make_unique<Network>(cfg_.sDeviceID, cfg_.account_info.uin,
                                       cfg_.account_info.skey, common_cfg_);
}

Json AccountRunner::get(const std::string& ctx, const std::string& url, const FormatValues& values,
                        bool print_res, const std::string& extra_cookies) {
  return network_->get(ctx, format(url, values), print_res, extra_cookies);
}

Json AccountRunner::post(const std::string& ctx, const std::string& url, const std::string& data,
                         const FormatValues& values, bool print_res,
                         const std::string& extra_cookies) {
  return network_->post(ctx, format(url, values), data, print_res, extra_cookies);
}

std::string AccountRunner::format(const std::string& template_text,
                                  const FormatValues& values) const {
  DefaultTable defaults(cfg_);
  std::string out;
  out.reserve(template_text.size() + 256);
  std::size_t pos = 0;
  while (pos < template_text.size()) {
    const std::size_t open = template_text.find('{', pos);
    const std::size_t close =
        open == std::string::npos ? std::string::npos : template_text.find('}', open + 1);
    if (close == std::string::npos) break;
    out.append(template_text, pos, open - pos);
    const std::string_view name(template_text.data() + open + 1, close - open - 1);
    out += value_of(name, values, defaults);
    pos = close + 1;
  }
  if (pos < template_text.size()) out.append(template_text, pos);
  return out;
}

Json AccountRunner::query_balance(const std::string& ctx, bool print_res) {
  return get(ctx, urls_.balance, {}, print_res);
}

std::string AccountRunner::get_month() { return get_month(get_now()); }

std::string AccountRunner::get_month(const std::tm& local_time) {
  return format_tm(local_time, "%Y%m");
}

std::string AccountRunner::make_s_milo_tag(const std::string& iActivityId,
                                           const std::string& iFlowId) const {
  return kestrix::make_s_milo_tag(iActivityId, iFlowId, cfg_.account_info.uin);
}

}  // namespace kestrix
