// Loading of deployment.toml.
#include "config/deployment.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "core/files.h"

namespace kestrix {

DeploymentConfig& deployment() {
  static DeploymentConfig settings;
  return settings;
}

namespace {

std::string& last_deployment_path() {
  static std::string path = "deployment.toml";
  return path;
}

}  // namespace

const std::string& deployment_path() { return last_deployment_path(); }

void load_deployment(const std::string& path) {
  last_deployment_path() = path;
  if (!file_exists(path)) return;
  try {
    std::string text = read_outside_file(path, TextFormat::toml);
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    deployment().auto_update_config(parse_toml(text, path));
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("读取部署配置文件 {} 出错：{}", path, e.what()));
  }
}

}  // namespace kestrix
