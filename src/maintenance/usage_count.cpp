#include "maintenance/usage_count.h"

#include "config/version.h"
#include "core/log.h"

namespace kestrix {

std::string this_version_global_usage_counter_name() {
  return std::string("version_") + now_version + "_" + global_usage_counter_name;
}
std::string my_usage_counter_name() { return "my_count"; }
std::string this_version_my_usage_counter_name() {
  return std::string("version_") + now_version + "_" + my_usage_counter_name();
}

// The counter store is not reached by this version of the program yet.
void increase_counter(const std::string& name) { KLOG_DEBUG("未上报使用统计 {}", name); }
void show_usage() {}

}  // namespace kestrix
