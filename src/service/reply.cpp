#include "service/reply.h"

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"
#include "service/network.h"

namespace kestrix {
namespace {

std::string joined(std::string_view where, std::string_view name) {
  if (where.empty()) return std::string(name);
  if (name.empty()) return std::string(where);
  return fmt::format("{}.{}", where, name);
}

// An empty `path` means the whole reply is of the wrong kind, so the message then names no member.
[[noreturn]] void wrong_kind(std::string_view ctx, std::string_view path, const char* expected,
                             const Json& value) {
  if (path.empty()) {
    throw ReplyError(fmt::format("{}：回复应为{}，实际为 {}", step_name(ctx), expected, value.type_name()));
  }
  throw ReplyError(fmt::format("{}：回复中的 {} 应为{}，实际为 {}", step_name(ctx), path, expected,
                               value.type_name()));
}

}  // namespace

const Json& reply_member(const Json& reply, std::string_view ctx, std::string_view path,
                         std::string_view where) {
  const Json* value = &reply;
  std::string at(where);
  // With "data.list" the first round looks up "data" and leaves "list", the second looks up "list"
  // and leaves nothing. An empty path skips the loop and gives `reply` itself.
  while (!path.empty()) {
    const std::size_t dot = path.find('.');
    const std::string_view name = path.substr(0, dot);
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    // Checked before `at` grows, so the error names the parent that is no object; a missing member
    // is named by its own full path.
    if (!value->is_object()) wrong_kind(ctx, at, "对象", *value);
    const auto found = value->find(std::string(name));
    at = joined(at, name);
    if (found == value->end()) throw ReplyError(fmt::format("{}：回复中缺少 {}", step_name(ctx), at));
    value = &*found;
  }
  return *value;
}

const Json& reply_list(const Json& reply, std::string_view ctx, std::string_view path,
                       std::string_view where) {
  const Json& value = reply_member(reply, ctx, path, where);
  if (!value.is_array()) wrong_kind(ctx, joined(where, path), "列表", value);
  return value;
}

const Json& reply_object(const Json& reply, std::string_view ctx, std::string_view path,
                         std::string_view where) {
  const Json& value = reply_member(reply, ctx, path, where);
  if (!value.is_object()) wrong_kind(ctx, path.empty() ? std::string(where) : joined(where, path), "对象", value);
  return value;
}

const Json& reply_entries(const Json& reply, std::string_view ctx, std::string_view path,
                          std::string_view where) {
  const Json& value = reply_member(reply, ctx, path, where);
  if (!value.is_array() && !value.is_object()) wrong_kind(ctx, joined(where, path), "对象或列表", value);
  return value;
}

std::int64_t reply_int(const Json& reply, std::string_view ctx, std::string_view path,
                       std::string_view where) {
  const Json& value = reply_member(reply, ctx, path, where);
  try {
    return read_int(value);
  } catch (const ReplyError&) {
    // Invalid UTF-8 in the value is replaced, since dump() would otherwise throw its own exception
    // here and hide the step and member.
    const std::string shown = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    constexpr std::size_t kShownBytes = 80;
    const std::string at = joined(where, path);
    if (at.empty()) {
      throw ReplyError(fmt::format("{}：回复应为整数，实际为 {}", step_name(ctx), utf8_prefix(shown, kShownBytes)));
    }
    throw ReplyError(fmt::format("{}：回复中的 {} 应为整数，实际为 {}", step_name(ctx), at,
                                 utf8_prefix(shown, kShownBytes)));
  }
}

const std::string& reply_text(const Json& reply, std::string_view ctx, std::string_view path,
                              std::string_view where) {
  const Json& value = reply_member(reply, ctx, path, where);
  if (!value.is_string()) wrong_kind(ctx, joined(where, path), "文本", value);
  return value.get_ref<const std::string&>();
}

void reply_record(ConfigInterface& record, const Json& value, std::string_view ctx, std::string_view where) {
  // A value that is no object is refused before `record` is touched. `where` should not be empty,
  // as the message below has no wording for the whole reply.
  const Json& object = reply_object(value, ctx, "", where);
  try {
    record.auto_update_config(object);
  } catch (const std::exception& e) {
    throw ReplyError(fmt::format("{}：回复中的 {} 无法读取：{}", step_name(ctx), where, e.what()));
  }
}

}  // namespace kestrix
