// The game catalogue: the shipped file, the two maps with later entries replacing earlier ones,
// the refusal of broken files, and the lookup of a name the catalogue lacks (message box, editor
// on the catalogue file, exit -1).
#include "djc/game_info.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/deployment.h"
#include "core/desktop.h"
#include "core/exit.h"
#include "support/fake_desktop.h"
#include "support/scratch_dir.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

// The editor test also expects this exact string as the editor's argument, so the path given to
// the load has to be remembered unchanged.
const std::string kShippedCatalogue =
    std::string(KESTRIX_SOURCE_DIR) + "/resources/reference_data/djc_biz_list.json";

// The catalogue is shared by the whole process, so the shipped one is loaded again after each
// test, whatever that test put in its place.
class GameCatalogueTest : public ::testing::Test {
 protected:
  void TearDown() override { load_game_catalogue(kShippedCatalogue); }

  std::string write(const std::string& content) {
    // The counter gives each text its own file, so several loads in one test don't overwrite one
    // another.
    const fs::path path = dir_ / ("catalogue" + std::to_string(files_++) + ".json");
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  // The description of the failure of loading `content`.
  std::string load_failure(const std::string& content) {
    try {
      load_game_catalogue(write(content));
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    // Reached when the load went through. The empty string returned after it holds none of the
    // words the callers search for, so their checks fail too.
    ADD_FAILURE() << "loaded: " << content;
    return "";
  }

  test::ScratchDir dir_{"kestrix_game_info_test"};
  int files_ = 0;
};

TEST_F(GameCatalogueTest, ShippedFileHasTheGamesTheProgramNames) {
  load_game_catalogue(kShippedCatalogue);
  EXPECT_EQ(get_game_info("地下城与勇士").bizCode, "dnf");
  EXPECT_EQ(get_game_info("王者荣耀").bizCode, "yxzj");
  EXPECT_EQ(get_game_info("英雄联盟").bizCode, "lol");
  EXPECT_EQ(get_game_info_by_bizcode("jx3").bizName, "剑网3:指尖江湖");
}

TEST_F(GameCatalogueTest, LaterEntriesReplaceEarlierOnesInEachMap) {
  // The name 甲 ends at g3 and the code a at g2, so the first entry is gone from both maps. 乙 keeps
  // g2, because its name occurs once. The member "extra" is unknown and must not stop the load.
  load_game_catalogue(write(R"({"data": [
    {"bizName": "甲", "bizCode": "a", "gameCode": "g1", "wxAppid": "w1", "extra": 1},
    {"bizName": "乙", "bizCode": "a", "gameCode": "g2", "wxAppid": "w2"},
    {"bizName": "甲", "bizCode": "c", "gameCode": "g3", "wxAppid": "w3"}
  ]})"));
  EXPECT_EQ(get_game_info("甲").gameCode, "g3");
  EXPECT_EQ(get_game_info("乙").gameCode, "g2");
  EXPECT_EQ(get_game_info_by_bizcode("a").gameCode, "g2");
  EXPECT_EQ(get_game_info_by_bizcode("c").bizName, "甲");
  EXPECT_EQ(get_game_info_by_bizcode("c").dao_text(),
            "{'bizName': '甲', 'bizCode': 'c', 'gameCode': 'g3', 'wxAppid': 'w3'}");
  // An unknown code throws std::out_of_range, unlike an unknown name, which goes through the
  // message box and the exit tested below.
  EXPECT_THROW(get_game_info_by_bizcode("dnf"), std::out_of_range);  // the old catalogue is gone
}

TEST_F(GameCatalogueTest, BrokenFilesAreRefusedWithADescription) {
  EXPECT_NE(load_failure("{\"data\": [").find("JSON"), std::string::npos);
  EXPECT_NE(load_failure("{\"games\": []}").find("data"), std::string::npos);
  EXPECT_NE(load_failure("{\"data\": {}}").find("data"), std::string::npos);
  EXPECT_NE(load_failure("[]").find("data"), std::string::npos);
  // One incomplete entry refuses the whole file, although the entry before it is complete, and the
  // message names the missing member.
  const std::string missing = load_failure(
      R"({"data": [{"bizName": "甲", "bizCode": "a", "gameCode": "g", "wxAppid": "w"},
                   {"bizName": "乙", "bizCode": "b", "gameCode": "g"}]})");
  EXPECT_NE(missing.find("wxAppid"), std::string::npos) << missing;

  // load_failure() would create the file first, so the missing path needs its own try block.
  try {
    load_game_catalogue((dir_ / "absent.json").string());
    ADD_FAILURE() << "a missing file loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("absent.json"), std::string::npos) << e.what();
  }
  // A failed load keeps the catalogue that was there.
  load_game_catalogue(kShippedCatalogue);
  // The entry {} has none of the required members. The lookup below still finds the shipped game,
  // so the maps may change only once a file has proved usable.
  EXPECT_ANY_THROW(load_game_catalogue(write("{\"data\": [{}]}")));
  EXPECT_EQ(get_game_info("王者荣耀").bizCode, "yxzj");
}

// A desktop on which, with `fail_start`, no program can be started.
class GameInfoDesktop : public test::FakeDesktop {
 public:
  bool fail_start = false;

  void start_program(const std::string& exe, const std::vector<std::string>& args, bool wait) override {
    FakeDesktop::start_program(exe, args, wait);
    if (fail_start) throw std::runtime_error("no such program");
  }
};

TEST_F(GameCatalogueTest, UnknownNameShowsTheBoxOpensTheEditorAndExits) {
  load_game_catalogue(kShippedCatalogue);
  for (const bool fail_start : {false, true}) {
    auto owned = std::make_unique<GameInfoDesktop>();
    GameInfoDesktop* recorder = owned.get();
    recorder->fail_start = fail_start;
    auto previous = set_desktop(std::move(owned));

    int status = 0;
    try {
      get_game_info("王者荣耀 ");
    } catch (const ExitRequest& exit) {
      status = exit.status();
    }
    EXPECT_EQ(status, -1);
    const test::DesktopLog& asked = recorder->log();
    ASSERT_EQ(asked.boxes.size(), 1u);
    EXPECT_EQ(asked.boxes[0].style, MessageBoxStyle::Warning);
    EXPECT_EQ(asked.calls,
              (std::vector<std::string>{
                  "box [游戏名不正确] 未找到游戏【王者荣耀 】相关的配置，可能是空格等不完全匹配，请在稍后打开的文件中查找对应游戏的实际名字",
                  "start " + deployment().editor_path + " " + kShippedCatalogue + " (wait)"}));

    set_desktop(std::move(previous));
  }
}

}  // namespace
}  // namespace kestrix
