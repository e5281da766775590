#include "service/notify.h"

#include <exception>

#include "core/http_client.h"
#include "core/json.h"
#include "core/log.h"
#include "core/mail_client.h"
#include "core/redact.h"

namespace kestrix {

namespace {

void post_webhook(const NotifyConfig& settings, const std::string& title, const std::string& text) {
  http::Request request;
  request.method = "POST";
  request.url = settings.webhook_url;
  request.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  request.body = webhook_body(title, text);
  request.timeout_seconds = settings.timeout_seconds;
  request.total_timeout_seconds = settings.timeout_seconds;
  // A redirect could lead the summary anywhere, past the check of the address.
  request.follow_redirects = false;
  const http::Response response = http::perform(request);
  if (response.status < 200 || response.status >= 300) {
    throw http::TransportError("HTTP status " + std::to_string(response.status));
  }
}

void send_mail(const NotifyConfig& settings, const std::string& title, const std::string& text) {
  mail::Mail message;
  message.server_url = settings.smtp_url;
  message.user = settings.smtp_user;
  message.password = settings.smtp_password;
  message.from = settings.mail_from;
  message.to = settings.mail_to;
  message.subject = title;
  message.text = text;
  message.timeout_seconds = settings.timeout_seconds;
  mail::send(message);
}

// Runs one way of sending; its failure is a warning whose text holds neither the webhook's
// address (it often carries a key) nor the mail password.
template <class Send>
void try_way(const char* way, const NotifyConfig& settings, Send send) {
  try {
    send();
    KLOG_INFO("运行结果通知已通过{}发送", way);
  } catch (const std::exception& e) {
    Redactor redactor;
    redactor.add(settings.webhook_url);
    redactor.add(settings.smtp_password);
    KLOG_WARNING("运行结果通知通过{}发送失败（不影响本次运行）：{}", way, redactor.redact(e.what()));
  }
}

}  // namespace

std::string webhook_body(const std::string& title, const std::string& text) {
  Json body = Json::object();
  body["title"] = title;
  body["text"] = text;
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void send_notice(const NotifyConfig& settings, const std::string& title, const std::string& text) {
  if (settings.webhook_enabled()) {
    try_way("webhook", settings, [&] { post_webhook(settings, title, text); });
  }
  if (settings.mail_enabled()) {
    try_way("邮件", settings, [&] { send_mail(settings, title, text); });
  }
}

}  // namespace kestrix
