// The desktop of a unit test: every service does nothing and gives the harmless answer (OK to a
// box, "" to a prompt, process 1 whose parent is 0, no windows). A test derives from it and
// overrides only the services it watches.
#pragma once

#include <string>
#include <vector>

#include "core/desktop.h"

namespace kestrix::test {

class FakeDesktop : public Desktop {
 public:
  explicit FakeDesktop(bool windows = false) : windows_(windows) {}

  bool message_box(const std::string&, const std::string&, MessageBoxStyle) override { return true; }
  void open_url(const std::string&) override {}
  void open_file(const std::string&) override {}
  void pause() override {}
  std::string input_line(const std::string&) override { return ""; }
  void start_program(const std::string&, const std::vector<std::string>&, bool) override {}
  void set_clipboard(const std::string&) override {}
  long current_process_id() override { return 1; }
  long parent_process_id(long) override { return 0; }
  std::vector<WindowInfo> top_level_windows() override { return {}; }
  void show_maximized(const WindowInfo&) override {}
  bool is_windows() const override { return windows_; }

 private:
  bool windows_;
};

}  // namespace kestrix::test
