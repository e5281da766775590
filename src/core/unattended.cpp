/*
 * Keeps two pieces of process-wide state, a flag and a mutex-guarded list of left-out accounts,
 * and supplies a desktop decorator that answers in place of a person. Entering the mode sets the
 * flag first and then installs the decorator around the desktop that is current at that moment.
 * The account functions don't look at the flag: they record and answer the same way whether or not
 * the mode is on.
 */
#include "core/unattended.h"

#include <atomic>
#include <mutex>

#include "core/desktop.h"
#include "core/log.h"

namespace kestrix {
namespace {

std::atomic<bool> unattended_mode{false};

struct Skipped {
  std::mutex mutex;
  std::vector<SkippedAccount> accounts;
};

// The object is created on first use and never deleted, so the list and its mutex stay usable even
// while other static objects are being destroyed at exit.
Skipped& skipped() {
  static Skipped* const instance = new Skipped;
  return *instance;
}

class UnattendedDesktop final : public Desktop {
 public:
  explicit UnattendedDesktop(std::shared_ptr<Desktop> inner) : inner_(std::move(inner)) {}

  bool message_box(const std::string& text, const std::string& caption, MessageBoxStyle style) override {
    KLOG_WARNING("【{}】{}", caption, text);
    // Only OkCancel offers a refusal. Any other style returns true, as if the message had been
    // acknowledged.
    if (style == MessageBoxStyle::OkCancel) {
      KLOG_WARNING("无人值守模式：上述提示按“取消”处理");
      return false;
    }
    return true;
  }
  void open_url(const std::string& url) override {
    KLOG_INFO("无人值守模式：不打开网页 {}", url);
  }
  void open_file(const std::string& path) override {
    KLOG_INFO("无人值守模式：不打开文件 {}", path);
  }
  void pause() override {}
  bool can_wait_for_key() override { return false; }
  bool has_display() const override { return inner_->has_display(); }
  // The caller gets the same result as for an empty line, so it must be able to go on with "".
  std::string input_line(const std::string&) override { return ""; }
  void start_program(const std::string& exe, const std::vector<std::string>& args, bool wait) override {
    inner_->start_program(exe, args, wait);
  }
  bool edit_file(const std::string&, const std::vector<std::string>&, const std::string& file,
                 bool) override {
    KLOG_INFO("无人值守模式：不打开编辑器编辑 {}", file);
    return false;
  }
  void set_clipboard(const std::string&) override {}
  long current_process_id() override { return inner_->current_process_id(); }
  long parent_process_id(long pid) override { return inner_->parent_process_id(pid); }
  std::vector<WindowInfo> top_level_windows() override { return inner_->top_level_windows(); }
  void show_maximized(const WindowInfo& window) override { inner_->show_maximized(window); }
  bool is_windows() const override { return inner_->is_windows(); }

 private:
  std::shared_ptr<Desktop> inner_;
};

}  // namespace

bool unattended() { return unattended_mode.load(); }

void enter_unattended_mode() {
  // exchange returns the earlier value, so of several callers only the first gets past this line.
  // Without it a later call would wrap the wrapper again.
  if (unattended_mode.exchange(true)) return;
  set_desktop(make_unattended_desktop(desktop()));
}

std::shared_ptr<Desktop> make_unattended_desktop(std::shared_ptr<Desktop> inner) {
  return std::make_shared<UnattendedDesktop>(std::move(inner));
}

void skip_account(const std::string& name, const std::string& what_to_do) {
  Skipped& s = skipped();
  // The search and the append share one lock, so two threads that skip the same name can't both
  // add it.
  std::lock_guard lock(s.mutex);
  for (const SkippedAccount& account : s.accounts) {
    if (account.name == name) return;
  }
  s.accounts.push_back({name, what_to_do});
}

bool account_skipped(const std::string& name) {
  Skipped& s = skipped();
  std::lock_guard lock(s.mutex);
  for (const SkippedAccount& account : s.accounts) {
    if (account.name == name) return true;
  }
  return false;
}

// Returns a copy made under the lock, so the caller can walk through it while other threads go on
// adding accounts.
std::vector<SkippedAccount> skipped_accounts() {
  Skipped& s = skipped();
  std::lock_guard lock(s.mutex);
  return s.accounts;
}

void reset_unattended_state_for_tests() {
  Skipped& s = skipped();
  std::lock_guard lock(s.mutex);
  s.accounts.clear();
  unattended_mode.store(false);
}

}  // namespace kestrix
