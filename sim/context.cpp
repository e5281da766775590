/*
 * Backs the context that a run's parts share: a shutdown flag that is set once and wakes its
 * waiters, host values that carry the HTTPS port, and random text.
 */
#include "context.h"

#include <random>

#include "hosts.h"

namespace kestrix::sim {

std::string Settings::host_value(std::string_view setting) const {
  return host_setting_value(setting, https_port);
}

void ShutdownSignal::trigger() {
  {
    // Set under the mutex, so that a waiter between its check and its sleep can't miss the
    // notification.
    std::lock_guard lock(mutex_);
    triggered_ = true;
  }
  cv_.notify_all();
}

bool ShutdownSignal::triggered() const {
  std::lock_guard lock(mutex_);
  return triggered_;
}

bool ShutdownSignal::wait_for(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, d, [this] { return triggered_; });
}

std::string random_text(const std::string& alphabet, int n) {
  std::random_device rd;
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string s;
  for (int i = 0; i < n; ++i) s += alphabet[pick(rd)];
  return s;
}

}  // namespace kestrix::sim
