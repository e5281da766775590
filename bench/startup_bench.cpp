// Start-up and configuration loading for a 20-account configuration: the work the program does
// before its first phase (local directories, logger, deployment settings, db.json, the first
// load of config.toml with device ids and signatures). Reports the peak resident memory too.
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "config/config.h"
#include "config/db.h"
#include "config/deployment.h"
#include "core/log.h"

namespace fs = std::filesystem;

namespace {

std::string twenty_accounts() {
  std::string text = "[common]\nlog_level = \"error\"\n";
  for (int i = 0; i < 20; ++i) {
    text += "\n[[account_configs]]\nname = \"账号" + std::to_string(i + 1) + "\"\n";
    text += "[account_configs.account_info]\nuin = \"o" + std::to_string(100000000 + i) +
            "\"\nskey = \"@Bench" + std::to_string(1000 + i) + "\"\n";
    text += "[[account_configs.exchange_items]]\niGoodsId = \"753\"\nsGoodsName = \"装备品级调整箱（5个）\"\ncount = 2\n";
    text += "[[account_configs.xinyue_operations]]\niFlowId = \"512411\"\nsFlowName = \"输出我的任务积分\"\n";
  }
  return text;
}

// A working directory like the one beside the program: the shipped files and config.toml.
struct WorkDir {
  fs::path path;
  fs::path previous;
  WorkDir() {
    path = fs::temp_directory_path() / ("kestrix-bench-" + std::to_string(getpid()));
    fs::create_directories(path);
    fs::copy(fs::path(KESTRIX_SOURCE_DIR) / "resources", path,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::ofstream(path / "config.toml") << twenty_accounts();
    previous = fs::current_path();
    fs::current_path(path);
  }
  ~WorkDir() {
    fs::current_path(previous);
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_StartupToFirstPhase(benchmark::State& state) {
  WorkDir dir;
  for (auto _ : state) {
    kestrix::init_local_dirs();
    kestrix::log::init("logs");
    kestrix::load_deployment("deployment.toml");
    kestrix::init_db();
    kestrix::load_config("config.toml", "config.toml.local");
    benchmark::DoNotOptimize(kestrix::config().account_configs.size());
  }
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_StartupToFirstPhase)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_LoadConfig20Accounts(benchmark::State& state) {
  WorkDir dir;
  kestrix::log::init("logs");
  kestrix::load_deployment("deployment.toml");
  for (auto _ : state) {
    kestrix::load_config("config.toml", "config.toml.local");
    benchmark::DoNotOptimize(kestrix::config().account_configs.size());
  }
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_LoadConfig20Accounts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
