// The catalogue of DJC games: display name -> game and business code -> game, read once at start.
#include "djc/game_info.h"

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "config/deployment.h"
#include "core/desktop.h"
#include "core/exit.h"
#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/working_folder.h"

namespace kestrix {
namespace {

// Holds a loaded catalogue as one value: the file it came from and two indexes with their own
// copies of the games. `path` starts as the bare relative name, so get_game_info has a file to
// show even when nothing was loaded.
struct Catalogue {
  std::string path = game_catalogue_file;
  std::map<std::string, GameInfo> by_name;
  std::map<std::string, GameInfo> by_bizcode;
};

// A function-local static is built on first use, so callers don't depend on the initialization
// order of other source files.
Catalogue& catalogue() {
  static Catalogue instance;
  return instance;
}

constexpr const char* kMembers[] = {"bizName", "bizCode", "gameCode", "wxAppid"};

// `index` counts from 0 while the messages count from 1: index 0 is reported as element 1.
GameInfo game_from(const Json& element, std::size_t index, const std::string& path) {
  if (!element.is_object()) {
    throw std::runtime_error(
        fmt::format("游戏列表文件 {} 中 data 的第{}个元素不是对象", full_path(path), index + 1));
  }
  // Checking every member first lets the at() and get() calls below run without throwing. An empty
  // text passes.
  for (const char* member : kMembers) {
    const auto it = element.find(member);
    if (it == element.end() || !it->is_string()) {
      throw std::runtime_error(fmt::format("游戏列表文件 {} 中 data 的第{}个元素缺少文本字段 {}",
                                           full_path(path), index + 1, member));
    }
  }
  GameInfo game;
  game.bizName = element.at("bizName").get<std::string>();
  game.bizCode = element.at("bizCode").get<std::string>();
  game.gameCode = element.at("gameCode").get<std::string>();
  game.wxAppid = element.at("wxAppid").get<std::string>();
  return game;
}

}  // namespace

std::string game_catalogue_path() { return shipped_file(game_catalogue_file); }

void load_game_catalogue() { load_game_catalogue(game_catalogue_path()); }

void load_game_catalogue(const std::string& path) {
  std::string content;
  try {
    content = read_outside_file(path, TextFormat::json);
  } catch (const FileError& e) {
    throw std::runtime_error(fmt::format(
        "无法读取游戏列表文件 {}，请确认该文件与程序放在一起且未被删除或改动（{}）", full_path(path), e.what()));
  }

  Json doc;
  try {
    doc = Json::parse(content);
  } catch (const Json::parse_error& e) {
    throw std::runtime_error(fmt::format("游戏列表文件 {} 不是有效的JSON：{}", full_path(path), e.what()));
  }
  // For a document that isn't an object, `data` is only a placeholder iterator; the first test
  // below short-circuits before it is compared or dereferenced.
  const auto data = doc.is_object() ? doc.find("data") : doc.end();
  if (!doc.is_object() || data == doc.end() || !data->is_array()) {
    throw std::runtime_error(fmt::format("游戏列表文件 {} 中没有 data 数组", full_path(path)));
  }

  // The new catalogue is filled apart and moved in only at the end, so a bad element that throws
  // leaves the earlier catalogue in place.
  Catalogue fresh;
  fresh.path = path;
  for (std::size_t i = 0; i < data->size(); ++i) {
    GameInfo game = game_from((*data)[i], i, path);
    // When two elements share a name or a code, the later one wins in that index.
    fresh.by_name.insert_or_assign(game.bizName, game);
    fresh.by_bizcode.insert_or_assign(game.bizCode, std::move(game));
  }
  catalogue() = std::move(fresh);
}

GameInfo get_game_info(const std::string& name) {
  const Catalogue& games = catalogue();
  if (const auto it = games.by_name.find(name); it != games.by_name.end()) return it->second;

  desktop()->message_box(
      fmt::format("未找到游戏【{}】相关的配置，可能是空格等不完全匹配，请在稍后打开的文件中查找对应游戏的实际名字",
                  name),
      "游戏名不正确", MessageBoxStyle::Warning);
  // A failed editor start is only logged, because the program ends either way. Nothing is returned
  // after request_exit, so this function relies on that call not coming back.
  if (!desktop()->edit_file(deployment().editor_path, {}, games.path, true)) {
    KLOG_WARNING("未能打开编辑器，请手动打开 {} 查找游戏的实际名字", games.path);
  }
  request_exit(-1);
}

bool has_game_info(const std::string& name) { return catalogue().by_name.contains(name); }

GameInfo get_game_info_by_bizcode(const std::string& bizcode) {
  const Catalogue& games = catalogue();
  if (const auto it = games.by_bizcode.find(bizcode); it != games.by_bizcode.end()) {
    return it->second;
  }
  // An unknown code throws instead of opening the editor; callers pass codes taken from catalogue
  // records, not text typed by the user.
  throw std::out_of_range(fmt::format("游戏列表中没有业务代码为 {} 的游戏", bizcode));
}

}  // namespace kestrix
