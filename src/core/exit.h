// A request to end the program with a status. It is an exception so that it unwinds to the
// top-level handler of main and through the final console pause; it is not a failure.
#pragma once

#include <exception>
#include <string>

namespace kestrix {

class ExitRequest : public std::exception {
 public:
  explicit ExitRequest(int status) : status_(status) {}
  int status() const { return status_; }
  const char* what() const noexcept override { return "exit requested"; }

 private:
  int status_;
};

// Throws ExitRequest(status).
[[noreturn]] inline void request_exit(int status) { throw ExitRequest(status); }

}  // namespace kestrix
