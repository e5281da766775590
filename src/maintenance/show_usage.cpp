/*
 * Builds the usage table and logs it, one row per counter and one column per period. show_usage
 * puts the list of periods together, derives the column widths from it, logs the heads and then
 * walks report_rows, asking each row's function for one value per period. A single ReportLookups
 * serves all rows, so a transport failure in one cell spares the later ones their requests. Heads
 * and cells are built separately and line up only while both add the same days in the same order.
 */
#include "maintenance/show_usage.h"

#include <ctime>
#include <exception>
#include <functional>

#include "config/db.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/util.h"
#include "maintenance/usage_count.h"

namespace kestrix {

namespace {

constexpr int kPastDays = 14;
constexpr int kLabelWidth = 20;
constexpr int kValueWidth = 8;

// Looks the report's values up one by one and remembers when the store became unreachable.
class ReportLookups {
 public:
  std::int64_t count(const std::string& name, const std::string& period) {
    return lookup([&] { return fetch_count(name, period); }, [&](const std::string& error) {
      KLOG_DEBUG("get_count failed name={}, time_period={} e={}", name, period, error);
    });
  }

  std::int64_t records_starting_with(const std::string& prefix, const std::string& period) {
    return lookup([&] { return fetch_record_count_name_start_with(prefix, period); },
                  [&](const std::string& error) {
                    KLOG_DEBUG("get_record_count_name_start_with failed name_start_with={}, time_period={} e={}",
                               prefix, period, error);
                  });
  }

 private:
  // Only a transport error marks the store as unreachable; other failures, such as a refused
  // request, cost this cell alone and the next one asks again. Both give 0, so a failed lookup
  // looks like a zero count in the table and only the debug log tells them apart.
  std::int64_t lookup(const std::function<std::int64_t()>& fetch,
                      const std::function<void(const std::string&)>& log_failure) {
    if (!unreachable_.empty()) {
      log_failure("skipped, the counter store was unreachable earlier in this report: " + unreachable_);
      return 0;
    }
    try {
      return fetch();
    } catch (const http::TransportError& e) {
      unreachable_ = e.what();
      log_failure(e.what());
    } catch (const std::exception& e) {
      log_failure(e.what());
    }
    return 0;
  }

  // Text of the transport failure that ended the lookups; empty while requests are still being
  // made.
  std::string unreachable_;
};

struct ReportRow {
  const char* label;
  std::function<std::int64_t(ReportLookups&, const std::string& period)> value;
};

std::vector<ReportRow> report_rows() {
  return {
      {"本机使用次数", [](ReportLookups& l, const std::string& p) { return l.count(my_usage_counter_name(), p); }},
      {"当前版本总计使用数",
       [](ReportLookups& l, const std::string& p) { return l.count(this_version_global_usage_counter_name(), p); }},
      {"所有版本总计使用数",
       [](ReportLookups& l, const std::string& p) { return l.count(global_usage_counter_name, p); }},
      {"当前版本活跃用户数",
       [](ReportLookups& l, const std::string& p) {
         return l.records_starting_with(this_version_user_usage_prefix(), p);
       }},
      {"所有版本活跃用户数",
       [](ReportLookups& l, const std::string& p) {
         return l.records_starting_with(user_usage_counter_name_prefix, p);
       }},
  };
}

}  // namespace

std::vector<std::string> usage_report_heads(std::time_t now) {
  std::vector<std::string> heads = {"计数对象", time_periods_desc[0], time_periods_desc[1]};
  for (std::string& day : get_last_n_days(kPastDays, now)) heads.push_back(std::move(day));
  return heads;
}

void show_usage() {
  show_head_line("从2020-10-26至今小助手使用情况概览", color("fg_bold_yellow"));

  const std::time_t now = std::time(nullptr);
  std::vector<std::string> periods = time_periods();
  for (std::string& day : get_last_n_days(kPastDays, now)) periods.push_back(std::move(day));
  const std::vector<int> widths = [&] {
    // One column for the label and one per period: 2 fixed periods and 14 past days give 17
    // widths, 20 first and then sixteen times 8.
    std::vector<int> w(periods.size() + 1, kValueWidth);
    w.front() = kLabelWidth;
    return w;
  }();

  KLOG_INFO("{}", tableify(usage_report_heads(now), widths));
  ReportLookups lookups;
  for (const ReportRow& row : report_rows()) {
    std::vector<std::string> cells = {row.label};
    for (const std::string& period : periods) cells.push_back(std::to_string(row.value(lookups, period)));
    KLOG_INFO("{}{}", color("fg_bold_cyan"), tableify(cells, widths));
  }
}

}  // namespace kestrix
