// Loading of deployment.toml.
#include "config/deployment.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include "core/files.h"

namespace kestrix {

DeploymentConfig& deployment() {
  static DeploymentConfig settings;
  return settings;
}

void load_deployment(const std::string& path) {
  if (!file_exists(path)) return;
  std::string text = read_whole_file(path);
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  deployment().auto_update_config(parse_toml(text, path));
}

}  // namespace kestrix
