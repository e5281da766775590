// The layers of src/ are kept by the build (one library per layer) and by this check of every
// quoted include: a folder may include only itself and the folders of lower layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

const std::map<std::string, int> kLayers = {
    {"core", 0}, {"config", 1}, {"service", 2}, {"maintenance", 3}, {"login", 4},
    {"djc", 5},  {"xinyue", 6}, {"activities", 6}, {"app", 7},
};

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
    const auto own = kLayers.find(folder);
    if (!is_entry_point && own == kLayers.end()) {
      violations.push_back(rel.string() + ": folder without a layer");
      continue;
    }
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch match;
      if (!std::regex_search(line, match, include_line)) continue;
      const std::string target = match[1];
      const auto theirs = kLayers.find(target);
      const bool allowed =
          theirs != kLayers.end() &&
          (is_entry_point || target == folder || theirs->second < own->second);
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
  write_file(root / "extra" / "thing.cpp", "\n");
  write_file(root / "main.cpp", "#include \"app/run.h\"\n");
  std::vector<std::string> violations = layering_violations(root);
  std::sort(violations.begin(), violations.end());
  const std::vector<std::string> expected = {
      "extra/thing.cpp: folder without a layer",
      "service/network.cpp:2:   #  include \"login/qq_login.h\"",
      "xinyue/club.cpp:1: #include \"activities/activities.h\"",
  };
  EXPECT_EQ(violations, expected);
}

}  // namespace
