#include "maintenance/update.h"

#include "config/deployment.h"
#include "core/log.h"

namespace kestrix {

// The changelog and readme pages are not read by this version of the program yet.
void check_update_on_start(const CommonConfig& common) {
  if (!common.check_update_on_start) {
    KLOG_WARNING("启动时检查更新被禁用，若需启用请在config.toml中设置");
  }
}

std::string get_netdisk_addr(const CommonConfig&) { return deployment().netdisk_share_page; }

}  // namespace kestrix
