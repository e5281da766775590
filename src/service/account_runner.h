// The per-account worker: holds one account's settings, the shared settings, its HTTP session
// and the endpoint catalogue, and offers every operation on the remote services. Each phase of
// the run creates a fresh runner for an account and drops it when that account's step ends.
// The operations are declared here grouped by subsystem; each subsystem's directory defines its
// own in its own files.
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "core/json.h"
#include "djc/records.h"
#include "service/network.h"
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

  AccountConfig& cfg;
  CommonConfig& common_cfg;
  std::unique_ptr<Network> network;
  Urls urls;
  BindRoleMap bizcode_2_bind_role_map;
  std::string vuserid;

  // Paths of the local files that the operations keep.
  static constexpr const char* first_run_flag_file = ".first_run/init";
  static constexpr const char* first_run_auto_login_mode_flag_file = ".first_run/auto_login_mode";
  static constexpr const char* first_run_promot_flag_file = ".first_run/promot";
  static constexpr const char* first_run_document_flag_file = ".first_run/document";
  static constexpr const char* first_run_use_old_config_flag_file = ".first_run/use_old_config";
  static constexpr const char* local_saved_skey_file = ".cached/.saved_skey.{}.json";
  static constexpr const char* local_saved_teamid_file = ".db/.teamid.{}.json";

  // --- core: requests and filling ---------------------------------------------------------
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

  // --- run driver -------------------------------------------------------------------------
  void run();
  void normal_run();

  // --- first-run notices --------------------------------------------------------------------
  void check_first_run();
  void show_tip_on_first_run_auto_login_mode();

  // --- AMS activity flows -------------------------------------------------------------------
  Json xinyue_op(const std::string& ctx, const std::string& iActivityId, const std::string& iFlowId,
                 const std::string& package_id = "", bool print_res = true, std::int64_t lqlevel = 1,
                 const std::string& teamid = "");
  Json xinyue_battle_ground_op(const std::string& ctx, const std::string& iFlowId,
                               const std::string& package_id = "", bool print_res = true,
                               std::int64_t lqlevel = 1, const std::string& teamid = "");
  std::string xinyue_flow_data(const std::string& iActivityId, const std::string& iFlowId,
                               const std::string& package_id = "", std::int64_t lqlevel = 1,
                               const std::string& teamid = "") const;
  Json xinyue_sailiyam_op(const std::string& ctx, const std::string& iFlowId,
                          const std::string& dzid = "", const std::string& iPackageId = "",
                          bool print_res = true);
  std::string xinyue_sailiyam_flow_data(const std::string& iActivityId, const std::string& iFlowId,
                                        const std::string& dzid = "",
                                        const std::string& iPackageId = "") const;
  Json dnf_female_mage_awaken_op(const std::string& ctx, const std::string& iFlowId,
                                 bool print_res = true);
  std::string dnf_female_mage_awaken_flow_data(const std::string& iActivityId,
                                               const std::string& iFlowId) const;

  // --- credentials --------------------------------------------------------------------------
  void check_skey_expired();
  void update_skey(const Json& query_data);
  void update_skey_by_hand(const Json& query_data);
  void update_skey_qr_login(const Json& query_data);
  void update_skey_auto_login(const Json& query_data);
  void save_uin_skey(const std::string& uin, const std::string& skey, const std::string& vuserid);
  void memory_save_uin_skey(const std::string& uin, const std::string& skey);
  void local_save_uin_skey(const std::string& uin, const std::string& skey,
                           const std::string& vuserid);
  void local_load_uin_skey();
  std::string get_local_saved_skey_file() const;

  // --- role binding -------------------------------------------------------------------------
  void get_bind_role_list();
  std::optional<GameInfo> get_mobile_game_info();
  bool check_djc_role_binding();
  bool check_mobile_game_bind();

  // --- daily DJC routine --------------------------------------------------------------------
  void djc_operations();
  Json query_balance(const std::string& ctx, bool print_res = true);
  void sign_in_and_take_awards();
  std::string sign_flow_data(const std::string& iFlowId) const;
  void complete_tasks();
  void take_task_awards_and_exchange_items();
  void take_task_award(const std::string& prefix, const std::string& iRuleId,
                       const std::string& taskName = "");
  static bool can_take_task_award(const Json& taskinfo, const std::string& iRuleId);
  void exchange_items();
  Json exchange_item(const std::string& ctx, const std::string& iGoodsSeqId);

  // --- mobile-game gifts and wishes ---------------------------------------------------------
  std::vector<MobileGameGiftInfo> get_mobile_game_gifts();
  void take_mobile_game_gift();
  void make_wish();

  // --- club, activities (run by the daily run; see their own files) -------------------------
  void xinyue_operations();
  void try_join_fixed_xinyue_team();
  Json query_xinyue_info(const std::string& ctx, bool print_res = true);
  void do_xinyue_op(std::int64_t xytype, const XinYueOperationConfig& op);
  void xinyue_sailiyam();
  void get_heizuan_gift();
  void get_credit_xinyue_gift();
  void dnf_female_mage_awaken();
  void qq_video();
};

}  // namespace kestrix
