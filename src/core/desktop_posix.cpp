// Desktop services on Linux and other POSIX systems. There is no desktop to speak of: message
// boxes are drawn in the terminal, addresses and files open through xdg-open when it exists,
// and everything that waits for the user waits only when standard input is a terminal, so a
// run without a console never blocks.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "core/console_message_box.h"
#include "core/desktop.h"
#include "core/log.h"
#include "core/process.h"
#include "core/util.h"

extern char** environ;

namespace kestrix {

namespace {

// The prompt of the console pause, as the Windows console shows it.
constexpr const char* kPausePrompt = "请按任意键继续. . .";

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

// The full path of an executable found in PATH, or "".
std::string find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// How a started program's standard streams are set up.
struct Streams {
  int stdin_fd = -1;      // dup'ed onto the child's standard input when >= 0
  bool quiet = false;     // standard output and error go to /dev/null
};

// Starts `path` with `args` (argv[0] is `path`) without a shell. Returns the child's id, or
// throws std::runtime_error with the path when it can't be started. `search` looks the name up
// in PATH.
pid_t spawn(const std::string& path, const std::vector<std::string>& args, bool search,
            Streams streams = {}) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (streams.stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, streams.stdin_fd, 0);
  if (streams.quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int rc = search ? ::posix_spawnp(&pid, path.c_str(), &actions, nullptr, argv.data(), environ)
                        : ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    throw std::runtime_error(fmt::format("cannot start program {}: {}", path, std::strerror(rc)));
  }
  return pid;
}

void wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Collects the exit of a child that nobody waits for, so it leaves no zombie behind.
void reap_in_background(pid_t pid) { std::thread([pid] { wait_for(pid); }).detach(); }

// Starts a helper program found in PATH, quietly and without waiting. False when there is none
// or it could not be started.
bool start_helper(const std::string& name, const std::vector<std::string>& args,
                  int stdin_fd = -1) {
  const std::string path = find_in_path(name);
  if (path.empty()) return false;
  try {
    reap_in_background(spawn(path, args, false, Streams{stdin_fd, true}));
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

std::string read_line_from_terminal() {
  std::string line;
  std::getline(std::cin, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The terminal in single-key mode (no echo, no line editing) for as long as it lives; its
// settings are put back when it ends and also when the program is interrupted meanwhile.
class SingleKeyMode {
 public:
  SingleKeyMode() {
    if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    const termios saved = saved_;
    cleanup_id_ = add_interrupt_cleanup([saved] { ::tcsetattr(STDIN_FILENO, TCSANOW, &saved); });
    termios single = saved_;
    single.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    single.c_cc[VMIN] = 1;
    single.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &single);
  }
  ~SingleKeyMode() {
    if (cleanup_id_ == 0) return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    remove_interrupt_cleanup(cleanup_id_);
  }
  SingleKeyMode(const SingleKeyMode&) = delete;
  SingleKeyMode& operator=(const SingleKeyMode&) = delete;

 private:
  termios saved_{};
  int cleanup_id_ = 0;
};

// Waits for one key press on the terminal, without echo and without waiting for Enter.
void read_one_key() {
  SingleKeyMode mode;
  char key = 0;
  while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
}

// The words of an editor setting such as "code --wait": split at blanks, no shell involved.
std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::stringstream in(text);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

class PosixDesktop final : public Desktop {
 public:
  bool message_box(const std::string& text, const std::string& caption,
                   MessageBoxStyle style) override {
    show_message_box_in_console(text, caption, style);
    if (style != MessageBoxStyle::OkCancel) {
      if (stdin_is_terminal()) {
        std::fputs("按回车键关闭", stderr);
        read_line_from_terminal();
      }
      return true;
    }
    if (!stdin_is_terminal()) return false;
    std::fputs("确定请输入 y，取消请输入 n：", stderr);
    const std::string answer = read_line_from_terminal();
    return answer == "y" || answer == "Y";
  }

  void open_url(const std::string& url) override {
    // Only web addresses: anything else (file:, custom schemes) would make the opener run
    // whatever program handles it.
    if (!is_web_address(url)) {
      KLOG_WARNING("不是网页地址，不打开：{}", url);
      return;
    }
    if (!start_helper("xdg-open", {url})) KLOG_INFO("请在浏览器中打开 {}", url);
  }

  void open_file(const std::string& path) override {
    if (!start_helper("xdg-open", {path})) KLOG_INFO("请手动打开文件 {}", path);
  }

  void pause() override {
    std::fputs(kPausePrompt, stdout);
    std::fflush(stdout);
    if (stdin_is_terminal()) read_one_key();
    std::fputs("\n", stdout);
    std::fflush(stdout);
  }

  bool can_wait_for_key() override { return stdin_is_terminal(); }
  bool has_display() const override {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
      const char* value = std::getenv(name);
      if (value != nullptr && *value != '\0') return true;
    }
    return false;
  }

  bool edit_file(const std::string& editor, const std::vector<std::string>& editor_args,
                 const std::string& file, bool wait) override {
    if (Desktop::edit_file(editor, editor_args, file, wait)) return true;
    if (!stdin_is_terminal()) return false;
    for (const char* variable : {"VISUAL", "EDITOR"}) {
      const char* value = std::getenv(variable);
      std::vector<std::string> words = split_words(value == nullptr ? "" : value);
      if (words.empty()) continue;
      const std::string program = words.front();
      words.erase(words.begin());
      words.push_back(file);
      try {
        KLOG_INFO("使用 ${}（{}）打开 {}", variable, value, file);
        wait_for(spawn(program, words, true));
        return true;
      } catch (const std::runtime_error& e) {
        KLOG_WARNING("无法启动编辑器 ${}（{}）：{}", variable, value, e.what());
      }
    }
    return false;
  }

  std::string input_line(const std::string& prompt) override {
    std::fputs(prompt.c_str(), stdout);
    std::fflush(stdout);
    if (!stdin_is_terminal()) {
      std::fputs("\n", stdout);
      std::fflush(stdout);
      return "";
    }
    return read_line_from_terminal();
  }

  void start_program(const std::string& exe, const std::vector<std::string>& args,
                     bool wait) override {
    const pid_t pid = spawn(exe, args, false);
    if (wait) {
      wait_for(pid);
    } else {
      reap_in_background(pid);
    }
  }

  void set_clipboard(const std::string& text) override {
    // The text goes to the helper's standard input from an unlinked temporary file, so a
    // helper that exits early can't break a pipe and nothing here waits for it.
    std::FILE* content = std::tmpfile();
    if (content == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), content);
    std::fflush(content);
    std::rewind(content);
    const int fd = ::fileno(content);
    bool started = std::getenv("WAYLAND_DISPLAY") != nullptr && start_helper("wl-copy", {}, fd);
    if (!started && std::getenv("DISPLAY") != nullptr) {
      started = start_helper("xclip", {"-selection", "clipboard"}, fd) ||
                start_helper("xsel", {"--clipboard", "--input"}, fd);
    }
    std::fclose(content);
  }

  long current_process_id() override { return static_cast<long>(::getpid()); }

  long parent_process_id(long pid) override {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (pid <= 0 || !stat || !std::getline(stat, line)) {
      throw std::runtime_error(fmt::format("process {} does not exist", pid));
    }
    // "pid (command) state ppid ...": the command may hold spaces and parentheses.
    const auto close = line.rfind(')');
    long parent = 0;
    char state = 0;
    if (close == std::string::npos ||
        std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) != 2) {
      throw std::runtime_error(fmt::format("cannot read the parent of process {}", pid));
    }
    return parent;
  }

  std::vector<WindowInfo> top_level_windows() override { return {}; }

  void show_maximized(const WindowInfo&) override {}

  bool is_windows() const override { return false; }
};

}  // namespace

std::unique_ptr<Desktop> make_platform_desktop() { return std::make_unique<PosixDesktop>(); }

void enable_console_colors() {}

}  // namespace kestrix
