// Deployment settings: the built-in defaults against the shipped deployment.toml, and loading a
// missing, partial, broken or mistyped file.
#include "config/deployment.h"
#include "support/saved_deployment.h"
#include "support/scratch_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kestrix {
namespace {

namespace fs = std::filesystem;

const std::string kShipped = std::string(KESTRIX_SOURCE_DIR) + "/resources/deployment.toml";

class DeploymentTest : public ::testing::Test {
 protected:
  void SetUp() override { deployment() = DeploymentConfig(); }

  // The temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file before the path is returned. Binary mode keeps bytes and line ends as spelled, so
  // reported positions stay predictable. A second call in the same test overwrites the first file.
  std::string write(const std::string& text) {
    const std::string path = (dir_ / "deployment.toml").string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  test::ScratchDir dir_{"kestrix_deployment_test"};
  test::SavedDeployment saved_;
};

TEST_F(DeploymentTest, BuiltInDefaultsMatchTheShippedFileButTheSigningKey) {
  load_deployment(kShipped);
  EXPECT_EQ(deployment().djc_aes_key.size(), 16u);
  EXPECT_EQ(deployment().djc_app_host, "djcapp.game.qq.com");

  // The shipped file carries a 16-character key and the defaults carry none, so the key is cleared
  // on a copy before the two text forms are compared.
  DeploymentConfig shipped = deployment();
  shipped.djc_aes_key.clear();
  EXPECT_EQ(shipped.to_string(), DeploymentConfig().to_string());
  EXPECT_EQ(DeploymentConfig().djc_aes_key, "");  // the key is never built in
}

TEST_F(DeploymentTest, PlatformDefaultsOfTheBrowserLogin) {
  const DeploymentConfig defaults;
#ifdef _WIN32
  EXPECT_EQ(defaults.chromedriver_path, "chromedriver_85.0.4183.87.exe");
  EXPECT_EQ(defaults.chrome_path, "");
#else
  EXPECT_EQ(defaults.chromedriver_path, "/usr/bin/chromedriver");
  EXPECT_EQ(defaults.chrome_path, "/usr/bin/chromium");
#endif
  EXPECT_EQ(defaults.portable_chrome_archive, "chrome_portable_85.0.4183.59.7z");
  EXPECT_EQ(defaults.portable_chrome_exe, "chrome_portable_85.0.4183.59/chrome.exe");
  EXPECT_EQ(defaults.archiver_path, "bandizip_portable/bz.exe");
  EXPECT_EQ(defaults.editor_path, "npp_portable/notepad++.exe");
}

TEST_F(DeploymentTest, MissingFileKeepsDefaults) {
  load_deployment((dir_ / "absent.toml").string());
  EXPECT_EQ(deployment().to_string(), DeploymentConfig().to_string());
}

TEST_F(DeploymentTest, FileOverridesOnlyItsKeys) {
  // The text starts with a UTF-8 byte order mark and a non-ASCII comment, and holds an unknown
  // integer key; none of these may stop the load. ams_act_host is absent from the text and so
  // keeps its default.
  load_deployment(write("\xEF\xBB\xBF# 测试\ndjc_app_host = \"djc.sim.localhost\"\nunknown = 1\n"
                        "chrome_path = \"/opt/chrome\"\n"));
  EXPECT_EQ(deployment().djc_app_host, "djc.sim.localhost");
  EXPECT_EQ(deployment().chrome_path, "/opt/chrome");
  EXPECT_EQ(deployment().ams_act_host, "act.game.qq.com");
}

TEST_F(DeploymentTest, BrokenOrMistypedFileThrowsWithItsPosition) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"djc_app_host = \"a\"\nams_act_host = \n", "(line 2, column"},
      {"ca_file = 3\n", "wrong type for key \"ca_file\": expected a string, got an integer (line 1, column 11)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      load_deployment(write(c.text));
      // ADD_FAILURE records the failure without leaving the test, so the remaining case still
      // runs.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST_F(DeploymentTest, TextFormMasksKeys) {
  deployment().djc_aes_key = "djc5kx2w9q7m4n8p";
  deployment().counter_app_key = "secret-app-key";
  const std::string text = deployment().to_string();
  EXPECT_EQ(text.find("djc5kx2w9q7m4n8p"), std::string::npos);
  EXPECT_EQ(text.find("secret-app-key"), std::string::npos);
  EXPECT_NE(text.find(R"("djc_aes_key": "******")"), std::string::npos);
}

}  // namespace
}  // namespace kestrix
