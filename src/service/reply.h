// Members that an operation reads from a service's reply. A reply that lacks one, or holds a
// value of another kind where a list, an object, a text or an integer is read, is an error that
// names the step (its log label and host, step_name() of service/network.h) and the member
// ("2.3.2 查询连续签到奖励规则（djcapp.example）：回复中的 data 应为列表，实际为 string"), so that the
// top-level report says where the run stopped. Every member read from a reply goes through these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/record.h"
#include "core/json_fwd.h"

namespace kestrix {

// The member at the dotted `path` ("data.list.day") of `reply`. `ctx` is the step's label;
// `where` is the place of `reply` inside the whole reply when it is a part of one ("data[2]"),
// so that the message shows the full path. Throws ReplyError when the member or an object on
// the way is missing, or a value on the way is not an object.
const Json& reply_member(const Json& reply, std::string_view ctx, std::string_view path,
                         std::string_view where = "");

// As reply_member, for a member that must be a list: null or any other value is an error too.
const Json& reply_list(const Json& reply, std::string_view ctx, std::string_view path,
                       std::string_view where = "");

// As reply_member, for a member that must be an object; with an empty `path`, `reply` itself
// (an element of a list, say) must be one.
const Json& reply_object(const Json& reply, std::string_view ctx, std::string_view path,
                         std::string_view where = "");

// As reply_member, for a member whose values are read: an object or a list (services send an
// empty map as []). Null or a single value is an error.
const Json& reply_entries(const Json& reply, std::string_view ctx, std::string_view path,
                          std::string_view where = "");

// As reply_member, for a member read as an integer (read_int of service/network.h: a number, true
// or false, or a decimal text); any other value is an error naming the member and the value.
std::int64_t reply_int(const Json& reply, std::string_view ctx, std::string_view path,
                       std::string_view where = "");

// As reply_member, for a member that must be a text.
const std::string& reply_text(const Json& reply, std::string_view ctx, std::string_view path,
                              std::string_view where = "");

// Fills `record` (auto_update_config) from the object `value` found at `where` of the reply; a
// member of the wrong kind is an error naming the step and `where`.
void reply_record(ConfigInterface& record, const Json& value, std::string_view ctx, std::string_view where);

}  // namespace kestrix
