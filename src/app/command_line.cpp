#include "app/command_line.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/diagnose.h"
#include "core/files.h"
#include "core/process.h"

namespace kestrix {
namespace {

int print_and_return(std::FILE* stream, const std::string& text, int status) {
  std::fputs(text.c_str(), stream);
  std::fflush(stream);
  return status;
}

int diagnose() {
  try {
    const std::string path = write_diagnostic_report(std::time(nullptr));
    std::string shown = path;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(utf8_path(path), error);
    if (!error) shown = path_text(absolute);
    return print_and_return(stdout,
                            fmt::format("诊断报告已写入：{}\n其中的skey、密码、token、cookie等已打码，发送前仍请自行检查一遍\n",
                                        shown),
                            0);
  } catch (const std::exception& e) {
    return print_and_return(stderr, fmt::format("诊断报告写入失败：{}\n", e.what()), 1);
  }
}

}  // namespace

std::string usage_text() {
  return "用法: kestrix [选项]\n"
         "不带选项运行时，依次为配置中的账号完成每日的领取工作。\n"
         "\n"
         "选项:\n"
         "  --help       显示本说明后退出\n"
         "  --diagnose   在当前目录写入一份诊断报告（kestrix-diagnose-时间.txt），其中的skey、密码、token、\n"
         "               cookie和密钥均已打码，可以在求助时附上；写完后退出，不进行每日运行\n";
}

std::optional<int> handle_command_line(int argc, char** argv) {
  if (argc <= 1) return std::nullopt;
  open_missing_standard_streams();
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) return print_and_return(stdout, usage_text(), 0);
  if (args.size() == 1 && args[0] == "--diagnose") return diagnose();
  std::string unknown;
  for (const std::string& arg : args) {
    if (arg != "--help" && arg != "-h" && arg != "--diagnose") unknown += (unknown.empty() ? "" : " ") + arg;
  }
  const std::string problem = unknown.empty() ? "每次只能使用一个选项" : "无法识别的选项：" + unknown;
  return print_and_return(stderr, problem + "\n\n" + usage_text(), 255);
}

}  // namespace kestrix
