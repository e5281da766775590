// Cost of reading the download pairs from the readme page as the page grows: 1,000, 2,000 and
// 4,000 paragraphs, one in three without an access code. The time per page should double with
// the page (linear), not quadruple. A benchmark, not a test: it prints figures only.
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "maintenance/update_pages.h"

namespace kestrix {
namespace {

std::string readme_page(int entries) {
  std::string page = "<html><body><h2>下载</h2>\n";
  for (int i = 0; i < entries; ++i) {
    const std::string link = "https://pan.example/s/" + std::to_string(i);
    page += "<p>链接: <a href=\"" + link + "\" rel=\"nofollow\">" + link + "</a> ";
    page += i % 3 == 2 ? "（暂无提取码）</p>\n" : "提取码: c" + std::to_string(i) + "</p>\n";
  }
  return page + "</body></html>\n";
}

void BM_DownloadPairsInReadme(benchmark::State& state) {
  const std::string page = readme_page(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(download_pairs_in_readme(page));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_DownloadPairsInReadme)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrix

BENCHMARK_MAIN();
