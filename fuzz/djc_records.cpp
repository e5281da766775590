// The DJC app's bind list and wish goods list as the role binding and the wish read them: the
// reply through Network::process_result, then each `data[i]` made a GameRoleInfo and put in the
// role map by business code (read_bind_role_list, as get_bind_role_list does), and the first `data.goods` element
// made a GoodsInfo (as the wish does). One input feeds both: a reply has one shape or the other.
#include <cstddef>
#include <cstdint>
#include <string>


#include "config/record.h"
#include "djc/records.h"
#include "djc/roles.h"
#include "fuzz_support.h"
#include "service/network.h"
#include "service/reply.h"
#include "service/roles.h"

using namespace kestrix;

namespace {

void read_bind_list(const Json& res) {
  BindRoleMap roles;
  read_bind_role_list(res, roles);
  for (const auto& [bizcode, role] : roles) {
    (void)role.is_mobile_game();
    (void)role.to_string();
  }
}

void read_goods(const Json& res) {
  const auto data = res.is_object() ? res.find("data") : res.end();
  if (data == res.end() || !data->is_object()) return;
  const auto goods = data->find("goods");
  if (goods == data->end() || !goods->is_array() || goods->empty()) return;
  GoodsInfo goods_info;
  goods_info.auto_update_config(goods->front());
  if (!goods_info.valiDate.empty()) (void)goods_info.valiDate.front().code;
  (void)goods_info.to_string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Json res;
  try {
    res = Network::process_result("fuzz", fuzz::response(fuzz::input(data, size)), false);
  } catch (const ReplyError&) {
    return 0;
  }
  try {
    read_bind_list(res);
  } catch (const ReplyError&) {
    // A bind list without its list, or an element that isn't an object.
  } catch (const ConfigTypeError&) {
    // A member of a role of another type than the record's field.
  }
  try {
    read_goods(res);
  } catch (const ConfigTypeError&) {
  }
  return 0;
}
