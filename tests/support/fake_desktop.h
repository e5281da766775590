// The desktop of a unit test: every service notes what it was asked and gives the harmless
// answer (OK to a box, "" to a prompt, process 1 whose parent is 0, no windows). A test derives
// from it and overrides only the services whose answer it sets, calling the base first so that
// the call is still noted.
#pragma once

#include <string>
#include <vector>

#include "core/desktop.h"

namespace kestrix::test {

// What the program asked of the desktop, in order.
struct DesktopLog {
  struct Box {
    std::string text, caption;
    MessageBoxStyle style;
  };
  // One line a call: "box [caption] text", "url <address>", "file <path>", "pause",
  // "input <prompt>", "start <program> <arguments...>" with " (wait)" when it is waited for,
  // "clipboard <text>". The process and window queries are not noted.
  std::vector<std::string> calls;
  std::vector<Box> boxes;  // the message boxes with their style

  void clear() {
    calls.clear();
    boxes.clear();
  }
};

class FakeDesktop : public Desktop {
 public:
  // Notes the calls in `log` when given (kept by the test while desktops come and go), else in a
  // log of its own.
  explicit FakeDesktop(bool windows = false, DesktopLog* log = nullptr)
      : windows_(windows), log_(log != nullptr ? log : &own_log_) {}

  DesktopLog& log() { return *log_; }

  bool message_box(const std::string& text, const std::string& caption, MessageBoxStyle style) override {
    log_->calls.push_back("box [" + caption + "] " + text);
    log_->boxes.push_back({text, caption, style});
    return true;
  }
  void open_url(const std::string& url) override { log_->calls.push_back("url " + url); }
  void open_file(const std::string& path) override { log_->calls.push_back("file " + path); }
  void pause() override { log_->calls.push_back("pause"); }
  std::string input_line(const std::string& prompt) override {
    log_->calls.push_back("input " + prompt);
    return "";
  }
  void start_program(const std::string& exe, const std::vector<std::string>& args, bool wait) override {
    std::string call = "start " + exe;
    for (const std::string& arg : args) call += " " + arg;
    log_->calls.push_back(call + (wait ? " (wait)" : ""));
  }
  void set_clipboard(const std::string& text) override { log_->calls.push_back("clipboard " + text); }
  long current_process_id() override { return 1; }
  long parent_process_id(long) override { return 0; }
  std::vector<WindowInfo> top_level_windows() override { return {}; }
  void show_maximized(const WindowInfo&) override {}
  bool is_windows() const override { return windows_; }

 private:
  bool windows_;
  DesktopLog own_log_;
  DesktopLog* log_;
};

}  // namespace kestrix::test
