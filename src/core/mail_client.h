// Sending one e-mail over SMTP with libcurl, always encrypted: "smtps://" speaks TLS from the
// start, "smtp://" must agree to STARTTLS or nothing is sent. The server's certificate is checked
// against the system's trust and the deployment's extra CA, as for HTTPS.
#pragma once

#include <string>
#include <vector>

namespace kestrix::mail {

struct Mail {
  std::string server_url;  // "smtps://host:465" or "smtp://host:587"
  std::string user;        // no login when empty
  std::string password;
  std::string from;
  std::vector<std::string> to;
  std::string subject;  // UTF-8
  std::string text;     // UTF-8 plain text
  double timeout_seconds = 10;  // bounds the whole exchange
};

// The message as sent: headers (the subject encoded for UTF-8), a blank line, the text in base64.
std::string message_text(const Mail& mail);

// Sends the mail. Throws http::TransportError (http::TimeoutError past the time-out) with
// libcurl's description, which never holds the password.
void send(const Mail& mail);

}  // namespace kestrix::mail
