/*
 * Builds a plain-text MIME message and hands it to libcurl for one blocking SMTP transfer. Sender
 * and recipients get their angle brackets from the same helper for the headers and for the
 * envelope, so the two can't disagree. libcurl pulls the finished text through a callback that
 * advances an offset over it. Smart pointers hold the handle and the recipient list, so an
 * exception on the way releases both.
 */
#include "core/mail_client.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/digest.h"
#include "core/http_client.h"

namespace kestrix::mail {
namespace {

// Base64 in lines of 76 characters, as MIME wants.
std::string wrapped_base64(const std::string& data) {
  // Each line ends with CRLF, the last included: 100 bytes give 136 characters, so lines of 76 and
  // 60. Empty data gives no line.
  const std::string encoded = encode_base64(data);
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); i += 76) out += encoded.substr(i, 76) + "\r\n";
  return out;
}

// A header text that may hold any byte: only the header's own line breaks are dropped.
std::string header_value(std::string value) {
  // A break left in would end the header early and turn the rest of the value into a line of its
  // own.
  value.erase(std::remove_if(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; }),
              value.end());
  return value;
}

std::string angle(const std::string& address) { return "<" + header_value(address) + ">"; }

struct Reader {
  const std::string* text;
  std::size_t offset = 0;
};

// Copies the next piece, at most size * count bytes, and moves the offset past it. The offset
// never exceeds the text's size, so the subtraction can't wrap; once they are equal the result is
// 0, which libcurl takes as the end of the upload.
std::size_t read_message(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* reader = static_cast<Reader*>(user);
  const std::size_t room = size * count;
  const std::size_t n = std::min(room, reader->text->size() - reader->offset);
  std::memcpy(buffer, reader->text->data() + reader->offset, n);
  reader->offset += n;
  return n;
}

struct CurlEasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::string message_text(const Mail& mail) {
  char date[64];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  std::string to;
  for (const std::string& address : mail.to) to += (to.empty() ? "" : ", ") + angle(address);
  return fmt::format(
      "Date: {}\r\nFrom: {}\r\nTo: {}\r\nSubject: =?UTF-8?B?{}?=\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n{}",
      date, angle(mail.from), to, encode_base64(header_value(mail.subject)), wrapped_base64(mail.text));
}

void send(const Mail& mail) {
  http::init_libcurl();
  std::unique_ptr<CURL, CurlEasyFree> easy(curl_easy_init());
  if (!easy) throw http::TransportError("curl_easy_init failed");
  CURL* handle = easy.get();
  std::unique_ptr<curl_slist, SlistFree> recipients;
  for (const std::string& address : mail.to) {
    curl_slist* grown = curl_slist_append(recipients.get(), angle(address).c_str());
    if (grown == nullptr) throw std::bad_alloc();
    // Appending to a non-empty list returns the same head, so the old pointer is let go first;
    // reset alone would free the list just grown.
    recipients.release();
    recipients.reset(grown);
  }
  const std::string message = message_text(mail);
  const std::string from = angle(mail.from);
  Reader reader{&message};
  char error[CURL_ERROR_SIZE] = "";
  // Rounded up and at least 1, since libcurl reads 0 as its default and not as no time: 0.0004 s
  // and 0 both become 1 ms.
  const long millis = std::max(1L, static_cast<long>(std::ceil(mail.timeout_seconds * 1000)));

  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(handle, CURLOPT_URL, mail.server_url.c_str());
  // Never in the clear: STARTTLS is required on smtp://, and the certificate is verified.
  curl_easy_setopt(handle, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  if (!mail.user.empty()) {
    curl_easy_setopt(handle, CURLOPT_USERNAME, mail.user.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, mail.password.c_str());
  }
  curl_easy_setopt(handle, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(handle, CURLOPT_READFUNCTION, &read_message);
  curl_easy_setopt(handle, CURLOPT_READDATA, &reader);
  curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, millis);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, millis);
  const auto ca = http::use_process_trust(handle);  // held until the transfer ends

  const CURLcode code = curl_easy_perform(handle);
  if (code == CURLE_OK) return;
  // The buffer may stay empty on a failure; the code's general text is used then.
  const std::string description = error[0] != '\0' ? error : curl_easy_strerror(code);
  if (code == CURLE_OPERATION_TIMEDOUT) throw http::TimeoutError(description);
  throw http::TransportError(description);
}

}  // namespace kestrix::mail
