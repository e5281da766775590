// The clean-ups that an interruption runs, shared by both platforms' handlers.
#include "core/process.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kestrix {
namespace {

struct Cleanups {
  std::mutex mutex;
  std::map<int, std::function<void()>> by_id;  // ids grow: the newest is last
  int next_id = 1;
  std::atomic<bool> ran{false};
};

// Never destroyed: a signal may arrive while static objects are being torn down.
Cleanups& cleanups() {
  static Cleanups* const instance = new Cleanups;
  return *instance;
}

}  // namespace

int add_interrupt_cleanup(std::function<void()> cleanup) {
  Cleanups& all = cleanups();
  std::lock_guard lock(all.mutex);
  const int id = all.next_id++;
  all.by_id.emplace(id, std::move(cleanup));
  return id;
}

void remove_interrupt_cleanup(int id) {
  Cleanups& all = cleanups();
  std::lock_guard lock(all.mutex);
  all.by_id.erase(id);
}

bool interruption_in_progress() noexcept { return cleanups().ran.load(); }

void wait_for_interrupted_end() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void run_interrupt_cleanups() noexcept {
  Cleanups& all = cleanups();
  if (all.ran.exchange(true)) return;
  std::vector<std::function<void()>> to_run;
  {
    std::lock_guard lock(all.mutex);
    for (auto it = all.by_id.rbegin(); it != all.by_id.rend(); ++it) to_run.push_back(it->second);
  }
  for (const auto& cleanup : to_run) {
    try {
      cleanup();
    } catch (...) {
      // One failed clean-up must not keep the others from running.
    }
  }
}

}  // namespace kestrix
