// The diagnostic report of `kestrix --diagnose`: what a user sends when asking for help, with
// every secret masked. One text file in the working directory (beside config.toml and logs/):
// the program's version, the system, the configuration files and the deployment settings, the
// shapes of the local state files (never their values), the skey caches, and the newest log.
// Secrets are masked by value wherever they stand (core/redact.h): the values of the
// configuration's secret settings, the skeys of the caches (decrypted as the runner reads them),
// and every value the log names as a cookie, skey, token, password or key.
#pragma once

#include <ctime>
#include <string>

namespace kestrix {

// The report's text for the working directory as it is at `now`. Reads only: a file that is
// missing, unreadable or malformed is described in its section.
std::string diagnostic_report_text(std::time_t now);

// Writes the report to "kestrix-diagnose-YYYYMMDD-HHMMSS.txt" in the working directory (whole,
// mode 0600) and returns its path. Throws FileError when it can't be written.
std::string write_diagnostic_report(std::time_t now);

}  // namespace kestrix
