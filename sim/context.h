// Everything one run of the stand-in shares between its HTTPS side, its control interface and
// its endpoint handlers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "djc_crypto.h"
#include "faults.h"
#include "journal.h"
#include "state.h"

namespace kestrix::sim {

// The deployment this run hands to the program.
struct Settings {
  int https_port = 0;
  int control_port = 0;
  std::string dir;      // the prepared working directory
  std::string ca_file;  // absolute path of sim-ca.pem
  std::string djc_aes_key;
  std::string counter_app_id;   // made up per run
  std::string counter_app_key;  // made up per run

  // The value of a host setting in the written deployment ("<name>.localhost:<port>").
  std::string host_value(std::string_view setting) const;
};

// Lets waits (the timeout fault) end early when the stand-in shuts down.
class ShutdownSignal {
 public:
  void trigger();
  bool triggered() const;
  // Waits up to `d`; true when the shutdown came first.
  bool wait_for(std::chrono::milliseconds d);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool triggered_ = false;
};

struct SimContext {
  Settings settings;
  PrivateKey sign_key;  // opens sDjcSign
  StateStore store;
  FaultList faults;
  Journal journal;
  ShutdownSignal shutdown;
};

// `n` characters drawn at random from `alphabet` (made-up skeys, ids and keys).
std::string random_text(const std::string& alphabet, int n);

}  // namespace kestrix::sim
