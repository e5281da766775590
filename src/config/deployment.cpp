// Loading of deployment.toml.
#include "config/deployment.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kestrix {

DeploymentConfig& deployment() {
  static DeploymentConfig settings;
  return settings;
}

void load_deployment(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  deployment().auto_update_config(parse_toml(text, path));
}

}  // namespace kestrix
