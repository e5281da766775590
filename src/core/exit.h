// A request to end the program with a status. It is thrown so that it unwinds to the top-level
// handler of main and through the final console pause; it is not a failure, and it deliberately
// does not derive from std::exception, so that no handler for failures can swallow it.
#pragma once


namespace kestrix {

class ExitRequest {
 public:
  explicit ExitRequest(int status) : status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// Throws ExitRequest(status).
[[noreturn]] inline void request_exit(int status) { throw ExitRequest(status); }

}  // namespace kestrix
