// Loading of deployment.toml.
#include "config/deployment.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "config/record_toml.h"
#include "core/files.h"
#include "core/text.h"

namespace kestrix {

// Puts the finding of header_value_problem into a sentence that also says why the limit applies.
std::string header_setting_problem(const std::string& value) {
  const std::string problem = header_value_problem(value);
  if (problem.empty()) return "";
  return fmt::format("the value goes into a request header, so it may hold only printable ASCII without \";\", found {}",
                     problem);
}

// Built on the first call. load_deployment changes this same object in place, so a reference taken
// earlier sees the loaded values.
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
  // Stored before the existence check, so deployment_path names the requested file even when it is
  // missing.
  last_deployment_path() = path;
  if (!file_exists(path)) return;
  try {
    std::string text = read_outside_file(path, TextFormat::toml);
    // The three bytes are a UTF-8 byte order mark, removed so that the parser's text begins with
    // the first real character.
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    const toml::table table = parse_toml(text, path);
    warn_unknown_keys(unknown_keys<DeploymentConfig>(table), path);
    deployment().auto_update_config(toml_ref(table));
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("读取部署配置文件 {} 出错：{}", path, e.what()));
  }
}

}  // namespace kestrix
