// Members that an operation reads from a service's reply. A reply that lacks one, or holds a
// value of another kind where a list or an object is read, is an error that names the step's
// log label and the member ("2.3.2 查询连续签到奖励规则：回复中的 data 应为列表，实际为 string"),
// so that the top-level report says where the run stopped.
#pragma once

#include <string_view>

#include "core/json.h"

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

}  // namespace kestrix
