// The files a release ships with the program (deployment settings, public key, game catalogue,
// example configuration) are found where the packages put them: in the working folder, else
// beside the program (an unpacked archive used with --dir), else in <prefix>/share/kestrix with
// the program in <prefix>/bin (the Debian package). A folder's own copy always wins.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "harness.h"

namespace e2e {
namespace {

// Where a layout puts the program and its shipped files, under `root`.
struct Layout {
  const char* name;
  const char* program;  // relative to root
  const char* files;    // the folder of the shipped files, relative to root
};

const Layout kLayouts[] = {
    {"installed", "usr/bin/kestrix", "usr/share/kestrix"},
    {"unpacked archive", "kestrix-folder/kestrix", "kestrix-folder"},
};

fs::path install(const fs::path& root, const Layout& layout) {
  const fs::path program = root / layout.program;
  fs::create_directories(program.parent_path());
  fs::copy_file(KESTRIX_EXE, program);
  fs::create_directories(root / layout.files);
  copy_resources(root / layout.files);
  return program;
}

// A stand-in's folder reduced to what a user writes: config.toml, and deployment.toml only for
// the stand-in's hosts and CA.
void keep_only_the_users_files(const fs::path& dir) {
  fs::remove(dir / "public_key.der");
  fs::remove(dir / "config.toml.example");
  fs::remove_all(dir / "reference_data");
}

TEST(ShippedFilesE2E, CheckAndDailyRunUseTheShippedFilesOfEachLayout) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    TempDir root, dir, elsewhere;
    const fs::path program = install(root.path(), layout);
    Sim sim(dir.path());
    keep_only_the_users_files(dir.path());

    const RunResult check = run_program(program, elsewhere.path(), std::chrono::seconds(60), {},
                                        {"--check", "--dir", dir.path().string()});
    EXPECT_EQ(check.exit_status, 0) << check.output;
    EXPECT_TRUE(has(check.output, "检查完成：一切正常")) << check.output;

    const RunResult run = run_program(program, dir.path(), std::chrono::seconds(240), {}, {"--unattended"});
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_TRUE(has(run.output, "全部账号操作已经成功完成")) << run.output;
    EXPECT_FALSE(fs::exists(dir.path() / "public_key.der"));
  }
}

// The working folder's own catalogue is the one read, even a broken one beside a good shipped one.
TEST(ShippedFilesE2E, TheWorkingFoldersOwnCopyWins) {
  TempDir root, dir;
  const fs::path program = install(root.path(), kLayouts[0]);
  Sim sim(dir.path());
  keep_only_the_users_files(dir.path());
  write_file(dir.path() / "reference_data" / "djc_biz_list.json", "{\"data\": 1}");
  const RunResult check = run_program(program, dir.path(), std::chrono::seconds(60), {}, {"--check"});
  EXPECT_EQ(check.exit_status, 255) << check.output;
  EXPECT_TRUE(has(check.output, fmt::format("游戏列表文件 {} 中没有 data 数组",
                                            (fs::canonical(dir.path()) / "reference_data" / "djc_biz_list.json").string())))
      << check.output;
}

// A first run in an empty folder, and a check there, say where the example configuration is.
TEST(ShippedFilesE2E, FirstRunInAnEmptyFolderNamesTheShippedExample) {
  TempDir root, empty;
  const fs::path program = install(root.path(), kLayouts[0]);
  const std::string folder = fs::canonical(empty.path()).string();
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--check"}}) {
    const RunResult result = run_program(program, empty.path(), std::chrono::seconds(60), {}, args);
    EXPECT_EQ(result.exit_status, 255) << result.output;
    EXPECT_TRUE(has(result.output,
                    fmt::format("第一次使用时，请把随程序提供的示例配置 {1}/usr/share/kestrix/config.toml.example 复制为 "
                                "{0}/config.toml",
                                folder, fs::canonical(root.path()).string())))
        << result.output;
  }
}

}  // namespace
}  // namespace e2e
