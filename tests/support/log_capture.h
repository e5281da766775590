// The log as a test reads it: every entry logged while a LogCapture is alive, from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

namespace kestrix::test {

class LogCapture final : public log::Listener {
 public:
  struct Entry {
    log::Level level;
    std::string text;
    std::string function;  // the bare name the layouts show
    int line;
  };

  LogCapture();
  ~LogCapture() override;
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every entry so far, oldest first.
  std::vector<Entry> entries() const;
  // The texts of every entry, or of those at one level.
  std::vector<std::string> lines() const;
  std::vector<std::string> lines_at(log::Level level) const;
  // The texts of every entry, each followed by a line break.
  std::string text() const;
  // Forgets the entries so far.
  void clear();

 private:
  void receive(const log::Entry& entry) override;

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace kestrix::test
