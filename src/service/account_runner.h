// The per-account session: one account's settings, the shared settings, its HTTP session, the
// endpoint catalogue and the roles bound in the DJC app, with the request helpers every subsystem
// uses (template filling, GET and POST, AMS flows) and the account's cached credentials.
// Each phase of the run makes a fresh runner for an account and drops it when that account's step
// ends. The subsystems declare their own operations in their own headers, as functions taking the
// runner (`djc_operations(runner)`, `check_skey_expired(runner)`, ...).
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "config/config.h"
#include "core/json_fwd.h"
#include "service/network.h"
#include "service/roles.h"
#include "service/urls.h"

namespace kestrix {

// Named values laid over the default table when a template is filled.
using FormatValues = std::vector<std::pair<std::string, std::string>>;

class AccountRunner {
 public:
  // Keeps references to the account's own settings record and the shared one; loads the
  // cached credentials, builds the HTTP session and the catalogue. Sends nothing.
  AccountRunner(AccountConfig& cfg, CommonConfig& common_cfg);
  ~AccountRunner();
  AccountRunner(const AccountRunner&) = delete;
  AccountRunner& operator=(const AccountRunner&) = delete;

  // The account's settings record itself (shared with later phases), and the shared settings.
  AccountConfig& cfg() { return cfg_; }
  const AccountConfig& cfg() const { return cfg_; }
  CommonConfig& common_cfg() { return common_cfg_; }
  const CommonConfig& common_cfg() const { return common_cfg_; }
  // The shared endpoints filled from the deployment's host names (tests point entries at
  // servers of their own).
  const Urls& urls() const { return urls_; }
  Urls& urls() { return urls_; }
  // A subsystem's own endpoint catalogue (`runner.catalogue<DjcUrls>()`): built by its default
  // constructor the first time this runner is asked for it, then kept, so that a test can point
  // its entries at servers of its own.
  template <class Catalogue>
  Catalogue& catalogue() {
    std::shared_ptr<void>& slot = catalogues_[std::type_index(typeid(Catalogue))];
    if (!slot) slot = std::make_shared<Catalogue>();
    return *static_cast<Catalogue*>(slot.get());
  }
  // The account's HTTP sender; replaced whenever the credentials change.
  Network& network() { return *network_; }
  // Roles bound in the DJC app by business code, as the last bind-list query left them.
  BindRoleMap& bizcode_2_bind_role_map() { return bizcode_2_bind_role_map_; }
  const BindRoleMap& bizcode_2_bind_role_map() const { return bizcode_2_bind_role_map_; }
  // The video site's user id from the last browser login or the credential cache.
  const std::string& vuserid() const { return vuserid_; }

  // --- requests and filling -----------------------------------------------------------------
  // Replaces the HTTP session by one built from the account's current device id, uin and skey.
  void init_network();
  // Fills `url` with the defaults and `values`, sends it by GET and returns the reply.
  Json get(const std::string& ctx, const std::string& url, const FormatValues& values = {},
           bool print_res = true, const std::string& extra_cookies = "");
  // Fills `url` the same way and POSTs the body `data` unchanged; returns the reply.
  Json post(const std::string& ctx, const std::string& url, const std::string& data,
            const FormatValues& values = {}, bool print_res = true,
            const std::string& extra_cookies = "");
  // The template with every {name} replaced from the default table overlaid by `values`.
  // Throws std::logic_error for a name that has a value in neither.
  std::string format(const std::string& template_text, const FormatValues& values = {}) const;
  // The current local year and month as six digits, e.g. 202011.
  static std::string get_month();
  // The year and month of a broken-down local time, as get_month() gives them.
  static std::string get_month(const std::tm& local_time);
  // The AMS flow tag for this account's uin.
  std::string make_s_milo_tag(const std::string& iActivityId, const std::string& iFlowId) const;

  // The DJC bean balance; its `ret` also tells whether the skey is still valid.
  Json query_balance(const std::string& ctx, bool print_res = true);

  // --- cached credentials -------------------------------------------------------------------
  // Stores renewed credentials in the account record, the HTTP session and the cache file.
  void save_uin_skey(const std::string& uin, const std::string& skey, const std::string& vuserid);
  void memory_save_uin_skey(const std::string& uin, const std::string& skey);
  void local_save_uin_skey(const std::string& uin, const std::string& skey,
                           const std::string& vuserid);
  // Reads the cache file of a qr_login or auto_login account, when there is one, and notes the
  // credential's times (service/credential_health.h).
  void local_load_uin_skey();
  // A request has just confirmed the credential in use: notes it for this run and keeps the time
  // in the cache file of a qr_login or auto_login account (a file that can't be rewritten is
  // logged as a warning).
  void confirm_credentials();
  // ".cached/.saved_skey.{name}.json"
  std::string get_local_saved_skey_file() const;

 private:
  AccountConfig& cfg_;
  CommonConfig& common_cfg_;
  std::unique_ptr<Network> network_;
  Urls urls_;
  std::map<std::type_index, std::shared_ptr<void>> catalogues_;
  BindRoleMap bizcode_2_bind_role_map_;
  std::string vuserid_;
};

}  // namespace kestrix
