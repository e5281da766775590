/*
 * Collects log entries by being a registered listener from construction to destruction. The mutex
 * guards the list between logging threads and the test; the readers work on a copy from entries(),
 * so no lock is held while they filter or join texts.
 */
#include "support/log_capture.h"

namespace kestrix::test {

LogCapture::LogCapture() { log::add_listener(*this); }

LogCapture::~LogCapture() { log::remove_listener(*this); }

void LogCapture::receive(const log::Entry& entry) {
  std::lock_guard lock(mutex_);
  // Text and function name become strings of their own, independent of the logger's entry.
  entries_.push_back(
      {entry.level, std::string(entry.text), std::string(entry.function), entry.line});
}

std::vector<LogCapture::Entry> LogCapture::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  for (const Entry& entry : entries()) out.push_back(entry.text);
  return out;
}

std::vector<std::string> LogCapture::lines_at(log::Level level) const {
  std::vector<std::string> out;
  for (const Entry& entry : entries()) {
    if (entry.level == level) out.push_back(entry.text);
  }
  return out;
}

std::string LogCapture::text() const {
  std::string out;
  for (const Entry& entry : entries()) out += entry.text + "\n";
  return out;
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace kestrix::test
