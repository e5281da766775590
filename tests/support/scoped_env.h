// An environment variable of this process held for a scope: set (or removed) when made, put back
// as it was, present or absent, when the scope ends. Programs the test starts inherit it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace kestrix::test {

class ScopedEnv {
 public:
  // Keeps the variable as it is now, to put back at the end of the scope.
  explicit ScopedEnv(std::string name) : name_(std::move(name)) {
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
  }
  // Sets the variable to `value`, or removes it for none.
  ScopedEnv(std::string name, const std::optional<std::string>& value) : ScopedEnv(std::move(name)) {
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::optional<std::string>& value) const {
#ifdef _WIN32
    _putenv_s(name_.c_str(), value ? value->c_str() : "");
#else
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
#endif
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace kestrix::test
