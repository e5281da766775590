// Reading a service's reply: parse_json_reply against Json::parse on replies of the sizes and
// shapes the services send (an AMS flow's answer, a short refusal in Chinese, the bound roles of
// an account, a list of forty gifts). Both produce the same value; the figures are time per
// reply and bytes per second. Under callgrind the instructions per reply are the inclusive cost
// of json_parse or parse_json_reply divided by its calls (the result's destruction is outside):
//   valgrind --tool=callgrind build/bench_json_reply_bench --benchmark_min_time=0.02
//   callgrind_annotate --inclusive=yes --tree=caller callgrind.out.<pid>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/json.h"
#include "core/json_reply.h"
#include "sample_replies.h"

namespace kestrix {
namespace {

struct Sample {
  const char* name;
  std::string text;
};

// The bound roles of an account as app.role.bind_list answers, two games.
std::string role_list() {
  const auto role = [](const std::string& biz, const std::string& game, const std::string& name,
                       const std::string& area) {
    return R"({"sBizCode": ")" + biz + R"(", "sOpenId": "", "sRoleInfo": {"accountId": "", "areaID": "11", )"
           R"("areaName": ")" + area + R"(", "bizCode": ")" + biz + R"(", "channelID": "2", "channelKey": "qq", )"
           R"("channelName": "手Q", "ext_param": "", "gameName": ")" + game + R"(", "isHasService": "1", )"
           R"("roleCode": "2668941", "roleName": ")" + name + R"(", "serviceID": "11", "serviceName": "浙江一区", )"
           R"("systemID": "1", "systemKey": "android", "type": "0"}, "dtUpdateTime": "2020-09-01 10:12:30"})";
  };
  return R"({"ret": 0, "msg": "ok", "data": [)" + role("dnf", "地下城与勇士", "剑魂小明", "浙江") + ", " +
         role("yxzj", "王者荣耀", "不知火舞 小明", "手Q") + "]}";
}

const std::vector<Sample>& samples() {
  static const std::vector<Sample> all = {
      {"ams_flow",
       R"({"ret": "0", "msg": "", "flowRet": {"iRet": "0", "sMsg": "MODULE OK", "iAlertSerial": "0", )"
       R"("sLogSerialNum": "AMS-DNF-1118090503-5BAvjT-353266-696306"}, "modRet": {"sMsg": "MODULE OK", "ret": 0, )"
       R"("iRet": 0, "sOutValue1": "100", "sOutValue2": "1:3", "sOutValue5": "%E5%B0%8F%E6%98%8E+abc"}})"},
      {"refusal", R"({"ret": "99998", "msg": "你今天已经签到过了", "data": []})"},
      {"role_list", role_list()},
      {"gift_list", bench::gift_list_reply()},
  };
  return all;
}

void label(benchmark::State& state, const Sample& sample) {
  state.SetLabel(std::string(sample.name) + ", " + std::to_string(sample.text.size()) + " bytes");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample.text.size()));
}

// Out of line, so that callgrind counts it apart as it counts parse_json_reply.
[[gnu::noinline]] Json json_parse(const std::string& text) { return Json::parse(text); }

void BM_JsonParse(benchmark::State& state) {
  const Sample& sample = samples()[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) benchmark::DoNotOptimize(json_parse(sample.text));
  label(state, sample);
}
BENCHMARK(BM_JsonParse)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_ParseJsonReply(benchmark::State& state) {
  const Sample& sample = samples()[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) benchmark::DoNotOptimize(parse_json_reply(sample.text));
  label(state, sample);
}
BENCHMARK(BM_ParseJsonReply)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrix

BENCHMARK_MAIN();
