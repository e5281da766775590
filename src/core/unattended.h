// Unattended runs: a scheduled task or a server, with nobody at the screen. In unattended mode
// nothing waits for a person (no pause, no message box, no page or file opened, no line read),
// and an account that needs a person to go on (a credential that only a person can renew, a
// role to bind) is left out of the rest of the run instead of ending it for every account.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kestrix {

class Desktop;

// Whether this run is unattended (`--unattended`, or `unattended = true` under [common]).
bool unattended();
// Turns unattended mode on for the rest of the process: the desktop services are wrapped so
// that none of them waits for or shows anything to a person. Calling it again does nothing.
void enter_unattended_mode();

// Desktop services that never wait for a person: the pause and line input return at once, a
// message box is logged at WARNING and answered with its safe default (Cancel for OK/Cancel),
// addresses, files and editors are not opened (a line says what would have been). Everything
// else is `inner`'s.
std::shared_ptr<Desktop> make_unattended_desktop(std::shared_ptr<Desktop> inner);

// Thrown in unattended mode where an account can't go on without a person. `what_to_do` tells
// the user exactly what to do. Like ExitRequest it is not a failure and does not derive from
// std::exception, so that no handler for failures swallows it; the run's account loops catch it.
class AccountNeedsPerson {
 public:
  explicit AccountNeedsPerson(std::string what_to_do) : what_to_do_(std::move(what_to_do)) {}
  const std::string& what_to_do() const { return what_to_do_; }

 private:
  std::string what_to_do_;
};

// An account left out of the rest of the run, and why.
struct SkippedAccount {
  std::string name;
  std::string what_to_do;
};

// Leaves the account out of the rest of the run (once; a second call keeps the first reason).
void skip_account(const std::string& name, const std::string& what_to_do);
// Whether the account was left out.
bool account_skipped(const std::string& name);
// The accounts left out, in the order they were.
std::vector<SkippedAccount> skipped_accounts();
// Forgets every skipped account and leaves unattended mode (tests).
void reset_unattended_state_for_tests();

}  // namespace kestrix
