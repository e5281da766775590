// The layers of src/ are kept by the build (one library per layer, linking only the layers it
// names in CMakeLists.txt) and by this check of every quoted include against the same table: a
// folder may include only itself and the layers it reaches through those links.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Each layer with every layer below it that it may use: the build's "layer:dep,dep ..." table
// closed over its links.
std::map<std::string, std::set<std::string>> reachable_layers(const std::string& table) {
  std::map<std::string, std::vector<std::string>> direct;
  std::istringstream entries(table);
  std::string entry;
  while (entries >> entry) {
    const auto colon = entry.find(':');
    std::vector<std::string>& deps = direct[entry.substr(0, colon)];
    std::istringstream list(colon == std::string::npos ? "" : entry.substr(colon + 1));
    for (std::string dep; std::getline(list, dep, ',');) {
      if (!dep.empty()) deps.push_back(dep);
    }
  }
  std::map<std::string, std::set<std::string>> reach;
  for (const auto& [layer, deps] : direct) {
    std::vector<std::string> todo = deps;
    std::set<std::string>& seen = reach[layer];
    while (!todo.empty()) {
      const std::string next = todo.back();
      todo.pop_back();
      if (!seen.insert(next).second) continue;
      const auto below = direct.find(next);
      if (below != direct.end()) todo.insert(todo.end(), below->second.begin(), below->second.end());
    }
  }
  return reach;
}

const std::map<std::string, std::set<std::string>>& layers() {
  static const auto table = reachable_layers(KESTRIX_LAYER_TABLE);
  return table;
}

// "file:line: <include>" for every include under `root` that goes up a layer, sideways to a
// sibling of the same layer, or to a folder that has no layer.
std::vector<std::string> layering_violations(const fs::path& root) {
  static const std::regex include_line(R"re(^\s*#\s*include\s+"([^"/]+)/[^"]+")re");
  std::vector<std::string> violations;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const fs::path rel = fs::relative(entry.path(), root);
    const std::string ext = rel.extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    const bool is_entry_point = rel == "main.cpp";
    const std::string folder = rel.begin()->string();
    const auto own = layers().find(folder);
    if (!is_entry_point && own == layers().end()) {
      violations.push_back(rel.string() + ": folder without a layer");
      continue;
    }
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch match;
      if (!std::regex_search(line, match, include_line)) continue;
      const std::string target = match[1];
      const bool allowed =
          layers().count(target) != 0 &&
          (is_entry_point || target == folder || own->second.count(target) != 0);
      if (!allowed) {
        violations.push_back(rel.string() + ":" + std::to_string(number) + ": " + line);
      }
    }
  }
  return violations;
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(Layering, EveryIncludeUnderSrcGoesDown) {
  const std::vector<std::string> violations = layering_violations(fs::path(KESTRIX_SOURCE_DIR) / "src");
  std::string listed;
  for (const std::string& v : violations) listed += v + "\n";
  EXPECT_TRUE(violations.empty()) << listed;
}

TEST(Layering, UpwardSidewaysAndUnknownIncludesAreFound) {
  const kestrix::test::ScratchDir scratch("kestrix_layering_test");
  const fs::path& root = scratch.path();
  write_file(root / "core" / "log.cpp", "#include \"core/log.h\"\n#include <string>\n");
  write_file(root / "service" / "network.cpp", "#include \"config/config.h\"\n  #  include \"login/qq_login.h\"\n");
  write_file(root / "xinyue" / "club.cpp", "#include \"activities/activities.h\"\n#include \"djc/roles.h\"\n");
  write_file(root / "maintenance" / "cache.cpp", "#include \"service/network.h\"\n#include \"core/log.h\"\n");
  write_file(root / "extra" / "thing.cpp", "\n");
  write_file(root / "main.cpp", "#include \"app/run.h\"\n");
  std::vector<std::string> violations = layering_violations(root);
  std::sort(violations.begin(), violations.end());
  const std::vector<std::string> expected = {
      "extra/thing.cpp: folder without a layer",
      "maintenance/cache.cpp:1: #include \"service/network.h\"",
      "service/network.cpp:2:   #  include \"login/qq_login.h\"",
      "xinyue/club.cpp:1: #include \"activities/activities.h\"",
  };
  EXPECT_EQ(violations, expected);
}

}  // namespace
